#pragma once
// A mutex with a place in a lock order. In builds with assertions a thread
// that takes a ranked mutex while it holds one of the same or a higher rank
// stops the program: the lock order written beside the locks is then checked
// by every test that runs through them. Release builds keep a plain mutex.
//
// Ranks, lowest taken first: `engineState` (the connector engine's state
// lock), `engineConcern` (the lock of a concern the engine's state no longer
// holds: pairing, push, creation bindings, the lane's read work; taken after
// the state lock, two never together), `cache` (a page cache's one lock),
// then `leaf` (small locks that guard only their own fields: gates, grants,
// permit nodes, cancel flags, probe tickets). Two leaves are never held
// together.

#include <mutex>

namespace varn::support {

enum class LockRank : int { engineState = 10, engineConcern = 20, cache = 30, leaf = 40 };

class RankedMutex {
 public:
  RankedMutex(LockRank rank, const char* name) noexcept : rank_(rank), name_(name) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  LockRank rank() const noexcept { return rank_; }
  const char* name() const noexcept { return name_; }

 private:
  std::mutex mutex_;
  const LockRank rank_;
  const char* const name_;
};

}  // namespace varn::support
