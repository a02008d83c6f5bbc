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
  // Signs and posts one event for the capability (raw bytes) with the app
  // state ("foreground", "background", "unknown") or none; retries are its
  // own. Throws when the event could not be posted.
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
};

}  // namespace varn::connector
