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
// `spawnWeak` (support/task_handle.h).
//
// Thread-safety: `onStrand`, `post`, `strand()` and `runningInThisActor()` may be
// called from any thread. Everything else of a derived actor is strand-only
// unless it says otherwise.

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "support/task.h"

namespace varn::support {

namespace detail {
// The caller's side of a hop: its suspended thread of execution, resumed
// with the body's error, if any.
using HopCaller = boost::asio::detail::awaitable_async_op_handler<void(std::exception_ptr), Executor>;

// What the body's own thread of execution holds of its caller: the caller's
// suspended thread, its executor (holding its work) and the signal that
// carries the caller's cancellation (kept until the thread ends).
struct HopReturn {
  HopCaller caller;
  Executor work;
  std::shared_ptr<boost::asio::cancellation_signal> signal;
  // Hands the caller's completion to its executor: after a body that left
  // the thread, at once when this thread may run that executor now; after a
  // body that ended in place, on a later turn.
  void resume(std::exception_ptr error, bool switched);
};
using HopThread = boost::asio::awaitable<boost::asio::detail::awaitable_thread_entry_point, Executor>;
// Makes the body's thread, given what it holds of the caller: `make` called
// with `context`, which the hop's caller keeps until the hop has started
// (the thread is made as it starts), so nothing is boxed on the way.
struct HopStart {
  HopThread (*make)(void* context, HopReturn&& back);
  void* context;

  HopThread operator()(HopReturn&& back) const { return make(context, std::move(back)); }
};

// Starts the thread that `start` makes on `executor` (actor.cpp).
void startHop(const Executor& executor, HopCaller caller, HopStart start);

// A hop as an operation that its caller awaits in its own frame (an Asio
// thread of execution awaits an operation without a frame for it, where a
// task would be one): completes once the body's thread has ended, throwing
// what the body threw.
class HopOperation {
 public:
  HopOperation(const Executor& executor, HopStart start) : executor_(executor), start_(start) {}

  template <boost::asio::completion_token_for<void(std::exception_ptr)> Token>
  auto operator()(Token&& token) && {
    return boost::asio::async_initiate<Token, void(std::exception_ptr)>(Initiate{executor_}, token, start_);
  }

 private:
  struct Initiate {
    const Executor& executor;
    void operator()(HopCaller caller, HopStart start) const { startHop(executor, std::move(caller), start); }
  };

  Executor executor_;
  HopStart start_;
};

// Runs `body` on `executor` as a task of its own and resumes the caller on its
// own executor, forwarding the caller's cancellation; for callers that have
// checked that they do not run on `executor` (hopTo, actors). `body` is
// moved into the task as the hop starts: the caller keeps it until then.
HopOperation hopAway(const Executor& executor, std::function<Task<void>()>& body);

// The same for a body that answers a value: `start` makes the thread that
// runs it (hopThread).
inline HopOperation hopAway(const Executor& executor, HopStart start) { return {executor, start}; }

// What a value call's thread awaits: the body's task, made on the strand from
// a type-erased body, or one made beforehand.
template <class R>
Task<R> beginTask(std::function<Task<R>()>& body) {
  return body();
}
template <class R>
Task<R>&& beginTask(Task<R>& task) {
  return std::move(task);
}

// A value call's body and the value it answers, kept in the caller's frame
// while the call runs.
template <class R, class Source>
struct ValueHop {
  Source& source;
  std::optional<R> result;
};

// The body's thread for a value: the value goes straight into the call's
// `result`, in the thread's own frame (no frame of its own around the body).
template <class R, class Source>
HopThread hopThread(ValueHop<R, Source>& call, HopReturn back) {
  std::exception_ptr error;
  try {
    call.result.emplace(co_await beginTask<R>(call.source));
  } catch (...) {
    error = std::current_exception();
  }
  const bool switched = co_await boost::asio::detail::awaitable_thread_has_context_switched{};
  back.resume(error, switched);
}

template <class R, class Source>
HopThread startValueHop(void* call, HopReturn&& back) {
  return hopThread(*static_cast<ValueHop<R, Source>*>(call), std::move(back));
}
}  // namespace detail

// Runs `body` on `executor` as a task of its own (inline when the caller
// already runs there) and resumes the caller on its own executor. The
// caller's cancellation reaches the task through a signal both ends share,
// posted onto `executor` (actor.cpp says why co_spawn's own forwarding is not
// used). Await this rather than `co_spawn(other, body, use_awaitable)`.
Task<void> hopTo(Executor executor, std::function<Task<void>()> body);

// The same for the task that `body` makes, answering its value; `body` is
// kept alive until its task ends.
template <TaskFactory F>
Task<TaskFactoryValue<F>> onExecutor(Executor executor, F body) {
  using R = TaskFactoryValue<F>;
  if constexpr (std::is_void_v<R>) {
    std::function<Task<void>()> erased = [&body]() -> Task<void> { co_await body(); };
    co_await hopTo(std::move(executor), std::move(erased));
  } else {
    std::optional<R> result;
    std::function<Task<void>()> erased = [&body, &result]() -> Task<void> { result.emplace(co_await body()); };
    co_await hopTo(std::move(executor), std::move(erased));
    co_return std::move(*result);
  }
}

class Actor {
 public:
  // The strand, held as an executor: over the io_context's own executor
  // where the base is one (support/task_strand.h), so that copies of it and
  // every hold of its work stay in place instead of on the heap.
  using Strand = Executor;

  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  const Strand& strand() const noexcept { return strand_; }
  Executor executor() const { return strand_; }

