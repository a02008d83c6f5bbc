#include "peer-transport/peer_duplex.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "peer-transport/deadline_queue.h"
#include "peer-transport/peer_types.h"
#include "peer-transport/prefetcher.h"
#include "peer-transport/quic_connection.h"
#include "peer-transport/race.h"
#include "peer-transport/wire.h"
#include "support/clock.h"
#include "support/error.h"

namespace varn::peer_transport {

using support::Bytes;
using support::Task;

namespace {
constexpr std::uint64_t kLongestMilliseconds = 9'000'000'000'000ull;  // about 285 years
}  // namespace

support::Duration durationOfMilliseconds(std::uint64_t milliseconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(milliseconds, kLongestMilliseconds)));
}

// One incoming frame, or how the receiving side ended.
struct PeerDuplex::Item {
  enum class Kind { frame, end, failed, cut };
  Kind kind = Kind::failed;
  Bytes payload;
};

// One send or next under way: the duplex's closing, its deadline and its
// caller's cancellation each stop it, and the first of them names how it
// ended. The step runs as one task whose cancellation the guard holds, where
// racing it against a wait for the closing and one for the deadline took
// five tasks and two groups for every frame.
struct PeerDuplex::Guard {
  enum class End { closed, deadline, cancelled };

  // In the guard itself: every holder of the signal's slot (the step's
  // spawn) holds the guard, which a shared_ptr owns.
  boost::asio::cancellation_signal signal;
  std::optional<End> end;  // the first stop, once one came before the step ended
  bool ended = false;      // the step has ended

  // Marks the step's end when it goes.
  struct Finished {
    Guard& guard;
    ~Finished() { guard.ended = true; }
  };

  // On the strand.
  void stop(End why) {
    if (end || ended) return;
    end = why;
    signal.emit(boost::asio::cancellation_type::terminal);
  }
};

namespace {

using Item = std::shared_ptr<PeerDuplex::Item>;
using Guard = PeerDuplex::Guard;

// Forwards the cancellation of the awaiting task to a guard, posted onto the
// strand, while it lives.
class ForwardToGuard {
 public:
  ForwardToGuard(boost::asio::cancellation_state state, const std::shared_ptr<Guard>& guard,
                 const support::Executor& strand)
      : slot_(state.slot()) {
    if (!slot_.is_connected()) return;
    slot_.assign([guard, strand](boost::asio::cancellation_type) {
      boost::asio::post(strand, [guard] { guard->stop(Guard::End::cancelled); });
    });
  }
  ForwardToGuard(const ForwardToGuard&) = delete;
  ForwardToGuard& operator=(const ForwardToGuard&) = delete;
  ~ForwardToGuard() {
    if (slot_.is_connected()) slot_.clear();
  }

 private:
  boost::asio::cancellation_slot slot_;
};

// What a step that its guard stopped fails with: none when its caller
// cancelled it.
std::optional<support::Error> stoppedFailure(Guard::End end) {
  switch (end) {
    case Guard::End::closed:
      return support::Error(TransportError::Connection);
    case Guard::End::deadline:
      return support::Error(TransportError::Deadline);
    case Guard::End::cancelled:
      break;
  }
  return std::nullopt;
}

// Runs `step` on `strand` under `guard`, which `timeout` on `queue` stops
// too; the step is awaited to its end. The step's value, or its exception
// rethrown; no value when the guard was stopped before the step ended
// (whatever the step did after that), as when racing the three. The step
// marks its end on the guard itself (a Guard::Finished, its first local),
// where it happens, so that a stop arriving before its caller resumes
// changes nothing; a wrapping task to mark it would cost a frame a step.
template <class T>
Task<std::optional<RaceValue<T>>> underGuard(support::Executor strand, std::shared_ptr<Guard> guard,
                                             std::shared_ptr<DeadlineQueue> queue, support::Duration timeout,
                                             Task<T> step) {
  const boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  const ForwardToGuard forward(state, guard, strand);
  QueueTimer deadline(queue, [guard] { guard->stop(Guard::End::deadline); });
  deadline.arm(support::addSaturating(queue->now(), timeout));
  std::optional<RaceValue<T>> value;
  std::exception_ptr error;
  try {
    auto spawned = boost::asio::co_spawn(
        strand, std::move(step), boost::asio::bind_cancellation_slot(guard->signal.slot(), boost::asio::use_awaitable));
    if constexpr (std::is_void_v<T>) {
      co_await std::move(spawned);
      value.emplace();
    } else {
      value.emplace(co_await std::move(spawned));
    }
  } catch (...) {
    error = std::current_exception();
  }
  deadline.cancel();
  if (guard->end) co_return std::nullopt;
  if (error) std::rethrow_exception(error);
  co_return value;
}

}  // namespace

