#pragma once
// Asynchronous streams: one consumer, any number of producers, a buffering
// policy, and a termination handler that runs exactly once.
//
//   auto [stream, continuation] = makeAsyncStream<Change>(StreamBuffering::newest(1));
//   continuation.setOnTermination([](StreamTermination why) { ... });
//   continuation.yield(change);              // from any thread
//   while (auto change = co_await stream.next()) { ... }   // the one consumer
//
// Ownership: `makeAsyncStream` gives the consuming end, `AsyncStream<T>`
// (move-only, owned by the consumer), and the producing end,
// `StreamContinuation<T>` (copyable; copies share the stream).
//
// Buffering (`StreamBuffering`), for elements yielded while the consumer is not
// waiting:
//   - unbounded(): every element is kept; a yield always enqueues until the
//     stream terminates.
//   - newest(n): with n elements buffered, the OLDEST buffered element is
//     discarded to make room; the yield reports it as dropped.
//   - oldest(n): with n elements buffered, the NEW element is discarded; the
//     yield reports it as dropped.
// n may be 0: then a yield is delivered only to a consumer already waiting and
// is dropped otherwise. An element yielded to a waiting consumer is handed over
// directly and reports enqueued with the full capacity remaining.
//
// Yield results (`YieldResult<T>`, one struct per case): `YieldEnqueued`
// (`remaining`: free places left in the buffer; SIZE_MAX when unbounded),
// `YieldDropped<T>` (`element`: the discarded element), `YieldTerminated` (the
// stream ended; the element was discarded).
//
// Termination happens once, by the first of:
//   - `finish()` on any continuation, or the last continuation being destroyed
//     (a consumer is never left waiting on a stream nobody can feed): the
//     handler runs with `finished`, inside that call. Elements already
//     buffered are still delivered; then `next()` answers no value.
//   - the consumer being cancelled while it waits in `next()` (`next()` then
//     answers no value), or the `AsyncStream` being destroyed or assigned
//     over: the handler runs with `cancelled`, and buffered elements are
//     discarded.
// After termination every yield reports `YieldTerminated`. The termination
// handler runs exactly once, on the thread of the call that terminated the
// stream and with no lock held; it must not block and should post or spawn any
// real work (it may run inside an actor's synchronous section). A handler set
// after termination runs at once; setting a new handler before termination
// replaces the old one. The handler must not hold a continuation of its own
// stream (that would keep the stream from finishing when the producers go).
//
// Demand: a handler set with `setOnDemand` runs each time the consumer starts
// waiting in `next()` on an empty buffer of a stream that has not ended, on
// the consumer's thread with no lock held (like the termination handler, it
// must not block and should post any real work). A producer that yields only
// on demand hands each element straight to the waiting consumer, so its
// backlog, and whatever bound it keeps on it, stays on its own side. The
// handler must not hold a continuation of its own stream either:
//
//   continuation.setOnDemand([pump] { pump->wake(); });   // pump: take one, yield it
//
// The consumer: `next()` resumes on the consumer's executor, also when the
// element comes from another thread. Only one `next()` may wait at a time; a
// second one fails with std::logic_error. A consumer cancelled before it calls
// `next()` gets the cancellation error at the `co_await` (Asio checks every
// await); the stream then terminates when its owner unwinds and destroys it.
//
// Thread-safety: every call on a continuation is thread-safe; the stream's state
// is guarded by one mutex held only for short sections.

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "support/detail/pending_handler.h"
#include "support/task.h"

namespace varn::support {

struct StreamBuffering {
  enum class Kind { unbounded, newest, oldest };
  Kind kind = Kind::unbounded;
  std::size_t limit = 0;

  static constexpr StreamBuffering unbounded() { return {}; }
  static constexpr StreamBuffering newest(std::size_t n) { return {Kind::newest, n}; }
  static constexpr StreamBuffering oldest(std::size_t n) { return {Kind::oldest, n}; }

