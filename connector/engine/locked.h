#pragma once
// A value behind a mutex of its own, read and replaced only in short
// synchronous sections: the engine's small cells (handler boxes, the path
// state, the directory epoch, ...). A section never suspends and never calls
// out; a replaced value is destroyed after the lock is released.
//
// `LockedRecord` is the same for a record its holder's header only names:
// the record lives on the heap, made once by `emplace` where its type is
// complete, and is only ever reached inside a section.

#include <memory>
#include <mutex>
#include <utility>

namespace varn::connector {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `body` on the value under the lock and returns its result.
  template <class F>
  decltype(auto) with(F&& body) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(body)(value_);
  }
  template <class F>
  decltype(auto) with(F&& body) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(body)(std::as_const(value_));
  }

  // A copy of the value.
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Stores `value`; the old one is destroyed outside the lock.
  void set(T value) { (void)exchange(std::move(value)); }

  // Stores `value` and answers the old one.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

template <class T, class Mutex = std::mutex>
class LockedRecord {
 public:
  // The arguments are the mutex's (a ranked mutex takes its rank and name).
  template <class... MutexArgs>
  explicit LockedRecord(MutexArgs&&... mutexArgs) : mutex_(std::forward<MutexArgs>(mutexArgs)...) {}
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;

  // Makes the record, once, before the first section. The holder's
  // constructor and destructor live where the record's type is complete.
  template <class... Args>
  void emplace(Args&&... args) {
    record_ = std::make_unique<T>(std::forward<Args>(args)...);
  }

  // Runs `body` on the record under the lock and returns its result.
  template <class F>
  decltype(auto) with(F&& body) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(body)(*record_);
  }

 private:
  Mutex mutex_;
  std::unique_ptr<T> record_;
};

}  // namespace varn::connector