std::shared_ptr<PeerDuplex> PeerDuplex::make(std::shared_ptr<Stream> stream, support::Executor executor,
                                             std::shared_ptr<support::Clock> clock) {
  return std::shared_ptr<PeerDuplex>(new PeerDuplex(std::move(stream), std::move(executor), std::move(clock)));
}

PeerDuplex::PeerDuplex(std::shared_ptr<Stream> stream, support::Executor executor,
                       std::shared_ptr<support::Clock> clock)
    : executor_(std::move(executor)),
      clock_(std::move(clock)),
      deadlines_(stream->quic().connection()->deadlines()),
      sender_(stream),
      receiving_(stream) {
  stream->watchSendEnd();
  auto readFrame = [stream]() -> Task<std::shared_ptr<Item>> {
    auto item = std::make_shared<Item>();
    const StreamRead first = co_await stream->readSome(1);
    if (std::holds_alternative<StreamEnd>(first)) {
      item->kind = Item::Kind::end;
      co_return item;
    }
    if (std::holds_alternative<StreamError>(first)) {
      item->kind = Item::Kind::failed;
      co_return item;
    }
    item->kind = Item::Kind::cut;
    const ExactRead rest = co_await stream->readExact(kDuplexHeaderBytes - 1);
    if (!rest.complete) co_return item;
    const std::uint8_t header[kDuplexHeaderBytes] = {std::get<StreamData>(first).bytes[0], rest.bytes[0], rest.bytes[1],
                                                     rest.bytes[2]};
    const std::uint32_t length = duplexLength(header);
    if (length > kMaxDuplexPayloadBytes) co_return item;
    ExactRead payload = co_await stream->readExact(length);
    if (!payload.complete) co_return item;
    item->kind = Item::Kind::frame;
    item->payload = std::move(payload.bytes);
    co_return item;
  };
  receiver_ = std::make_unique<Prefetcher<std::shared_ptr<Item>>>(
      executor_, readFrame, [](const std::shared_ptr<Item>& item) { return item->kind != Item::Kind::frame; });
}

PeerDuplex::~PeerDuplex() = default;

void PeerDuplex::cancel() {
  closed_.set();
  // The steps under way end with the closing (their guards are the strand's).
  boost::asio::post(executor_, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    const auto guards = self->guards_;
    for (const auto& guard : guards) guard->stop(Guard::End::closed);
  });
}

std::shared_ptr<PeerDuplex::Guard> PeerDuplex::startStep() {
  auto guard = std::make_shared<Guard>();
  guards_.push_back(guard);
  return guard;
}

void PeerDuplex::endStep(const std::shared_ptr<Guard>& guard) { std::erase(guards_, guard); }

PeerDuplex::StepScope::~StepScope() { duplex.endStep(guard); }

namespace {
Task<void> refuseOversized() {
  support::raise(TransportError::Response, "a duplex frame is too large");
  co_return;
}
}  // namespace

// send and next hand back the hop's task, whose body hands back the step's:
// neither adds a coroutine frame of its own around them. Both still fail or
// start only once awaited.
Task<void> PeerDuplex::send(Bytes bytes, std::uint64_t timeoutMs) {
  if (bytes.size() > kMaxDuplexPayloadBytes) return refuseOversized();
  return onExecutor(executor_, [self = shared_from_this(), payload = std::move(bytes), timeoutMs]() mutable {
    return self->sendOnStrand(std::move(payload), timeoutMs);
  });
}

