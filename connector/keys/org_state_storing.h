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
  // Under the store's lock: keeps the stored entry of the key when its
  // `updatedAt` is the same as or newer than the entry's; otherwise stores
  // the entry and writes the whole store out (a failed write is logged,
  // nothing more).
  virtual void set(const OrgStateEntry& entry) = 0;
  // Under the store's lock: the entries of `hostID` written by `deviceID`
  // whose agent id is above `afterAgentID` (every one without it), in
  // ascending agent-id order (byte order), the first `limit` of them.
  virtual std::vector<OrgStateEntry> page(const std::string& hostID, const std::string& deviceID,
                                          const std::optional<std::string>& afterAgentID, std::size_t limit) = 0;
};

}  // namespace varn::connector
