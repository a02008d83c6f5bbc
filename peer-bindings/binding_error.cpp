/*
 * Gives each binding failure its fixed wording and carries it to the log and, through failBinding,
 * to the caller as an error. reportBindingFault writes the record and returns; failBinding calls
 * it first and then raises. Both replace an empty detail with the description of the case.
 */
#include "peer-bindings/binding_error.h"

#include "observability/logger.h"

namespace varn::peer_bindings {

namespace {

// A function-local static is built on first use, so a failure during static initialisation
// elsewhere can still be logged, and concurrent first calls are safe.
const observability::Logger& bindingLog() {
  static const observability::Logger log{"peer.bindings"};
  return log;
}

std::string detailOrDescription(BindingInternalError error, std::string detail) {
  return detail.empty() ? std::string(describe(error)) : std::move(detail);
}

}  // namespace

// The views point at string literals and never dangle. The switch has no default, which lets the
// compiler warn about a case without wording; the last return serves values outside the
// enumeration.
std::string_view describe(BindingInternalError error) {
  switch (error) {
    case BindingInternalError::bufferOverflow:
      return "a value from the peer library ends before all its parts";
    case BindingInternalError::incompleteData:
      return "a value from the peer library leaves data unread";
    case BindingInternalError::unexpectedOptionalTag:
      return "an optional value's marker is neither absent nor present";
    case BindingInternalError::unexpectedEnumCase:
      return "an enumeration value names no case";
    case BindingInternalError::unexpectedCallStatusCode:
      return "a call ended with an unknown status";
    case BindingInternalError::unexpectedCallError:
      return "an operation that declares no error reported one";
    case BindingInternalError::unexpectedStaleHandle:
      return "a handle is not in its table";
    case BindingInternalError::libraryPanic:
      return "the peer library failed unexpectedly";
    case BindingInternalError::contractVersionMismatch:
      return "the peer library's interface contract version does not match the bindings; clean and rebuild the project";
    case BindingInternalError::checksumMismatch:
      return "an operation checksum of the peer library does not match the bindings; clean and rebuild the project";
    case BindingInternalError::referenceFailed:
      return "a peer library reference could not be cloned or released";
    case BindingInternalError::cancelledCall:
      return "a peer library call came back cancelled, which is not supported";
  }
  return "an unknown binding failure";
}

std::string describe(TransportError error) {
  return "VarnNetIroh.TransportError." + std::string(support::rawValue(error));
}

void reportBindingFault(BindingInternalError error, std::string detail) {
  // Both fields are marked public, so the rule that a detail holds no keys or message bodies has
  // to be kept by the callers.
  bindingLog().fault("bindingInternalError", std::nullopt,
                     {{"code", observability::public_(std::string(support::rawValue(error)))},
                      {"detail", observability::public_(detailOrDescription(error, std::move(detail)))}});
}

void failBinding(BindingInternalError error, std::string detail) {
  // The detail is settled before logging so that the record and the error carry the same text. The
  // log call gets a copy, since the string is moved only into the raise.
  detail = detailOrDescription(error, std::move(detail));
  reportBindingFault(error, detail);
  support::raise(error, std::move(detail));
}

}  // namespace varn::peer_bindings
