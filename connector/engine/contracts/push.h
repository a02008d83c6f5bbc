#pragma once
// The push and organisation-state collaborators the application installs
// through the engine's setters, the push visibility leases of the state
// record, and the herdr pane server. Built with the key stores and push
// (connector/push/) and the device request handlers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pairing/push_control_wire.h"
#include "support/task.h"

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
};

class PushDispatching {
 public:
  virtual ~PushDispatching() = default;
};

class OrgStateStore {
 public:
  virtual ~OrgStateStore() = default;
};

class PushEventExtractor {
 public:
  virtual ~PushEventExtractor() = default;
};

// Answers herdr's pane list, pane read and send-text requests.
class HerdrPaneServing {
 public:
  virtual ~HerdrPaneServing() = default;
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
