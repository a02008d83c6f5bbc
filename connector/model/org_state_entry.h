#pragma once
// One conversation's organisation state as the paired devices share it
// through the connector: whether it is archived, when that was decided (the
// deciding device's stamp, only ever compared) and by which device.
//
// JSON (the device request "orgStateSet", the "orgStateSnapshot" reply and the
// organisation-state file): {"archived":true,"deviceID":"d","key":{"agentID":"a",
// "hostID":"h"},"updatedAt":1700000000000}; all four keys required.

#include <cstdint>
#include <string>

#include "domain/conversation_key.h"
#include "support/json_hooks.h"

namespace varn::connector {

struct OrgStateEntry {
  domain::ConversationKey key;
  bool archived = false;
  std::int64_t updatedAt = 0;
  std::string deviceID;

  friend bool operator==(const OrgStateEntry& a, const OrgStateEntry& b);
  template <class S = OrgStateEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("key", &S::key), support::field("archived", &S::archived),
                               support::field("updatedAt", &S::updatedAt), support::field("deviceID", &S::deviceID)};
  }
};

VARN_DECLARE_JSON(OrgStateEntry)

}  // namespace varn::connector
