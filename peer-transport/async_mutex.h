#pragma once
// A lock that a task awaits without blocking a thread: held across awaits,
// released when its `Lock` goes. Thread-safe; not fair, not recursive.

#include <mutex>
#include <utility>

#include "peer-transport/wakeup.h"
#include "support/task.h"

namespace varn::peer_transport {

class AsyncMutex {
 public:
  class Lock {
   public:
    Lock() = default;
    explicit Lock(AsyncMutex* mutex) : mutex_(mutex) {}
    Lock(Lock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { release(); }
    // Holds the mutex (an empty Lock does not).
    explicit operator bool() const noexcept { return mutex_ != nullptr; }
    void release() {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  // Waits until the mutex is free and takes it. The mutex must outlive the Lock.
  support::Task<Lock> lock() {
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard guard(mutex_);
        if (!locked_) {
          locked_ = true;
          co_return Lock(this);
        }
        seen = wakeup_.version();
      }
      co_await wakeup_.changed(seen);
    }
  }

  // Takes the mutex when it is free, at once; else an empty Lock. A caller
  // on a hot path tries this before awaiting lock(), which costs a
  // coroutine frame even when the mutex is free.
  Lock tryLock() {
    std::lock_guard guard(mutex_);
    if (locked_) return Lock();
    locked_ = true;
    return Lock(this);
  }

  bool isLocked() const {
    std::lock_guard guard(mutex_);
    return locked_;
  }

 private:
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      locked_ = false;
    }
    wakeup_.notify();
  }

  mutable std::mutex mutex_;  // guards locked_
  bool locked_ = false;
  Wakeup wakeup_;
};

}  // namespace varn::peer_transport
