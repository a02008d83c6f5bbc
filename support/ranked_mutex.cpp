/*
 * Keeps, in builds without NDEBUG, a per-thread list of held mutexes that each acquisition is
 * checked against; with NDEBUG the calls go straight to the mutex.
 */
#include "support/ranked_mutex.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace varn::support {

#ifndef NDEBUG
namespace {

// The ranked mutexes the calling thread holds, in the order it took them.
std::vector<const RankedMutex*>& heldRanked() {
  thread_local std::vector<const RankedMutex*> held;
  return held;
}

void checkOrder(const RankedMutex& next) {
  for (const RankedMutex* held : heldRanked()) {
    // Equal ranks fail too, which also catches a thread relocking a mutex it holds.
    if (static_cast<int>(held->rank()) >= static_cast<int>(next.rank())) {
      std::fprintf(stderr, "lock order violated: %s taken while %s is held\n", next.name(), held->name());
      std::abort();
    }
  }
}

}  // namespace

void RankedMutex::lock() {
  // Checked before blocking, so a wrong order aborts with both names instead of deadlocking.
  checkOrder(*this);
  mutex_.lock();
  heldRanked().push_back(this);
}

bool RankedMutex::try_lock() {
  checkOrder(*this);
  if (!mutex_.try_lock()) return false;
  heldRanked().push_back(this);
  return true;
}

void RankedMutex::unlock() {
  auto& held = heldRanked();
  // Locks may be released in any order; `std::next(it).base()` is the forward iterator to the
  // element found.
  auto it = std::find(held.rbegin(), held.rend(), this);
  if (it != held.rend()) held.erase(std::next(it).base());
  mutex_.unlock();
}
#else
void RankedMutex::lock() { mutex_.lock(); }
bool RankedMutex::try_lock() { return mutex_.try_lock(); }
void RankedMutex::unlock() { mutex_.unlock(); }
#endif

}  // namespace varn::support
