#pragma once
// What push works with: the push capability slot of this Mac and its store,
// push events and the dispatcher that posts them (the application installs
// both), the event extractor's suppression memory and the visibility leases
// the devices report. Records and collaborator protocols only; the state the
// engine keeps of them is the push desk (push_desk.h).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <functional>
#include <vector>

#include "pairing/push_control_wire.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/task.h"

namespace varn::support {
class Clock;
}

namespace varn::connector {

// The push capability slot of this Mac.
struct PushSlot {
  std::string capabilityB64;  // never logged
  std::int64_t version = 0;
  std::string privacy;
  bool stale = false;
  std::optional<std::string> owner;
  friend bool operator==(const PushSlot&, const PushSlot&) = default;
};

// The answer to a write on the cloud road: it lost (`superseded`, with the
// version that beat it), took effect or repeated the device's last change
// (`committed`), or was invalid, unauthorised, of an action the slot does
// not record, or not saved (`unavailable`).
struct CloudPushSuperseded {
  std::int64_t version = 0;
  friend bool operator==(const CloudPushSuperseded&, const CloudPushSuperseded&) = default;
};
struct CloudPushCommitted {
  friend bool operator==(const CloudPushCommitted&, const CloudPushCommitted&) = default;
};
struct CloudPushUnavailable {
  friend bool operator==(const CloudPushUnavailable&, const CloudPushUnavailable&) = default;
};
using CloudPushWriteResult = std::variant<CloudPushSuperseded, CloudPushCommitted, CloudPushUnavailable>;

// The push capability slot of this Mac and each device's last change to it
// on the cloud road (connector/keys/push_slot_stores.h keeps it). Every
// operation is one step under the store's lock.
class PushCapabilityStoring {
 public:
  virtual ~PushCapabilityStoring() = default;
  // The current slot, or none.
  virtual support::Task<std::optional<PushSlot>> current() = 0;
  // Writes or clears the slot; answers the accepted version (the requested
  // one), or none when refused: "register" needs a capability and a privacy
  // and a version not below the stored one (not negative without a slot);
  // both actions are refused while the slot has an owner; any other action
  // and a failed write are refused too.
  virtual support::Task<std::optional<std::int64_t>> apply(std::string action, std::optional<std::string> capabilityB64,
                                                           std::int64_t version,
                                                           std::optional<std::string> privacy) = 0;
  // Marks the slot stale (the push worker refused its capability); a failed
  // save is logged, not reported.
  virtual support::Task<void> markStale() = 0;
  // The cloud road. Defaults for a store without it: revision 0, every write
  // `unavailable`, revocation does nothing.
  // The version of the device's last recorded change, else that of a slot
  // without owner, else 0.
  virtual support::Task<std::int64_t> cloudRevision(std::string device) {
    (void)device;
    co_return 0;
  }
  // A "register" or "clear" of the device; `authorized` (called under the
  // store's lock, must not call back into it) decides first whether the
  // device may write at all.
  virtual support::Task<CloudPushWriteResult> applyCloud(pairing::PushControlWire::Request request, std::string device,
                                                         std::function<bool()> authorized) {
    (void)request;
    (void)device;
    (void)authorized;
    co_return CloudPushUnavailable{};
  }
  // The device was revoked: its slot goes, and it stays out of the slot
  // until a write of its own is saved.
  virtual support::Task<void> revokeCloud(std::string device) {
    (void)device;
    co_return;
  }
};

enum class PushKind { needsAttention, completed, failed };

// One push notification for the slot's device.
struct PushEvent {
  std::string eventID;  // a fresh random UUID text
  support::Date occurredAt;
  std::string hostID;
  std::string threadID;
  PushKind kind = PushKind::needsAttention;
  std::optional<std::string> title;  // only when details are shown
  std::optional<std::string> body;
  friend bool operator==(const PushEvent&, const PushEvent&) = default;
};

class PushDispatching {
 public:
  virtual ~PushDispatching() = default;
  // Signs one event for `capability` (raw bytes) and posts it, with an app
  // state ("foreground", "background", "unknown") or without; it retries on
  // its own and throws if posting failed.
  virtual support::Task<void> dispatch(PushEvent event, support::Bytes capability,
                                       std::optional<std::string> appState) = 0;
};

enum class PushPrivacy { showDetails, hideDetails };

// Turns bridge changes into push events for one slot. Copies share one
// suppression memory (`state`): a fresh extractor starts with an empty one.
struct PushEventExtractor {
  static constexpr double defaultSuppressionWindow = 300;

  // The time an event of a host, thread and kind was last let through, keyed
  // by "hostID", "threadID" and the kind's raw value.
  struct State {
    std::mutex lock;
    std::map<std::tuple<std::string, std::string, std::string>, support::Date> lastDispatched;
  };

  PushEventExtractor(PushPrivacy privacyIn, double windowSeconds, std::shared_ptr<support::Clock> clockIn)
      : privacy(privacyIn), clock(std::move(clockIn)), window(windowSeconds), state(std::make_shared<State>()) {}

  PushPrivacy privacy;
  std::shared_ptr<support::Clock> clock;
  double window;
  std::shared_ptr<State> state;
};

// The visibility each device last reported for push.
struct PushVisibilityLeases {
  // Updates are accepted only with `observedAt` within this window around now.
  static constexpr std::int64_t acceptedPastMilliseconds = 55'000;
  static constexpr std::int64_t acceptedFutureMilliseconds = 10'000;

  struct Update {
    pairing::PushControlWire::Visibility visibility = pairing::PushControlWire::Visibility::background;
    std::int64_t observedAt = 0;  // milliseconds since 1970
    friend bool operator==(const Update&, const Update&) = default;
  };
  std::map<std::string, Update> updates;  // by device id
  friend bool operator==(const PushVisibilityLeases&, const PushVisibilityLeases&) = default;

  // The device's visibility while its report is less than 55 s old at
  // `nowMilliseconds` (since 1970); an expired entry stays until replaced.
  std::optional<pairing::PushControlWire::Visibility> visibility(const std::string& device,
                                                                 std::int64_t nowMilliseconds) const;
  // The device was revoked: its entry goes.
  void revoke(const std::string& device) { updates.erase(device); }
};

}  // namespace varn::connector
