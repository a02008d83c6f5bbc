#include "support/actor.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

#include "support/task_strand.h"

namespace varn::support {

namespace {

// The two kinds of strand `taskStrand` makes.
using IoStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
using AnyStrand = boost::asio::strand<Executor>;

// Forwards the cancellation of the awaiting task to `signal`, posted onto
// the task's executor, while it lives.
class ForwardCancellation {
 public:
  ForwardCancellation(boost::asio::cancellation_state state,
                      const std::shared_ptr<boost::asio::cancellation_signal>& signal, const Executor& strand)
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

}  // namespace

// Inline when the caller already runs on `executor`; elsewhere a separate
// task there, resuming the caller on its own executor. The caller's cancellation is forwarded onto `executor` here
// rather than by co_spawn: Asio's forwarding across executors (Boost 1.81)
// posts a raw pointer into its handler, which dies when the call ends, so a
// cancellation arriving just as the call ends would be read from freed
// memory. This forwarding shares ownership of its signal, and a cancellation
// that arrives after the call ended reaches no handler. The body itself is
// what co_spawn calls, on `executor` (a body may do synchronous work before
// its first await: that belongs there too), inside no coroutine of ours.
Task<void> hopTo(Executor executor, std::function<Task<void>()> body) {
  const Executor current = co_await boost::asio::this_coro::executor;
  if (current == executor) {
    co_await body();
    co_return;
  }
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  const boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  const ForwardCancellation forward(state, signal, executor);
  co_await boost::asio::co_spawn(executor, std::cref(body),
                                 boost::asio::bind_cancellation_slot(signal->slot(), boost::asio::use_awaitable));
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