  friend bool operator==(const StreamBuffering&, const StreamBuffering&) = default;
};

enum class StreamTermination { finished, cancelled };

struct YieldEnqueued {
  std::size_t remaining = 0;
  friend bool operator==(const YieldEnqueued&, const YieldEnqueued&) = default;
};
template <class T>
struct YieldDropped {
  T element;
  friend bool operator==(const YieldDropped&, const YieldDropped&) = default;
};
struct YieldTerminated {
  friend bool operator==(const YieldTerminated&, const YieldTerminated&) = default;
};
template <class T>
using YieldResult = std::variant<YieldEnqueued, YieldDropped<T>, YieldTerminated>;

template <class T>
bool isEnqueued(const YieldResult<T>& result) noexcept {
  return std::holds_alternative<YieldEnqueued>(result);
}

template <class T>
class StreamHandOff;
template <class T>
class StreamContinuation;

namespace detail {

// What a stream keeps for a consumer handed an element, from the yield to its
// resumption: `complete` runs the resumption (`run`) or drops it, and lets
// go of the hold that kept the stream for it.
struct HandedOff {
  void (*complete)(HandedOff* self, bool run) = nullptr;
};

// A consumer's resumption after a hand-off. One pointer, of one type: Asio's
// strand makes its operation from the thread's recycled blocks (a larger
// function, or one wrapped in a type-erased function first, takes a block of
// another size and misses them). Move-only; dropped unrun (an io_context
// destroyed with it queued), it drops the resumption.
class StreamResumption {
 public:
  explicit StreamResumption(HandedOff* target) noexcept : target_(target) {}
  StreamResumption(StreamResumption&& other) noexcept : target_(std::exchange(other.target_, nullptr)) {}
  StreamResumption& operator=(StreamResumption&&) = delete;
  ~StreamResumption() {
    if (target_) target_->complete(target_, false);
  }
  void operator()() {
    HandedOff* target = std::exchange(target_, nullptr);
    target->complete(target, true);
  }

 private:
  HandedOff* target_;
};

// Runs `resumption` on `executor`: at once when this thread may run it now,
// else by a post (support/task.cpp). A strand over the io_context's own
// executor is reached through its own type.
void dispatchStreamResumption(const boost::asio::any_io_executor& executor, StreamResumption resumption);
// The same, never inside the call.
void postStreamResumption(const boost::asio::any_io_executor& executor, StreamResumption resumption);

template <class T>
class StreamState : private HandedOff {
 public:
  using TerminationHandler = std::function<void(StreamTermination)>;

  explicit StreamState(StreamBuffering buffering) : buffering_(buffering) {}

  // With `handedOff`, a waiting consumer is handed the element and its
  // resumption is left to the caller (`*handedOff` set; see keepHanded)
  // instead of posted.
  YieldResult<T> yield(T value, bool* handedOff = nullptr) {
    std::unique_lock lock(mutex_);
    if (termination_) return YieldTerminated{};
    const std::size_t capacity = buffering_.kind == StreamBuffering::Kind::unbounded
                                     ? std::numeric_limits<std::size_t>::max()
                                     : buffering_.limit;
    if (waiter_) {  // the buffer is empty while the consumer waits
      if (handedOff) {
        // Kept here until the resumption runs: nothing else touches these
        // meanwhile (the consumer waits again only once resumed).
        handed_ = std::move(waiter_);
        handedElement_.emplace(std::move(value));
        complete = &StreamState::completeHanded;
        *handedOff = true;
        return YieldEnqueued{capacity};
      }
      auto waiter = std::move(waiter_);
      lock.unlock();
      waiter.complete(nullptr, std::optional<T>(std::move(value)));
      return YieldEnqueued{capacity};
    }
    if (buffer_.size() < capacity) {
      buffer_.push_back(std::move(value));
      noteReadyLocked();
      return YieldEnqueued{buffering_.kind == StreamBuffering::Kind::unbounded ? capacity
                                                                              : capacity - buffer_.size()};
    }
    if (buffering_.kind == StreamBuffering::Kind::newest && !buffer_.empty()) {
      YieldDropped<T> dropped{std::move(buffer_.front())};
      buffer_.pop_front();
      buffer_.push_back(std::move(value));
      return dropped;
    }
    return YieldDropped<T>{std::move(value)};
  }

