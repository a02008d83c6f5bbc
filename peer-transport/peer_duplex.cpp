#include "peer-transport/peer_duplex.h"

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

namespace {

using Item = std::shared_ptr<PeerDuplex::Item>;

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

void PeerDuplex::cancel() { closed_.set(); }

Task<void> PeerDuplex::send(Bytes bytes, std::uint64_t timeoutMs) {
  if (bytes.size() > kMaxDuplexPayloadBytes) support::raise(TransportError::Response, "a duplex frame is too large");
  auto self = shared_from_this();
  auto onStrand = onExecutor(executor_, [self, frame = frameDuplex(bytes), timeoutMs]() mutable -> Task<void> {
    co_await self->sendOnStrand(std::move(frame), timeoutMs);
  });
  co_await std::move(onStrand);
}

Task<void> PeerDuplex::sendOnStrand(Bytes frame, std::uint64_t timeoutMs) {
  auto self = shared_from_this();
  auto write = [self, frame = std::move(frame)]() mutable -> Task<void> {
    auto lock = co_await self->senderLock_.lock();
    auto stream = self->sender_;
    if (!stream) support::raise(TransportError::Connection, "the sending side is finished");
    bool written = false;
    try {
      const auto error = co_await stream->write(std::move(frame));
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
  if (closed_.isSet()) {
    failure.emplace(TransportError::Connection);
  } else {
    try {
      auto winner = co_await race(closed_.waitSet(),
                                  withDeadline(*deadlines_, durationOfMilliseconds(timeoutMs), std::move(write)));
      if (winner.index() == 0) {
        failure.emplace(TransportError::Connection);
      } else if (!std::get<1>(winner)) {
        failure.emplace(TransportError::Deadline);
      }
    } catch (const support::Error& error) {
      failure = error;
    }
  }
  if (failure) {
    co_await closeOnStrand();
    throw *failure;
  }
}

Task<std::optional<Bytes>> PeerDuplex::next(std::uint64_t timeoutMs) {
  auto self = shared_from_this();
  auto onStrand = onExecutor(executor_, [self, timeoutMs]() -> Task<std::optional<Bytes>> {
    co_return co_await self->nextOnStrand(timeoutMs);
  });
  co_return co_await std::move(onStrand);
}

Task<std::optional<Bytes>> PeerDuplex::nextOnStrand(std::uint64_t timeoutMs) {
  auto self = shared_from_this();
  auto read = [self]() -> Task<std::optional<Bytes>> {
    auto lock = co_await self->receiverLock_.lock();
    if (!self->receiving_) co_return std::nullopt;
    const std::shared_ptr<Item> item = co_await self->receiver_->next();
    switch (item->kind) {
      case Item::Kind::frame:
        co_return item->payload;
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
  if (closed_.isSet()) {
    failure.emplace(TransportError::Connection);
  } else {
    try {
      auto winner =
          co_await race(closed_.waitSet(), withDeadline(*deadlines_, durationOfMilliseconds(timeoutMs), read));
      if (winner.index() == 0) {
        failure.emplace(TransportError::Connection);
      } else if (!std::get<1>(winner)) {
        failure.emplace(TransportError::Deadline);
      } else {
        frame = std::move(*std::get<1>(winner));
      }
    } catch (const support::Error& error) {
      failure = error;
    }
  }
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
