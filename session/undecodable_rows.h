#pragma once
// The count of stored rows that listings skipped because their JSON did not
// decode.
//
// A listing of many rows (the queue, the unaccepted inputs, the attention
// ledger) must not stop working because one row is damaged: it leaves that
// row out, logs it and counts it here, and changes nothing in the database.
// So do the writes over a whole thread's queue (confirming an echo,
// reordering, moving to the tail) and a host's damaged issue list, whose
// batch would otherwise fail for good; a host's fact for a damaged ledger row
// replaces that row. Other operations on the damaged row itself still fail
// with the decoding error.
//
// Thread-safe: the counters are guarded by one mutex held for short sections.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace varn::session {

class UndecodableRows {
 public:
  // Logs the row (its table, its key as a private value, the decoding error)
  // and counts it under its table.
  void skipped(std::string_view table, std::string_view key, std::string_view error);

  // Rows skipped so far, by table; tables without skips are absent.
  std::map<std::string, std::int64_t> counts() const;
  std::int64_t total() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> counts_;  // guarded by mutex_
};

}  // namespace varn::session