  void finish() { terminate(StreamTermination::finished); }

  std::size_t buffered() {
    std::lock_guard lock(mutex_);
    return buffer_.size();
  }

  // The consumer is gone (cancelled while waiting, or its stream destroyed).
  void cancel() { terminate(StreamTermination::cancelled); }

  void setOnTermination(TerminationHandler handler) {
    std::unique_lock lock(mutex_);
    if (termination_) {
      const StreamTermination why = *termination_;
      lock.unlock();
      if (handler) handler(why);
      return;
    }
    std::swap(onTermination_, handler);
    lock.unlock();
    // The replaced handler is destroyed here, outside the lock.
  }

  void setOnDemand(std::function<void()> handler) {
    std::unique_lock lock(mutex_);
    std::swap(onDemand_, handler);
    lock.unlock();
    // The replaced handler is destroyed here, outside the lock.
  }

  // An element or the end can be had without waiting. Read without the lock:
  // only the consumer takes elements, so a true answer holds until it takes
  // one (a cancellation then leaves the end); a stale false costs a wait that
  // finds the element at once.
  bool ready() const noexcept { return ready_.load(std::memory_order_acquire); }

  // Takes an element, or sees the end, without waiting. False when the
  // consumer must wait; otherwise `out` holds the element or no value (the end).
  bool tryNext(std::optional<T>& out) {
    std::lock_guard lock(mutex_);
    if (!buffer_.empty()) {
      out.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      noteReadyLocked();
      return true;
    }
    return termination_.has_value();
  }

  // The awaiting coroutine's handler, the one kind `AsyncStream::next` parks.
  using Handler = typename boost::asio::async_result<boost::asio::use_awaitable_t<>,
                                                     void(std::exception_ptr, std::optional<T>)>::handler_type;
  using Waiter = PendingHandler<void(std::exception_ptr, std::optional<T>), Handler>;

  static void wait(const std::shared_ptr<StreamState>& state, Handler handler) {
    std::unique_lock lock(state->mutex_);
    if (!state->buffer_.empty() || state->termination_) {
      std::optional<T> element;
      if (!state->buffer_.empty()) {
        element.emplace(std::move(state->buffer_.front()));
        state->buffer_.pop_front();
        state->noteReadyLocked();
      }
      lock.unlock();
      Waiter(std::move(handler)).complete(nullptr, std::move(element));
      return;
    }
    if (state->waiter_) {
      lock.unlock();
      Waiter(std::move(handler))
          .complete(std::make_exception_ptr(std::logic_error("AsyncStream::next awaited by two tasks")),
                    std::nullopt);
      return;
    }
    state->waiter_ = Waiter(std::move(handler));
    state->waiter_.onCancel([weak = std::weak_ptr<StreamState>(state)] {
      if (auto s = weak.lock()) s->cancel();
    });
    if (!state->onDemand_) return;  // the lock goes with it
    std::function<void()> demand = state->onDemand_;
    lock.unlock();
    demand();
  }

  // After a yield that handed an element off: the stream is kept (`self`)
  // until the resumption runs or is dropped, and the consumer's executor,
  // with its work, goes to the caller that resumes it.
  boost::asio::any_io_executor keepHanded(std::shared_ptr<StreamState> self) noexcept {
    handedKeep_ = std::move(self);
    return handed_.takeExecutor();
  }
  StreamResumption handedResumption() noexcept { return StreamResumption(this); }

 private:
  // Runs as a StreamResumption on the consumer's own executor: completes the
  // handed-off consumer with its element in place, or drops both.
  static void completeHanded(HandedOff* self, bool run) {
    auto& state = static_cast<StreamState&>(*self);
    const std::shared_ptr<StreamState> keep = std::move(state.handedKeep_);  // goes last
    if (!run) {
      state.handed_ = Waiter();
      state.handedElement_.reset();
      return;
    }
    // Completed from where they are kept: the waiter takes its handler and
    // the element out before it runs the consumer (which may be handed the
    // next element into the same places), and touches neither after.
    state.handed_.completeInPlace(nullptr, std::move(state.handedElement_));
  }

