#pragma once
// One hello (or other pairing-state change) at a time, for the whole engine.
//
// `acquire` returns once the caller holds the serializer; `release` hands it
// to the oldest waiter, or frees it. Holders are served strictly in the order
// they asked (first come, first served). A waiter cancelled while it waits
// leaves the queue; one cancelled just as the serializer was handed to it
// passes it on, so a cancelled waiter never keeps it held.
//
//   auto held = co_await serializer.hold();   // released when `held` goes
//
// Thread-safety: every member may be called from any thread. A waiter resumes
// on its own executor, never inside `release`. The serializer must outlive
// its holders and waiters.

#include <cstddef>
#include <memory>

#include "support/task.h"

namespace varn::connector {

class HelloSerializer {
 public:
  // Releases the serializer when destroyed (unless moved from).
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
    void release();

   private:
    friend class HelloSerializer;
    explicit Hold(HelloSerializer* owner) : owner_(owner) {}
    HelloSerializer* owner_ = nullptr;
  };

  HelloSerializer();
  ~HelloSerializer();
  HelloSerializer(const HelloSerializer&) = delete;
  HelloSerializer& operator=(const HelloSerializer&) = delete;

  // Suspends until the caller holds the serializer. Throws the cancellation
  // error when the caller is cancelled first (then nothing is held).
  support::Task<void> acquire();
  // Hands the serializer to the oldest waiter, or frees it. Only its holder
  // calls it, once per acquire.
  void release();
  // `acquire`, with a Hold that releases.
  support::Task<Hold> hold();

  bool isHeld() const;
  std::size_t waiting() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::connector
