#pragma once
// The attempt diagnostic both ends of the peer link report at every step of a
// connection attempt or a served request, and the failure-code table that
// names any error on those paths with one lowerCamelCase code. The Mac's
// request server and the phone's client share it; the peer listener labels
// its own failures with it too.
//
// Failure codes, first match wins (a cancellation always wins):
//   cancelled flag or the cancellation error  "cancelled"
//   ApprovalRecoveryFailure                   its raw value
//   a transport failure of the peer library   its diagnostic code ("remoteRejected", ...)
//   WatchFailure, IrohImageUploadError, ChunkedReadFailure,
//   IrohImageArchiveFailure, HistoryImageTransferFailure  their raw values
//   a JSON decoding error, an unreadable peer frame  "invalidResponse"
//   IrohPairingFailure (any case)             "authorizationFailed"
//   anything else                             "localFailure"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/clock.h"
#include "support/enum_names.h"
#include "support/uuid.h"

namespace varn::peer_listener {

// Why a phone's approval could not be recovered.
enum class ApprovalRecoveryFailure { notGranted, unconfirmed };
constexpr auto varnEnumNames(ApprovalRecoveryFailure) {
  return support::makeEnumNames<ApprovalRecoveryFailure>(
      "ApprovalRecoveryFailure", {{ApprovalRecoveryFailure::notGranted, "pairingGrantNotFound"},
                                  {ApprovalRecoveryFailure::unconfirmed, "pairingGrantRecoveryUnconfirmed"}});
}

// Why a watch ended.
VARN_ENUM(WatchFailure, initialSnapshotTimedOut, streamClosed)

// Why a chunked read or an idle-deadline read failed.
VARN_ENUM(ChunkedReadFailure, readDeadlineExceeded, readIdleTimedOut, resultTooLarge, incompleteResponse)

struct HostAttemptDiagnostic {
  support::Uuid attemptID;
  std::string event;  // "linkAuthorized", "downloadFailed", ...
  std::string stage;  // "quicConnect", "linkCheck", "attachment", ...
  std::int64_t elapsedMilliseconds = 0;
  std::optional<std::string> code;  // failure events only
  std::optional<std::string> path;
  std::optional<std::string> relayState;
  std::map<std::string, std::string> dialFields;
  std::optional<std::int64_t> byteOffset;
  std::optional<std::int64_t> byteCount;

  // The failure code of `error` (see the header comment).
  static std::string failureCode(const std::exception_ptr& error, bool cancelled);

  friend bool operator==(const HostAttemptDiagnostic&, const HostAttemptDiagnostic&);
};

using AttemptReport = std::function<void(const HostAttemptDiagnostic& diagnostic)>;

// Whole milliseconds from `start` to `now`, truncated toward zero.
std::int64_t elapsedMilliseconds(support::Instant start, support::Instant now);

}  // namespace varn::peer_listener
