#pragma once
// The organisation-state store as the request handlers use it (the engine
// holds one the application installs; org_state_store.h implements it).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "connector/model/org_state_entry.h"

namespace varn::connector {

class OrgStateStoring {
 public:
  virtual ~OrgStateStoring() = default;
  // Under the store's lock: ignores the entry when the stored entry of its key
  // has an `updatedAt` not older than its own, else stores it and persists
  // the whole store (a persistence failure is only logged).
  virtual void set(const OrgStateEntry& entry) = 0;
  // Under the store's lock: the entries of `hostID` written by `deviceID`
  // whose agent id is above `afterAgentID` (every one without it), in
  // ascending agent-id order (byte order), the first `limit` of them.
  virtual std::vector<OrgStateEntry> page(const std::string& hostID, const std::string& deviceID,
                                          const std::optional<std::string>& afterAgentID, std::size_t limit) = 0;
};

}  // namespace varn::connector
