#pragma once
// The engine face operation admission works through (OperationAdmissionEngine),
// over the engine, the read mailbox's face, the lane's read budget and git
// operations, the organisation state and the upload pool it is handed; and
// operation admission made over it (`makeHTTPOperationAdmission`,
// handler_parts.h).

#include <memory>

#include "connector/handlers/handler_services.h"
#include "connector/mailbox/operation_admission_engine.h"

namespace varn::connector {

class EngineCore;
class HTTPActionTaskStopping;

std::shared_ptr<OperationAdmissionEngine> operationAdmissionEngine(EngineCore& core, const HandlerServices& services,
                                                                   std::shared_ptr<HTTPActionTaskStopping> uploads);

}  // namespace varn::connector
