#pragma once
// One per WebSocket relay leg: the leg's tracer and the listener of its HTTP
// connection. Every report becomes one flat record of text fields, stamped
// with "attempt" (the first 12 characters of a random upper-case UUID made at
// creation), "lane", "phase" (the phase or event name) and "elapsedMs" (whole
// milliseconds on the monotonic clock since creation), which overwrite the
// caller's fields of the same names, and is handed to `report`. The default
// `report` writes a "relay.net.connect" record (category "relay.net", level
// info, every field public).
//
// The state (phase, first termination) is guarded by one mutex held only for
// its read or write, never while `report` runs; every member may be called
// from any thread, and `report` may run on several threads at once. Tracing
// never fails. `errorCode` and `makeReceiveMark` touch no shared state.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/clock.h"

namespace varn::connector {

using ObservationFields = std::map<std::string, std::string>;

class RelayConnectionObservation {
 public:
  using Report = std::function<void(ObservationFields)>;

  // When a message arrived: wall-clock milliseconds since 1970 (truncated) and
  // monotonic uptime in milliseconds.
  struct ReceiveMark {
    std::int64_t unixMs = 0;
    std::uint64_t uptimeMs = 0;
    friend bool operator==(const ReceiveMark&, const ReceiveMark&) = default;
  };

  // The instants of one HTTP transaction that the connection layer measured;
  // a span is reported only when both of its instants are known.
  struct TransactionMetrics {
    bool reused = false;
    bool proxy = false;
    std::optional<support::Instant> domainLookupStart, domainLookupEnd;
    std::optional<support::Instant> connectStart, connectEnd;
    std::optional<support::Instant> secureConnectionStart, secureConnectionEnd;
    std::optional<support::Instant> requestStart, responseStart;
  };

  // `report` absent: the default above. `clock` gives both times.
  RelayConnectionObservation(std::string lane, bool tracesNativeReads, bool tracesReadV2Control,
                             Report report = nullptr, std::shared_ptr<support::Clock> clock = nullptr);

  const std::string& attempt() const { return attempt_; }
  const std::string& lane() const { return lane_; }
  bool tracesNativeReads() const { return tracesNativeReads_; }
  bool tracesReadV2Control() const { return tracesReadV2Control_; }

  // Sets the phase, then records it with the fields.
  void enterPhase(const std::string& phase, ObservationFields fields = {});
  // Records an event at `at` (now when absent); the state does not change.
  void trace(const std::string& event, ObservationFields fields, std::optional<support::Instant> at = std::nullopt);
  // Keeps the first termination only.
  void noteTermination(const std::string& text);
  // Records "localClose" with "lastPhase" and "firstTermination" ("ownerClose"
  // when none was noted).
  void closing();
  // Traces one received binary message when `tracesNativeReads`: "atUnixMs",
  // "bytes", and "frameError" for a message that holds no header, or "conn"
  // and "seq" for a data frame ("readV2NativeReceive"); control and error
  // frames record nothing.
  void nativeDataReceived(support::ByteView message);
  ReceiveMark makeReceiveMark() const;

  // What the connection layer reports.
  void webSocketOpened(std::optional<int> httpStatus);
  void webSocketClosed(int closeCode);
  void nativeCompleted(std::exception_ptr error, std::optional<int> httpStatus);
  void nativeMetrics(const std::vector<TransactionMetrics>& transactions);

  std::string phase() const;
  std::optional<std::string> firstTermination() const;

  // The short code of an error: "taskCancelled" for a cancellation,
  // "NSURLError:<code>" for a URL-loading error (net/url_transport_error.h),
  // the enumeration name of a `support::Error`, else the error's type name.
  static std::string errorCode(const std::exception_ptr& error);

 private:
  void emit(const std::string& name, ObservationFields fields, support::Instant at) const;

  const std::shared_ptr<support::Clock> clock_;
  const std::string attempt_;
  const std::string lane_;
  const bool tracesNativeReads_;
  const bool tracesReadV2Control_;
  const Report report_;
  const support::Instant started_;

  mutable std::mutex mutex_;  // guards the two fields below
  std::string phase_ = "created";
  std::optional<std::string> firstTermination_;
};

namespace RegisterAdmissionClient {
// Whether a refused registration must not be retried: 503 with
// "registration_disabled", or 401 with "bad_register_key".
bool stopsRetry(int status, const std::optional<std::string>& code);
}  // namespace RegisterAdmissionClient

}  // namespace varn::connector
