#pragma once
// The organisation-state store as the request handlers use it (the engine
// holds one the application installs; org_state_store.h implements it).

#include "connector/model/org_state_entry.h"

namespace varn::connector {

class OrgStateStoring {
 public:
  virtual ~OrgStateStoring() = default;
  // Under the store's lock: ignores the entry when the stored entry of its key
  // has an `updatedAt` not older than its own, else stores it and persists
  // the whole store (a persistence failure is only logged).
  virtual void set(const OrgStateEntry& entry) = 0;
};

}  // namespace varn::connector