Task<void> PeerDuplex::sendOnStrand(Bytes payload, std::uint64_t timeoutMs) {
  auto self = shared_from_this();
  auto write = [self, payload = std::move(payload)](std::shared_ptr<Guard> marked) mutable -> Task<void> {
    const Guard::Finished finished{*marked};
    auto lock = self->senderLock_.tryLock();
    if (!lock) lock = co_await self->senderLock_.lock();
    auto stream = self->sender_;
    if (!stream) support::raise(TransportError::Connection, "the sending side is finished");
    bool written = false;
    try {
      // The length and the payload queue back to back, and the payload is
      // not copied into a frame of its own; the frame is whole once QUIC has
      // taken the payload.
      stream->quic().write(duplexHeader(payload.size()));
      const auto error = co_await stream->write(std::move(payload));
      written = true;
      if (error) support::raise(TransportError::Connection, "the frame was not written");
    } catch (...) {
      if (!written && self->sender_ == stream) {
        // Abandoned before QUIC took the whole frame: a cut frame must not
        // reach the peer.
        stream->reset(kDuplexCloseCode);
        self->sender_.reset();
      }
      throw;
    }
  };
  std::optional<support::Error> failure;
  bool cancelled = false;
  if (closed_.isSet()) {
    failure.emplace(TransportError::Connection);
  } else {
    const std::shared_ptr<Guard> guard = startStep();
    const StepScope scope{*this, guard};
    try {
      Task<void> step = write(guard);
      const support::Duration timeout = durationOfMilliseconds(timeoutMs);
      co_await underGuard<void>(executor_, guard, deadlines_, timeout, std::move(step));
      if (guard->end) {
        cancelled = *guard->end == Guard::End::cancelled;
        failure = stoppedFailure(*guard->end);
      }
    } catch (const support::Error& error) {
      failure = error;
    }
  }
  if (cancelled) support::throwCancellation();
  if (failure) {
    co_await closeOnStrand();
    throw *failure;
  }
}

Task<std::optional<Bytes>> PeerDuplex::next(std::uint64_t timeoutMs) {
  return onExecutor(executor_, [self = shared_from_this(), timeoutMs] { return self->nextOnStrand(timeoutMs); });
}

Task<std::optional<Bytes>> PeerDuplex::nextOnStrand(std::uint64_t timeoutMs) {
  auto self = shared_from_this();
  auto read = [self](std::shared_ptr<Guard> marked) -> Task<std::optional<Bytes>> {
    const Guard::Finished finished{*marked};
    auto lock = self->receiverLock_.tryLock();
    if (!lock) lock = co_await self->receiverLock_.lock();
    if (!self->receiving_) co_return std::nullopt;
    const std::shared_ptr<Item> item = co_await self->receiver_->next();
    switch (item->kind) {
      case Item::Kind::frame:
        co_return std::move(item->payload);  // a frame is handed out once; only the last item is kept
      case Item::Kind::end:
        self->receiving_.reset();  // every later next reads the end too
        co_return std::nullopt;
      case Item::Kind::failed:
        support::raise(TransportError::Connection, "the stream failed");
      case Item::Kind::cut:
        break;
    }
    support::raise(TransportError::Response, "a cut or oversized frame");
  };
  std::optional<support::Error> failure;
  std::optional<Bytes> frame;
  bool cancelled = false;
  if (closed_.isSet()) {
    failure.emplace(TransportError::Connection);
  } else {
    const std::shared_ptr<Guard> guard = startStep();
    const StepScope scope{*this, guard};
    try {
      Task<std::optional<Bytes>> step = read(guard);
      const support::Duration timeout = durationOfMilliseconds(timeoutMs);
      std::optional<std::optional<Bytes>> outcome =
          co_await underGuard<std::optional<Bytes>>(executor_, guard, deadlines_, timeout, std::move(step));
      if (guard->end) {
        cancelled = *guard->end == Guard::End::cancelled;
        failure = stoppedFailure(*guard->end);
      } else {
        frame = std::move(*outcome);
      }
    } catch (const support::Error& error) {
      failure = error;
    }
  }
  if (cancelled) support::throwCancellation();
  if (failure) {
    co_await closeOnStrand();
    throw *failure;
  }
  co_return frame;
}

Task<void> PeerDuplex::finishSending() {
  auto self = shared_from_this();
  auto onStrand = onExecutor(executor_, [self]() -> Task<void> {
    auto lock = co_await self->senderLock_.lock();
    auto stream = self->sender_;
    if (!stream) co_return;
    self->sender_.reset();
    const auto outcome = stream->sendOutcome();
    if (outcome && *outcome) {
      support::raise(TransportError::Connection,
                     "the stream refused the finish: " + std::string(support::rawValue((*outcome)->failure)));
    }
    stream->finish();
  });
  co_await std::move(onStrand);
}

Task<void> PeerDuplex::close() {
  auto self = shared_from_this();
  auto onStrand = onExecutor(executor_, [self]() -> Task<void> { co_await self->closeOnStrand(); });
  co_await std::move(onStrand);
}

Task<void> PeerDuplex::closeOnStrand() {
  cancel();
  auto sending = co_await senderLock_.lock();
  auto receiving = co_await receiverLock_.lock();
  if (auto stream = std::exchange(sender_, nullptr)) stream->reset(kDuplexCloseCode);
  if (auto stream = std::exchange(receiving_, nullptr)) {
    receiver_->stop();
    stream->stopSending(kDuplexCloseCode);
  }
}

}  // namespace varn::peer_transport
