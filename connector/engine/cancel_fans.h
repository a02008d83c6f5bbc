#pragma once
// The cancels waiting for one running work's cancel effect. The first cancel
// of a running work starts the effect and opens its fan; cancels of the same
// work that arrive meanwhile join the fan, and the effect's result goes to
// every cancel in it. A fan is keyed by the device connection, its session
// generation and the work, so a retired session's or a lost leg's fans are
// dropped unanswered.
//
// One mutex guards the fans, held only to change them; what a section takes
// out is destroyed or called after it. Safe on any thread.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connector/model/work_records.h"
#include "support/uuid.h"

namespace varn::connector {

class CancelFans {
 public:
  static std::string key(const support::Uuid& connID, const support::Uuid& generation, const support::Uuid& work);

  // Adds `deliver` to the fan of `key`, opening it when there is none;
  // answers whether the fan was open already (its effect is under way).
  bool join(const std::string& key, CancelFan::Deliver deliver);
  // Closes the fan of `key` and answers its cancels (none when it is gone).
  std::vector<CancelFan::Deliver> take(const std::string& key);
  // Drops the fans of one session generation, of one connection, or all.
  void drop(const std::optional<support::Uuid>& connID, const std::optional<support::Uuid>& generation);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<CancelFan>> fans_;  // guarded by mutex_
};

}  // namespace varn::connector
