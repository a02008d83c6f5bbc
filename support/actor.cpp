#include "support/actor.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <type_traits>
#include <utility>

#include "support/detail/strand_types.h"
#include "support/task_strand.h"

namespace varn::support {

namespace {

// The two kinds of strand `taskStrand` makes; the caller's executor as a hop
// keeps it is the first with its work held.
using detail::AnyStrand;
using detail::IoStrand;
using detail::TrackedIoStrand;

// Runs `f` on the strand `executor` (in place when it can: possibly
// blocking), through the strand's own type where it is one over the
// io_context's executor: through Executor, `f` would first be wrapped in a
// type-erased function, a block of its own beside the strand's operation.
// The operation's allocator is named (the recycling one the default stands
// for, so the same blocks): the strand's invoker is then a type of the hop's
// own, and the copy of the common invoker that every other strand turn runs
// is not one compiled here, where GCC inlines it worse (about 26
// instructions more a turn when it was).
template <class Strand, class F>
void executeOnStrand(const Executor& executor, F&& f) {
  if (const auto* strand = executor.target<Strand>()) {
    boost::asio::require(*strand, boost::asio::execution::allocator(boost::asio::recycling_allocator<void>()))
        .execute(std::forward<F>(f));
    return;
  }
  boost::asio::dispatch(executor, std::forward<F>(f));
}

// The caller's executor with its work held: through the strand's own type
// where it is one (the preference is then no call through the executor's
// type-erased table), as the caller's completion is later handed to it.
Executor trackedWork(const Executor& executor) {
  if (const auto* strand = executor.target<IoStrand>()) {
    return boost::asio::prefer(*strand, boost::asio::execution::outstanding_work.tracked);
  }
  return boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
}

// The body's own thread of execution on the strand for a body without a
// value: it runs the body, then hands the caller's completion back.
detail::HopThread hopEntry(std::function<Task<void>()> body, detail::HopReturn back) {
  std::exception_ptr error;
  try {
    co_await body();
  } catch (...) {
    error = std::current_exception();
  }
  const bool switched = co_await boost::asio::detail::awaitable_thread_has_context_switched{};
  back.resume(error, switched);
}

}  // namespace

// The body itself is called on `executor` (a body may do synchronous work
// before its first await: that belongs there too), inside no coroutine of
// ours. This is co_spawn's work without its generic parts: no second
// dispatch from inside the new thread, no cancellation handler of co_spawn's
// own between the signal and the thread, no coroutine of ours around the
// start (the caller awaits the hop as an operation, which takes no frame); a
// body that ended in place still resumes its caller on a later turn (posted
// to the caller's executor rather than to the strand first).
detail::HopOperation detail::hopAway(const Executor& executor, std::function<Task<void>()>& body) {
  const auto start = [](void* made, HopReturn&& back) {
    return hopEntry(std::move(*static_cast<std::function<Task<void>()>*>(made)), std::move(back));
  };
  return {executor, HopStart{start, &body}};
}

// Starts the body's thread on the strand: inside this call when the strand is
// free and this thread runs its executor, else when the strand takes it. The
// caller's cancellation is forwarded onto the strand through a signal both
// ends share: Asio's forwarding across executors (Boost 1.81) posts a raw
// pointer into its handler, which dies when the call ends, so a cancellation
// arriving just as the call ends would be read from freed memory; with a
// shared signal, a cancellation that arrives after the call ended reaches no
// handler. The forwarding sits in the caller's slot, which the caller's
// completion clears.
void detail::startHop(const Executor& executor, HopCaller caller, HopStart start) {
  // The strand is kept beside the signal, in its block: the forwarding in
  // the caller's slot then holds one pointer and fits a small handler block.
  struct Forwarding {
    explicit Forwarding(const Executor& onto) : strand(onto) {}
    boost::asio::cancellation_signal signal;
    Executor strand;
  };
  auto forwarding = std::make_shared<Forwarding>(executor);
  Forwarding* const shared = forwarding.get();
  std::shared_ptr<boost::asio::cancellation_signal> signal(forwarding, &forwarding->signal);
  auto callerSlot = boost::asio::get_associated_cancellation_slot(caller);
  if (callerSlot.is_connected()) {
    callerSlot.assign([forwarding = std::move(forwarding)](boost::asio::cancellation_type type) {
      boost::asio::post(forwarding->strand, [forwarding, type] { forwarding->signal.emit(type); });
    });
  }
  Executor work = trackedWork(caller.get_executor());
  HopThread entry = start(HopReturn{std::move(caller), std::move(work), std::move(signal)});
  // The thread's cancellation state is made now, so that a cancellation
  // that comes before the strand takes the thread is kept for it. The
  // closure reaches the strand and the signal through the forwarding's
  // block, which the thread's own frame keeps alive (its return holds the
  // signal) for as long as the closure holds the thread: a small closure,
  // whose operation fits a block the thread has recycled.
  executeOnStrand<IoStrand>(executor, [entry = std::move(entry), shared,
                                        state = boost::asio::cancellation_state(shared->signal.slot())]() mutable {
    boost::asio::detail::awaitable_handler<Executor, void>(std::move(entry), shared->strand,
                                                           shared->signal.slot(), state)
        .launch();
  });
}

void detail::HopReturn::resume(std::exception_ptr error, bool switched) {
  auto complete = [caller = std::move(caller), error]() mutable { std::move(caller)(error); };
  if (switched) {
    executeOnStrand<TrackedIoStrand>(work, std::move(complete));
    return;
  }
  // A body that ended without leaving this thread resumes its caller on a
  // later turn, as co_spawn does: the caller never goes on inside the call
  // it made, and what was queued meanwhile (another task's step) runs first.
  // (A post's work without its preference for a fork, which makes one more
  // copy of the executor and changes nothing for this one; through the
  // strand's own type where it is one, as above.)
  if (const auto* strand = work.target<TrackedIoStrand>()) {
    boost::asio::require(*strand, boost::asio::execution::blocking.never,
                         boost::asio::execution::allocator(boost::asio::recycling_allocator<void>()))
        .execute(std::move(complete));
  } else {
    boost::asio::require(work, boost::asio::execution::blocking.never).execute(std::move(complete));
  }
}

Task<void> hopTo(Executor executor, std::function<Task<void>()> body) {
  const Executor current = co_await boost::asio::this_coro::executor;
  if (current == executor) {
    co_await body();
    co_return;
  }
  co_await detail::hopAway(executor, body);
}

Actor::Actor(const Executor& executor) : strand_(taskStrand(executor)) {}

Executor Actor::baseExecutor() const { return *strandBase(strand_); }

bool Actor::runningInThisActor() const noexcept {
  if (const auto* io = strand_.target<IoStrand>()) return io->running_in_this_thread();
  return strand_.target<AnyStrand>()->running_in_this_thread();
}

// Only a copy of this very strand compares equal: a call from the actor's own
// code runs inline, any other hops (one coroutine, hopTo's, not one more here).
Task<void> Actor::hop(const Strand& strand, std::function<Task<void>()> body) { return hopTo(strand, std::move(body)); }

Task<void> Actor::hopSync(const Strand& strand, std::function<void()> body) {
  std::function<Task<void>()> task = [&body]() -> Task<void> {
    body();
    co_return;
  };
  co_await hop(strand, std::move(task));
}

}  // namespace varn::support
