/*
 * Passes frames from a producer to waiting coroutines through a state block held by shared
 * pointer. A push either completes the oldest parked waiter or queues the frame and counts its
 * bytes; next takes a queued frame, reports the end or parks a waiter. Whichever path removes a
 * waiter from the list under the mutex completes it after unlocking, so push, cancellation, retire
 * and the destructor cannot complete the same one twice.
 */
#include "connector/transport/relay_frame_fifo.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <deque>
#include <list>
#include <mutex>

#include "support/detail/pending_handler.h"

namespace varn::connector {

using Waiter = support::detail::PendingHandler<void(std::exception_ptr, std::optional<RelayLegFrame>)>;

struct RelayFrameFIFO::State {
  struct Parked {
    std::uint64_t id = 0;
    Waiter waiter;
  };

  mutable std::mutex mutex;  // guards everything below
  std::deque<RelayLegFrame> items;
  std::list<Parked> waiters;  // oldest first; never both non-empty with items
  bool retired = false;
  std::size_t bytes = 0;
  bool paused = false;
  std::uint64_t nextWaiter = 0;
  std::function<void()> onBelowBound;

  static std::size_t sizeOf(const RelayLegFrame& frame) { return pairing::RelayFrame::headerSize + frame.payload.size(); }

  // With the mutex held: the resume callback to call when the queue just came
  // back within the bound.
  std::function<void()> takeResumeLocked() {
    // Clearing `paused` under the lock makes the callback run once per pause. Retirement lifts the
    // pause whatever the byte count.
    if (!paused || (bytes > pauseBytes && !retired)) return nullptr;
    paused = false;
    return onBelowBound;
  }

  void cancelWaiter(std::uint64_t id) {
    Waiter waiter;
    {
      std::lock_guard lock(mutex);
      for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        if (it->id == id) {
          waiter = std::move(it->waiter);
          waiters.erase(it);
          break;
        }
      }
    }
    // An empty waiter means that a push or a retire took the entry first; the cancellation then
    // has nothing to complete.
    if (waiter) waiter.complete(support::cancellationError(), std::nullopt);
  }

  // Ends every waiter; they are taken out under the mutex by the caller.
  static void endAll(std::list<Parked>& taken) {
    for (auto& parked : taken) parked.waiter.complete(nullptr, std::nullopt);
  }
};

RelayFrameFIFO::RelayFrameFIFO() : state_(std::make_shared<State>()) {}

RelayFrameFIFO::~RelayFrameFIFO() {
  std::list<State::Parked> taken;
  {
    std::lock_guard lock(state_->mutex);
    taken.swap(state_->waiters);
  }
  State::endAll(taken);
}

bool RelayFrameFIFO::push(pairing::RelayFrameHeader header, support::Bytes payload) {
  Waiter waiter;
  RelayLegFrame frame{header, std::move(payload)};
  {
    std::lock_guard lock(state_->mutex);
    // True even though the frame is dropped: a retired queue holds nothing, so it gives no reason
    // to pause.
    if (state_->retired) return true;
    if (!state_->waiters.empty()) {
      waiter = std::move(state_->waiters.front().waiter);
      state_->waiters.pop_front();
    } else {
      // The size is taken before the frame is moved into the queue, because the move may empty its
      // payload.
      state_->bytes += State::sizeOf(frame);
      state_->items.push_back(std::move(frame));
      // The bound is 67,108,908 bytes. Two frames of the largest size reach it exactly and still
      // answer true; a third, even with no payload, adds 22 bytes and answers false.
      if (state_->bytes > pauseBytes) state_->paused = true;
      return !state_->paused;
    }
  }
  waiter.complete(nullptr, std::optional<RelayLegFrame>(std::move(frame)));
  return true;
}

support::Task<std::optional<RelayLegFrame>> RelayFrameFIFO::next() {
  // The coroutine keeps its own reference to the state, so it stays valid if the queue object is
  // destroyed while this task is suspended.
  auto state = state_;
  std::optional<RelayLegFrame> ready;
  std::function<void()> resume;
  bool ended = false;
  {
    std::lock_guard lock(state->mutex);
    if (!state->items.empty()) {
      ready.emplace(std::move(state->items.front()));
      state->items.pop_front();
      state->bytes -= State::sizeOf(*ready);
      resume = state->takeResumeLocked();
    } else if (state->retired) {
      ended = true;
    }
  }
  // Called before the frame is returned, so receiving can restart without waiting for this
  // consumer to process it.
  if (resume) resume();
  if (ready || ended) co_return ready;

  const support::Executor executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(std::exception_ptr, std::optional<RelayLegFrame>)>(
      [&](auto handler) {
        Waiter waiter(std::move(handler), executor);
        // The mutex stays held from this second check until the waiter is parked; a push in
        // between would otherwise queue a frame while this consumer went to sleep.
        std::unique_lock lock(state->mutex);
        // Another producer may have pushed or retired since the check above.
        if (!state->items.empty() || state->retired) {
          std::optional<RelayLegFrame> frame;
          std::function<void()> again;
          if (!state->items.empty()) {
            frame.emplace(std::move(state->items.front()));
            state->items.pop_front();
            state->bytes -= State::sizeOf(*frame);
            again = state->takeResumeLocked();
          }
          lock.unlock();
          if (again) again();
          waiter.complete(nullptr, std::move(frame));
          return;
        }
        const std::uint64_t id = state->nextWaiter++;
        // The handler finds its entry by id, since the entry may already be gone when it runs, and
        // holds the state weakly, so it does nothing once the state is destroyed.
        waiter.onCancel([weak = std::weak_ptr<State>(state), id] {
          if (auto s = weak.lock()) s->cancelWaiter(id);
        });
        state->waiters.push_back(State::Parked{id, std::move(waiter)});
      },
      boost::asio::use_awaitable);
}

void RelayFrameFIFO::retire() {
  std::list<State::Parked> taken;
  std::deque<RelayLegFrame> discarded;
  std::function<void()> resume;
  {
    std::lock_guard lock(state_->mutex);
    state_->retired = true;
    // Swapped into a local, the discarded payloads are freed when the function returns, outside
    // the mutex.
    discarded.swap(state_->items);
    state_->bytes = 0;
    taken.swap(state_->waiters);
    resume = state_->takeResumeLocked();
  }
  if (resume) resume();
  State::endAll(taken);
}

void RelayFrameFIFO::setOnBelowBound(std::function<void()> resume) {
  std::lock_guard lock(state_->mutex);
  state_->onBelowBound = std::move(resume);
}

std::size_t RelayFrameFIFO::queuedBytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes;
}

std::size_t RelayFrameFIFO::queuedCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->items.size();
}

}  // namespace varn::connector
