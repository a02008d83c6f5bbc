#pragma once
// The engine face operation admission works through (OperationAdmissionEngine),
// over the engine, the read mailbox's face, the lane's read budget and git
// operations, and the organisation state; and operation admission made over
// it (`makeHTTPOperationAdmission`, handler_parts.h).

#include <memory>

#include "connector/handlers/handler_services.h"
#include "connector/mailbox/operation_admission_engine.h"

namespace varn::connector {

class EngineCore;

std::shared_ptr<OperationAdmissionEngine> operationAdmissionEngine(EngineCore& core, const HandlerServices& services);

}  // namespace varn::connector