  void terminate(StreamTermination why) {
    TerminationHandler handler;
    std::deque<T> discarded;
    Waiter waiter;
    {
      std::lock_guard lock(mutex_);
      if (!termination_) {
        termination_ = why;
        handler = std::move(onTermination_);
        onTermination_ = nullptr;
      }
      if (why == StreamTermination::cancelled) discarded.swap(buffer_);
      noteReadyLocked();
      waiter = std::move(waiter_);  // the buffer is empty while the consumer waits
    }
    if (handler) handler(why);
    if (waiter) waiter.complete(nullptr, std::nullopt);
  }

  void noteReadyLocked() noexcept {
    ready_.store(!buffer_.empty() || termination_.has_value(), std::memory_order_release);
  }

  std::atomic<bool> ready_{false};  // what ready() reads: written under the lock
  std::mutex mutex_;  // guards everything below
  const StreamBuffering buffering_;
  std::deque<T> buffer_;
  std::optional<StreamTermination> termination_;
  TerminationHandler onTermination_;
  std::function<void()> onDemand_;
  Waiter waiter_;
  // A consumer handed an element, from the yield to its resumption (not
  // guarded by the mutex: only that yield, its producer and then the
  // resumption touch them, one after the other).
  Waiter handed_;
  std::optional<T> handedElement_;
  std::shared_ptr<StreamState> handedKeep_;
};

// Shared by all copies of one stream's continuation; the last copy to go
// finishes the stream.
template <class T>
struct StreamProducer {
  explicit StreamProducer(std::shared_ptr<StreamState<T>> s) : state(std::move(s)) {}
  StreamProducer(const StreamProducer&) = delete;
  StreamProducer& operator=(const StreamProducer&) = delete;
  ~StreamProducer() { state->finish(); }
  std::shared_ptr<StreamState<T>> state;
};

}  // namespace detail

// A waiting consumer's resumption, taken by a producer's yield (see
// `StreamContinuation::yield` with a hand-off). Move-only; one per producer
// call site is enough, since it is empty again after `resume()`.
template <class T>
class StreamHandOff {
 public:
  StreamHandOff() = default;
  StreamHandOff(StreamHandOff&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), executor_(std::move(other.executor_)) {}
  StreamHandOff& operator=(StreamHandOff&&) = delete;
  // A resumption never run is posted, as a plain yield would have.
  ~StreamHandOff() {
    if (state_) detail::postStreamResumption(executor_, state_->handedResumption());
  }

  // Resumes the consumer the last yield handed its element to: at once, on
  // this thread, when its executor may run here, else by a post. Nothing when
  // that yield found no consumer waiting.
  void resume() {
    if (!state_) return;
    // The executor is held here until the dispatch returns (the resumption
    // may run inside it); a resumption queued meanwhile holds its work itself.
    const boost::asio::any_io_executor executor = std::move(executor_);
    detail::dispatchStreamResumption(executor, std::exchange(state_, nullptr)->handedResumption());
  }

 private:
  friend class StreamContinuation<T>;

