#pragma once
// Delivers push events to the product's push worker: one HTTPS POST per
// event to "<worker>/push/event" with a signed JSON body, retried on a fixed
// backoff while the event is inside the worker's replay window (one hour less
// a margin), with the worker's refusal of a stale capability reported, the
// outcomes counted and one log line per event.
//
// The body, keys in this order, "title" and "body" left out when absent:
//
//   {"event_id":<lower-case uuid>,"occurred_at":<whole seconds since 1970>,"host_id":…,"thread_id":…,
//    "kind":"needs_attention"|"completed"|"failed","title":…,"body":…,"capability":<base64>,
//    "app_state":…,"signature":<base64 Ed25519 over the signature message>,"key_id":<16 hex>}
//
// Replies: 2xx with {"result": "sent"|"duplicate"|"suppressed"|"token_disabled"}
// finishes ("token_disabled" also reports the capability stale); 401 with
// {"error":{"code":"capability_expired"|"capability_revoked"|"token_disabled"}}
// is a stale capability; any non-2xx with the code "event_stale" ends without
// a retry; everything else (transport errors included) is retried. Each
// retry resends the identical body.
//
// The log line: "push_dispatch event_id=… kind=… outcome=… attempts=N ms=N
// token_hash=<8 hex of SHA-256 of the capability>" (the capability itself is
// never logged).
//
// Time comes from the given clock, waits are its sleeps, so tests run it on
// a manual clock. Several dispatches of one dispatcher may run at once; they
// share only the counters, under their own lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connector/push/push.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::net {
class HTTPSession;
}

namespace varn::connector {

// Why the worker refuses a capability; the raw value is its wire code.
enum class PushStaleReason { capabilityExpired, capabilityRevoked, tokenDisabled };
constexpr auto varnEnumNames(PushStaleReason) {
  return support::makeEnumNames<PushStaleReason>("PushStaleReason",
                                                 {{PushStaleReason::capabilityExpired, "capability_expired"},
                                                  {PushStaleReason::capabilityRevoked, "capability_revoked"},
                                                  {PushStaleReason::tokenDisabled, "token_disabled"}});
}

// `badEventTime`: an event time that is not finite or does not fit whole
// seconds in 64 bits.
VARN_ENUM(PushDispatchError, badEventTime)

struct PushDeliveryCounters {
  std::int64_t delivered = 0;  // "sent", "duplicate", "suppressed"
  std::int64_t stale = 0;      // "token_disabled", "event_stale", "stale_..."
  std::int64_t failed = 0;     // "retry_exhausted", "abandoned_replay_window"
  std::int64_t thrown = 0;     // never posted: signing, key id or encoding threw
  friend bool operator==(const PushDeliveryCounters&, const PushDeliveryCounters&) = default;
};

// One POST; answers the HTTP status (0 when the answer is not HTTP) and the
// reply body; throws on a transport error.
class PushHTTPTransport {
 public:
  virtual ~PushHTTPTransport() = default;
  struct Reply {
    int status = 0;
    support::Bytes body;
  };
  virtual support::Task<Reply> post(std::string url, support::Bytes jsonBody) = 0;
};

// The transport over an HTTPS session: "Content-Type: application/json", a
// 60 s time-out, a reply body of at most 64 KiB.
class HTTPSessionPushTransport final : public PushHTTPTransport {
 public:
  static constexpr std::size_t maximumReplyBytes = 64 * 1024;
  explicit HTTPSessionPushTransport(std::shared_ptr<net::HTTPSession> session) : session_(std::move(session)) {}
  support::Task<Reply> post(std::string url, support::Bytes jsonBody) override;

 private:
  std::shared_ptr<net::HTTPSession> session_;
};

class WorkerPushDispatcher final : public PushDispatching {
 public:
  // The worker's one-hour replay window, in seconds.
  static constexpr double replayWindowSeconds = 3600;

  struct Config {
    std::string workerBaseURL;
    support::Bytes signingKeyJWK;  // never logged
    std::string publicKeyB64;
    std::vector<double> retryBackoff{10, 30, 120};  // the waits before the 2nd, 3rd, … attempt
    double replayDeadlineMargin = 300;
  };

  WorkerPushDispatcher(Config config, std::function<std::string()> appStateProvider,
                       std::shared_ptr<PushHTTPTransport> transport, std::function<void(PushStaleReason)> onStale,
                       std::function<void(const std::string& line)> log, std::shared_ptr<support::Clock> clock);

  // Returns for every reply and transport outcome; throws only when the event
  // could not be posted at all (a bad key document or public key, an event
  // time that cannot be encoded), or a cancellation.
  support::Task<void> dispatch(PushEvent event, support::Bytes capability,
                               std::optional<std::string> appState) override;
  PushDeliveryCounters deliveryCounters() const;
  const Config& config() const { return config_; }

 private:
  void finish(const std::string& eventID, PushKind kind, const std::string& outcome, int attempts,
              support::Instant started, const std::string& tokenHash);

  const Config config_;
  const std::function<std::string()> appStateProvider_;
  const std::shared_ptr<PushHTTPTransport> transport_;
  const std::function<void(PushStaleReason)> onStale_;
  const std::function<void(const std::string&)> log_;
  const std::shared_ptr<support::Clock> clock_;
  mutable std::mutex countersLock_;
  PushDeliveryCounters counters_;  // guarded by countersLock_
};

}  // namespace varn::connector
