/*
 * Logs the two ways a creation request can fail at its source: none is registered, or the call
 * threw. Both records share the fields built by ecoAndKind and are correlated by the full
 * connection id, not its 12-character form.
 */
#include "connector/requests/source_records.h"

#include "connector/engine/engine_core.h"
#include "connector/requests/service_delivery.h"
#include "support/enum_names.h"

namespace varn::connector::requests {

using observability::LogLevel;
using observability::public_;

namespace {
// The kind arrives as a view, so its text is copied and the fields do not depend on the caller's
// buffer.
observability::LogFields ecoAndKind(Ecosystem eco, std::string_view kind) {
  return {{"eco", public_(std::string(support::rawValue(eco)))}, {"kind", public_(std::string(kind))}};
}
}  // namespace

void writeNoCreationSource(EngineCore& core, Ecosystem eco, std::string_view kind, const support::Uuid& connID) {
  core.log(LogLevel::warning, "relay.data",
           "no creation source registered for ecosystem " + std::string(support::rawValue(eco)) +
               "; ruled response sent",
           "creationUnsupported", ecoAndKind(eco, kind), connID.text());
}

void writeCreationError(EngineCore& core, Ecosystem eco, std::string_view kind, const support::Uuid& connID,
                        const std::exception_ptr& error) {
  core.log(LogLevel::error, "relay.data", "creation sourcing failed: " + errorDescription(error), "creationError",
           ecoAndKind(eco, kind), connID.text());
}

}  // namespace varn::connector::requests
