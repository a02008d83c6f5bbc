/*
 * Counts a skipped row under its table's name, then logs it; readers get a copy or a sum made
 * under the same mutex.
 */
#include "session/undecodable_rows.h"

#include "observability/logger.h"

namespace varn::session {

void UndecodableRows::skipped(std::string_view table, std::string_view key, std::string_view error) {
  {
    // The inner block releases the mutex before the logging below, so a slow log never holds up
    // threads that count or read.
    std::lock_guard lock(mutex_);
    ++counts_[std::string(table)];
  }
  static const observability::Logger log{"session.store"};
  log.warning("undecodableRowSkipped", std::nullopt,
              {{"table", observability::public_(std::string(table))},
               {"key", observability::private_(std::string(key))},
               {"error", observability::public_(std::string(error))}});
}

std::map<std::string, std::int64_t> UndecodableRows::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::int64_t UndecodableRows::total() const {
  std::lock_guard lock(mutex_);
  std::int64_t sum = 0;
  for (const auto& [table, count] : counts_) sum += count;
  return sum;
}

}  // namespace varn::session
