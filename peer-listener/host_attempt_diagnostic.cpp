/*
 * Reduces an exception to one short code by rethrowing it and testing its type against a fixed
 * order of failure families. The first match decides, so moving a test can change the code
 * reported for an error that fits two of them. Elapsed time for the same reports is computed here
 * too.
 */
#include "peer-listener/host_attempt_diagnostic.h"

#include "history-images/archive_header.h"
#include "history-images/uploaded_image.h"
#include "peer-bindings/iroh_client.h"
#include "peer-protocol/history_image_messages.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/pairing_records.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "support/task.h"

namespace varn::peer_listener {

namespace {

// Yields the enum's raw name only when the error carries a case of E; nullopt sends the caller on
// to its next test.
template <class E>
std::optional<std::string> rawOf(const support::Error& error) {
  if (const auto code = error.as<E>()) return std::string(support::rawValue(*code));
  return std::nullopt;
}

}  // namespace

bool operator==(const HostAttemptDiagnostic&, const HostAttemptDiagnostic&) = default;

std::string HostAttemptDiagnostic::failureCode(const std::exception_ptr& error, bool cancelled) {
  if (cancelled || support::isCancellation(error)) return "cancelled";
  // std::rethrow_exception needs a non-null pointer, so a missing error is answered before the
  // try.
  if (!error) return "localFailure";
  try {
    std::rethrow_exception(error);
  } catch (const support::Error& e) {
    if (auto code = rawOf<ApprovalRecoveryFailure>(e)) return *code;
    if (auto code = peer_bindings::diagnosticCode(e)) return *code;
    if (auto code = rawOf<WatchFailure>(e)) return *code;
    if (auto code = rawOf<history_images::IrohImageUploadError>(e)) return *code;
    if (auto code = rawOf<ChunkedReadFailure>(e)) return *code;
    if (auto code = rawOf<history_images::IrohImageArchiveFailure>(e)) return *code;
    if (auto code = rawOf<peer_protocol::HistoryImageTransferFailure>(e)) return *code;
    if (e.as<support::DecodeErrorKind>()) return "invalidResponse";
    if (e.as<peer_protocol::IRPCJSONFrameError>()) return "invalidResponse";
    // The particular pairing case is dropped here, unlike the families above that report their raw
    // value.
    if (e.as<peer_protocol::IrohPairingFailure>()) return "authorizationFailed";
    return "localFailure";
  } catch (const std::exception& e) {
    // Exceptions outside support::Error can still carry a transport code, so the peer library is
    // asked again.
    if (auto code = peer_bindings::diagnosticCode(e)) return *code;
    return "localFailure";
  } catch (...) {
    return "localFailure";
  }
}

std::int64_t elapsedMilliseconds(support::Instant start, support::Instant now) {
  // Counting in double keeps the fraction until the cast drops it: 2.7 ms gives 2 and -1.5 ms
  // gives -1.
  return static_cast<std::int64_t>(std::chrono::duration<double, std::milli>(now - start).count());
}

}  // namespace varn::peer_listener