  // The executor the strand runs over, for work outside the strand.
  Executor baseExecutor() const;

  // True while the calling thread runs on this actor's strand; for assertions.
  bool runningInThisActor() const noexcept;

 protected:
  explicit Actor(const Executor& executor);
  ~Actor() = default;

  // Runs the task that `body` makes on the strand; the caller awaits it.
  // `body` is kept alive until its task ends, so it may capture by value.
  template <TaskFactory F>
  Task<TaskFactoryValue<F>> onStrand(F body) const {
    using R = TaskFactoryValue<F>;
    std::function<Task<R>()> erased = erase<Task<R>()>(body);
    if constexpr (std::is_void_v<R>) {
      return hop(strand_, std::move(erased));
    } else {
      return runOnStrand<R>(strand_, std::move(erased));
    }
  }

  // Runs `task` on the strand, a task that a coroutine of the actor's own made
  // and has not begun (made on any thread: only its arguments are taken into
  // its frame, its body begins on the strand); the caller awaits its value.
  // Its arguments go straight into its frame, with no closure around them to
  // carry them to the strand.
  template <class R>
    requires(!std::is_void_v<R>)
  Task<R> onStrand(Task<R> task) const {
    return runOnStrand<R>(strand_, std::move(task));
  }

  // Runs the synchronous `body` on the strand; the caller awaits its result
  // (or its exception).
  template <class F>
    requires std::invocable<F&>
  Task<std::invoke_result_t<F&>> onStrandSync(F body) const {
    using R = std::invoke_result_t<F&>;
    std::function<R()> erased = erase<R()>(body);
    if constexpr (std::is_void_v<R>) {
      return hopSync(strand_, std::move(erased));
    } else {
      return runSyncOnStrand<R>(strand_, std::move(erased));
    }
  }

  // Runs the synchronous `f` on the strand later; fire and forget.
  template <class F>
  void post(F f) const {
    boost::asio::post(strand_, std::move(f));
  }

 private:
  // Calls are type-erased down to their result type, and the hop onto the
  // strand is one non-template function (actor.cpp): the coroutine machinery
  // of starting a task on a strand is compiled once, not once per call site.
  // A call from the strand itself runs inline here, with no hop nor a
  // coroutine that keeps the result.
  // `source` is the type-erased body or a task made beforehand (beginTask).
  template <class R, class Source>
  static Task<R> runOnStrand(const Strand& strand, Source source) {
    const Executor current = co_await boost::asio::this_coro::executor;
    if (current == strand) co_return co_await detail::beginTask<R>(source);
    detail::ValueHop<R, Source> call{source, std::nullopt};
    co_await detail::hopAway(strand, detail::HopStart{&detail::startValueHop<R, Source>, &call});
    co_return std::move(*call.result);
  }

  template <class R>
  static Task<R> runSyncOnStrand(const Strand& strand, std::function<R()> body) {
    std::optional<R> result;
    std::function<void()> store = [&body, &result] { result.emplace(body()); };
    co_await hopSync(strand, std::move(store));
    co_return std::move(*result);
  }

  // `f` in a std::function, moved in once (a body's captures, a command's
  // texts among them, are not moved on the way): `f` itself when it can be
  // copied, else a shared box around it.
  template <class Signature, class F>
  static std::function<Signature> erase(F& f) {
    if constexpr (std::is_copy_constructible_v<F>) {
      return std::function<Signature>(std::move(f));
    } else {
      return [box = std::make_shared<F>(std::move(f))]() { return (*box)(); };
    }
  }

  // Runs `body` on `strand` (inline when the caller is already there) and
  // resumes the caller on its own executor; forwards the caller's
  // cancellation.
  static Task<void> hop(const Strand& strand, std::function<Task<void>()> body);
  static Task<void> hopSync(const Strand& strand, std::function<void()> body);

  Strand strand_;
};

}  // namespace varn::support