  // The stream whose consumer the last yield handed an element to (kept by
  // the stream itself until resumed), and that consumer's executor.
  detail::StreamState<T>* state_ = nullptr;
  boost::asio::any_io_executor executor_;
};

// The consuming end. Move-only; destroying it terminates the stream
// (cancelled).
template <class T>
class AsyncStream {
 public:
  explicit AsyncStream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
  AsyncStream(AsyncStream&& other) noexcept = default;
  AsyncStream& operator=(AsyncStream&& other) noexcept {
    if (this != &other) {
      if (state_) state_->cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AsyncStream(const AsyncStream&) = delete;
  AsyncStream& operator=(const AsyncStream&) = delete;
  ~AsyncStream() {
    if (state_) state_->cancel();
  }

  // The next element, or no value once the stream has finished and its buffer
  // is drained, or when this task is cancelled while waiting (the stream then
  // terminates with `cancelled`).
  // When an element is buffered or the stream has ended as it is called, the
  // task takes it (or the end) when awaited, without suspending; otherwise the
  // task is the one operation that parks the awaiting coroutine on the stream
  // (no coroutine frame around it).
  Task<std::optional<T>> next() {
    if (state_->ready()) return takeReady(state_);
    return parked(state_);
  }

 private:
  using State = detail::StreamState<T>;

  static Task<std::optional<T>> parked(std::shared_ptr<State> state) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(std::exception_ptr, std::optional<T>)>(
        [state = std::move(state)](typename State::Handler handler) { State::wait(state, std::move(handler)); },
        boost::asio::use_awaitable);
  }

  static Task<std::optional<T>> takeReady(std::shared_ptr<State> state) {
    std::optional<T> ready;
    if (state->tryNext(ready)) co_return ready;
    // Cannot happen with the one consumer, but waiting is right if it did.
    co_return co_await parked(std::move(state));
  }

  std::shared_ptr<detail::StreamState<T>> state_;
};

// The producing end. Copyable; every call is thread-safe. A default-constructed
// continuation belongs to no stream: its yields report `YieldTerminated`.
template <class T>
class StreamContinuation {
 public:
  StreamContinuation() = default;
  explicit StreamContinuation(std::shared_ptr<detail::StreamProducer<T>> producer)
      : producer_(std::move(producer)) {}

  YieldResult<T> yield(T element) const {
    if (!producer_) return YieldTerminated{};
    return producer_->state->yield(std::move(element));
  }

  // Like `yield`, but a consumer already waiting for the element is not
  // resumed by a post: its resumption is left in `handOff`, and
  // `handOff.resume()` runs it at once when the consumer's executor may run on
  // this thread (no posted turn for the element handed on). The producer may
  // yield under a lock of its own and resume after releasing it; it must call
  // resume() with no lock held, never inside this stream's demand handler, and
  // be ready for the consumer to run (up to its next wait) before resume()
  // returns. The element is the consumer's from the yield on: elements yielded
  // later queue behind it, whenever it is resumed.
  YieldResult<T> yield(T element, StreamHandOff<T>& handOff) const {
    if (!producer_) return YieldTerminated{};
    // A hand-off still holding a resumption takes no other: a plain yield.
    if (handOff.state_) return producer_->state->yield(std::move(element));
    bool handedOff = false;
    YieldResult<T> result = producer_->state->yield(std::move(element), &handedOff);
    if (handedOff) {
      handOff.executor_ = producer_->state->keepHanded(producer_->state);
      handOff.state_ = producer_->state.get();
    }
    return result;
  }

  // Ends the stream after its buffered elements; runs the termination handler
  // with `finished` unless the stream had already terminated. Idempotent.
  void finish() const {
    if (producer_) producer_->state->finish();
  }

  void setOnTermination(std::function<void(StreamTermination)> handler) const {
    if (producer_) producer_->state->setOnTermination(std::move(handler));
  }

  // Replaces the demand handler (see above); it is kept until the stream goes.
  void setOnDemand(std::function<void()> handler) const {
    if (producer_) producer_->state->setOnDemand(std::move(handler));
  }

  // Elements yielded and not yet taken by the consumer (0 without a stream),
  // for producers that watch a backlog.
  std::size_t buffered() const { return producer_ ? producer_->state->buffered() : 0; }

 private:
  std::shared_ptr<detail::StreamProducer<T>> producer_;
};

template <class T>
std::pair<AsyncStream<T>, StreamContinuation<T>> makeAsyncStream(
    StreamBuffering buffering = StreamBuffering::unbounded()) {
  auto state = std::make_shared<detail::StreamState<T>>(buffering);
  auto producer = std::make_shared<detail::StreamProducer<T>>(state);
  return {AsyncStream<T>(std::move(state)), StreamContinuation<T>(std::move(producer))};
}

}  // namespace varn::support
