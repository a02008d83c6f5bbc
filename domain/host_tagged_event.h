#pragma once
// A feed event together with the id of the host it belongs to.

#include <string>

#include "domain/sync_event.h"
#include "domain/value_semantics.h"

namespace varn::domain {

struct HostTaggedEvent {
  std::string hostID;
  SyncEvent event;

  // Host ids first, then the events.
  friend bool operator==(const HostTaggedEvent& a, const HostTaggedEvent& b) {
    return textEquals(a.hostID, b.hostID) && a.event == b.event;
  }
};

}  // namespace varn::domain
