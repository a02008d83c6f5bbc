#pragma once
// The parts of the companion whose libraries are not in the tree yet, one
// function each, so that each is plugged in at one place when it lands. What
// each answers today is the companion's whole behaviour without that part:
//
// - control socket: `connector.sock` is held (one instance per socket, which
//   is what keeps a second instance out) and every connection is closed at
//   once; no semantic forwards are ever pending;

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/model_ports.h"
#include "app/shell/launch_arguments.h"
#include "connector/engine/engine_config.h"

namespace varn::observability {
class LogSink;
class SemanticActionAuditLog;
}

namespace varn::app {

// --- engine parts -------------------------------------------------------------------------------
// Sets the engine's control-socket maker (its semantic forward waiters).
void fillPendingEngineParts(connector::EngineParts& parts, std::shared_ptr<observability::LogSink> log);

// --- control socket -------------------------------------------------------------------------------
// `auditLog`: where the control socket records the semantic actions it is asked for.
std::shared_ptr<ControlSocketPort> makeControlSocket(support::Executor executor, std::filesystem::path socketPath,
                                                     std::shared_ptr<observability::LogSink> log,
                                                     std::shared_ptr<observability::SemanticActionAuditLog> auditLog);

}  // namespace varn::app
