#pragma once
// The idempotency keys the automation channel has consumed, kept for a
// window: each for `lifetime` after it came, and only the latest `capacity`
// of them. A driver retries within seconds; a key older than the window may
// be used again, so that the keys of a long session cost a bounded memory.

#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <utility>

#include "support/clock.h"

namespace varn::observability {

class ConsumedKeys {
 public:
  ConsumedKeys(std::size_t capacity, support::Duration lifetime) : capacity_(capacity), lifetime_(lifetime) {}

  // Whether `key` is kept at `now` (what is past its lifetime is forgotten
  // first).
  bool contains(const std::string& key, support::Instant now);
  // Keeps a key not kept yet, consumed at `now`, and forgets the oldest one
  // beyond the capacity.
  void consume(const std::string& key, support::Instant now);
  std::size_t size() const { return keys_.size(); }

 private:
  void forget(support::Instant now);

  std::size_t capacity_;
  support::Duration lifetime_;
  std::set<std::string> keys_;
  // The keys in the order they came, with when.
  std::deque<std::pair<support::Instant, std::set<std::string>::const_iterator>> order_;
};

}  // namespace varn::observability
