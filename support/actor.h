#pragma once
// Actors: objects whose state lives on their own strand.
//
// An actor derives from `Actor` and touches its state only on its strand. Each
// public asynchronous method enters the strand first and is awaited by its
// caller, who resumes on its own executor afterwards:
//
//   class Counter : public Actor {
//    public:
//     explicit Counter(const Executor& executor) : Actor(executor) {}
//     Task<int> add(int n) {
//       return onStrand([this, n]() -> Task<int> {
//         value_ += n;                  // on the strand
//         co_await store_->save(value_);  // other callers may run meanwhile...
//         co_return value_;             // ...so state read after an await may have changed
//       });
//     }
//    private:
//     int value_ = 0;                   // strand only
//   };
//
// Semantics:
//   - Code between two `co_await`s runs without interleaving with any other
//     code of the same actor. Across a `co_await` other calls may run and
//     change the state: re-check what an await may have changed.
//   - A call from code already on the actor's strand (the actor calling itself,
//     a task spawned on its strand) runs inline, without a hop.
//   - Cancelling the caller cancels the call on the strand: the cancellation
//     is delivered onto the strand and the call sees the cancellation error at
//     its await, which propagates back to the caller.
//   - An exception thrown on the strand propagates to the caller.
//
// Ownership: the actor must outlive every call in flight and every posted
// function, since these refer to it by `this`. Actors shared between tasks are
// held by `std::shared_ptr`; a call that may outlive its caller's reference
// captures `shared_from_this()`. Tasks that must not keep an actor alive use
// `spawnWeak` (support/task.h).
//
// Thread-safety: `onStrand`, `post`, `strand()` and `runningInThisActor()` may be
// called from any thread. Everything else of a derived actor is strand-only
// unless it says otherwise.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>

#include "support/task.h"

namespace varn::support {

class Actor {
 public:
  using Strand = boost::asio::strand<Executor>;

  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  const Strand& strand() const noexcept { return strand_; }
  Executor executor() const { return strand_; }

  // True while the calling thread runs on this actor's strand; for assertions.
  bool runningInThisActor() const noexcept { return strand_.running_in_this_thread(); }

 protected:
  explicit Actor(const Executor& executor) : strand_(boost::asio::make_strand(executor)) {}
  ~Actor() = default;

  // Runs the task that `body` makes on the strand; the caller awaits it.
  // `body` is kept alive until its task ends, so it may capture by value.
  template <TaskFactory F>
  Task<TaskFactoryValue<F>> onStrand(F body) const {
    return runOnStrand<TaskFactoryValue<F>>(strand_, std::move(body));
  }

  // Runs the synchronous `f` on the strand later; fire and forget.
  template <class F>
  void post(F f) const {
    boost::asio::post(strand_, std::move(f));
  }

 private:
  template <class R, class F>
  static Task<R> runOnStrand(Strand strand, F body) {
    const Executor current = co_await boost::asio::this_coro::executor;
    if (const Strand* own = current.target<Strand>(); own != nullptr && *own == strand) {
      if constexpr (std::is_void_v<R>) {
        co_await body();
        co_return;
      } else {
        co_return co_await body();
      }
    }
    // A separate task on the strand, resuming the caller on its own executor.
    // The caller's cancellation is forwarded onto the strand here rather than
    // by co_spawn: Asio's forwarding across executors posts a raw pointer into
    // its handler, which dies when the call ends, so a cancellation arriving
    // just as the call ends would be read from freed memory. This forwarding
    // shares ownership of its signal, and a cancellation that arrives after
    // the call ended reaches no handler.
    auto signal = std::make_shared<boost::asio::cancellation_signal>();
    const boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
    const ForwardCancellation forward(state, signal, strand);
    if constexpr (std::is_void_v<R>) {
      co_await boost::asio::co_spawn(strand, [&body]() -> Task<void> { co_await body(); },
                                     boost::asio::bind_cancellation_slot(signal->slot(), boost::asio::use_awaitable));
    } else {
      std::optional<R> result;
      co_await boost::asio::co_spawn(strand, [&body, &result]() -> Task<void> { result.emplace(co_await body()); },
                                     boost::asio::bind_cancellation_slot(signal->slot(), boost::asio::use_awaitable));
      co_return std::move(*result);
    }
  }

  // Forwards the cancellation of the awaiting task to `signal`, posted onto
  // the strand, while it lives.
  class ForwardCancellation {
   public:
    ForwardCancellation(boost::asio::cancellation_state state,
                        const std::shared_ptr<boost::asio::cancellation_signal>& signal, const Strand& strand)
        : slot_(state.slot()) {
      if (!slot_.is_connected()) return;
      slot_.assign([signal, strand](boost::asio::cancellation_type type) {
        boost::asio::post(strand, [signal, type] { signal->emit(type); });
      });
    }
    ForwardCancellation(const ForwardCancellation&) = delete;
    ForwardCancellation& operator=(const ForwardCancellation&) = delete;
    ~ForwardCancellation() {
      if (slot_.is_connected()) slot_.clear();
    }

   private:
    boost::asio::cancellation_slot slot_;
  };

  Strand strand_;
};

}  // namespace varn::support
