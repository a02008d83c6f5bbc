#pragma once
// A set of ids that remembers only the most recent ones: the oldest id leaves
// when a new one would pass the capacity. The conversation store keeps the
// ids of applied sync records and the feed positions it has seen in such
// windows, so a misbehaving feed cannot grow them without bound. Ids compare
// canonically. Not thread-safe.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "store/domain_vocabulary.h"
#include "store/local_message_index.h"

namespace varn::store {

class RecentIDWindow {
 public:
  explicit RecentIDWindow(std::size_t capacity) : capacity_(capacity) {}

  bool contains(std::string_view id) const { return members_.find(id) != members_.end(); }
  // Adds `id` unless present (then nothing moves); answers whether it was new.
  bool insert(const std::string& id);
  std::size_t size() const { return order_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
  std::deque<std::string> order_;  // oldest first
  CanonicalIDSet members_;
};

}  // namespace varn::store
