/*
 * Shared handling for creation requests that cannot be served: a warning for an ecosystem without
 * a source, and the translation of a failed cancel into a result that can be sent to the device.
 */
#include "connector/ingress/creation_sources.h"

#include <string>

#include "connector/engine/engine_service.h"
#include "support/error.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;

// Only writes the record; the caller chooses the reply, as cancelEffect does by returning
// unsupported.
void writeNoCreationSource(const EngineLogging& engine, Ecosystem eco, std::string_view kind,
                           const support::Uuid& connID) {
  const std::string raw(support::rawValue(eco));
  engine.log(LogLevel::warning, "relay.data",
             "no creation source registered for ecosystem " + raw + "; ruled response sent",
             std::string("creationUnsupported"), {{"eco", public_(raw)}, {"kind", public_(std::string(kind))}},
             connID.text());
}

domain::HostCreationCancellationResult cancellationFailure(const std::exception_ptr& error) {
  using domain::HostCreationCancellationResult;
  using domain::ThreadCreationError;
  // An exception pointer can be inspected only by rethrowing it. The throw stays inside this
  // function, and a null pointer skips it and ends as unknown.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const support::Error& e) {
    // Empty when the error carries something other than a creation error, which then falls through
    // to unknown.
    if (auto code = e.as<ThreadCreationError>()) {
      switch (*code) {
        case ThreadCreationError::unsupported: return HostCreationCancellationResult::unsupported;
        case ThreadCreationError::invalidSelection:
        case ThreadCreationError::branchSetupFailed:
        case ThreadCreationError::withheld: return HostCreationCancellationResult::rejected;
        case ThreadCreationError::conflict:
        case ThreadCreationError::unverifiedCapability: return HostCreationCancellationResult::unknown;
      }
    }
  } catch (...) {
    // Any other error: the outcome is unknown.
  }
  return HostCreationCancellationResult::unknown;
}

}  // namespace varn::connector
