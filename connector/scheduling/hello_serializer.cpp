/*
 * Lets one coroutine at a time hold a busy flag, while the others wait in a queue, each on a
 * stream of its own. `acquire` takes a clear flag at once or queues; `release` wakes the oldest
 * waiter with the flag still set, or clears it. `Hold` ties that release to a scope.
 */
#include "connector/scheduling/hello_serializer.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "support/async_stream.h"

namespace varn::connector {

using support::Task;

struct HelloSerializer::State {
  struct Waiter {
    std::uint64_t id = 0;
    support::StreamContinuation<bool> wake;
  };

  void release() {
    // Moved out under the lock but used after it, so the stream is not called with the mutex held.
    support::StreamContinuation<bool> next;
    {
      std::lock_guard guard(mutex);
      if (waiters.empty()) {
        busy = false;
        return;
      }
      // busy stays true: the serializer passes directly to the oldest waiter.
      next = std::move(waiters.front().wake);
      waiters.pop_front();
    }
    next.yield(true);
  }

  // The waiter `id` gave up: out of the queue, or, when it was already handed
  // the serializer, on to the next.
  void abandon(std::uint64_t id) {
    {
      std::lock_guard guard(mutex);
      for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        if (it->id == id) {
          waiters.erase(it);
          return;
        }
      }
    }
    // Not being queued means `release` already popped this waiter and left `busy` set for it;
    // without passing it on, later callers would wait for a holder that does not exist.
    release();
  }

  mutable std::mutex mutex;  // guards everything below
  bool busy = false;
  std::deque<Waiter> waiters;  // oldest first
  std::uint64_t nextID = 0;
};

HelloSerializer::HelloSerializer() : state_(std::make_shared<State>()) {}
HelloSerializer::~HelloSerializer() = default;

Task<void> HelloSerializer::acquire() {
  const std::shared_ptr<State> state = state_;
  // The waiter is queued before it awaits, so a grant can arrive first; the buffer keeps it until
  // `next` asks.
  auto [stream, wake] = support::makeAsyncStream<bool>(support::StreamBuffering::unbounded());
  std::uint64_t id = 0;
  {
    std::lock_guard guard(state->mutex);
    if (!state->busy) {
      state->busy = true;
      co_return;
    }
    id = state->nextID++;
    state->waiters.push_back(State::Waiter{id, wake});
  }
  std::optional<bool> granted;
  try {
    granted = co_await stream.next();
  } catch (...) {
    state->abandon(id);
    throw;
  }
  if (!granted) {  // cancelled while waiting
    state->abandon(id);
    support::throwCancellation();
  }
}

void HelloSerializer::release() { state_->release(); }

Task<HelloSerializer::Hold> HelloSerializer::hold() {
  // If this throws, no `Hold` exists, so nothing is released by mistake.
  co_await acquire();
  co_return Hold(this);
}

bool HelloSerializer::isHeld() const {
  std::lock_guard guard(state_->mutex);
  return state_->busy;
}

std::size_t HelloSerializer::waiting() const {
  std::lock_guard guard(state_->mutex);
  return state_->waiters.size();
}

HelloSerializer::Hold::Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

HelloSerializer::Hold& HelloSerializer::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

HelloSerializer::Hold::~Hold() { release(); }

void HelloSerializer::Hold::release() {
  // The owner is cleared before the call, so an explicit release followed by the destructor
  // releases once.
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->release();
}

}  // namespace varn::connector
