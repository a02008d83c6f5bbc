/*
 * Carries exchanges over one shared QUIC connection, each on a stream of its own, and reads a
 * subscription's replies. Subscribing and opening a duplex hop onto the connection's strand, open
 * a stream and write the framed request under one deadline, then hand the stream to the object
 * that reads it. A subscription pulls items through a prefetcher, with a lock letting one reader
 * at a time take from it. Closing a subscription first sets a flag that wakes the waiting reader,
 * then takes that same lock to let go of the stream.
 */
#include "peer-transport/peer_connection.h"

#include "peer-transport/prefetcher.h"
#include "peer-transport/race.h"
#include "peer-transport/relay_status.h"
#include "peer-transport/rpc.h"
#include "support/clock.h"
#include "support/error.h"

namespace varn::peer_transport {

using support::Bytes;
using support::Task;

namespace {

// Opens a stream and writes one framed request on it. A subscription's
// request ends the client's side of the stream; a duplex keeps it open.
Task<std::shared_ptr<Stream>> openWithRequest(std::shared_ptr<Connection> connection, Bytes frame, bool finish) {
  std::shared_ptr<Stream> stream;
  try {
    stream = co_await connection->open();
  } catch (const support::Error&) {
    // Callers see one kind of failure whatever the stream's opening threw as a support::Error;
    // other exceptions, such as a cancellation, pass through unchanged.
    support::raise(TransportError::Connection, "no stream");
  }
  const auto error = co_await stream->write(std::move(frame));
  if (error) support::raise(TransportError::Connection, "the request was not written");
  if (finish) stream->finish();
  co_return stream;
}

}  // namespace

PeerConnection::PeerConnection(std::shared_ptr<Connection> connection, std::shared_ptr<support::Clock> clock)
    : connection_(std::move(connection)), clock_(std::move(clock)) {}

// The exchange itself, without a coroutine of its own around it.
Task<TransportReply> PeerConnection::request(Bytes request, std::uint64_t timeoutMs) {
  // The 0 is the reply's connectionMs, as no dial took place for this request.
  return call(connection_, std::move(request), 0, *clock_, durationOfMilliseconds(timeoutMs));
}

Task<std::shared_ptr<PeerSubscription>> PeerConnection::subscribe(Bytes request, std::uint64_t timeoutMs) {
  // The strand's work holds its own references, so the PeerConnection may go away once the task is
  // under way.
  auto connection = connection_;
  auto clock = clock_;
  auto onStrand = onExecutor(
      connection->executor(),
      [connection, clock, request = std::move(request), timeoutMs]() mutable -> Task<std::shared_ptr<PeerSubscription>> {
        // Moves the request out, so it can run only once; its captures by reference hold because
        // this frame awaits it to the end.
        auto open = [&] {
          return openWithRequest(connection, frameWire(SubscriptionRequest{std::move(request)}), /*finish=*/true);
        };
        const std::shared_ptr<DeadlineQueue> deadlines = connection->quic().deadlines();
        // The limit covers the opening and the write together, not the replies. A huge timeoutMs
        // is held at 9,000,000,000,000 ms; a plain cast of the largest 64-bit value would give -1.
        auto stream = co_await withDeadline(*deadlines, durationOfMilliseconds(timeoutMs), open);
        if (!stream) support::raise(TransportError::Deadline);
        co_return std::make_shared<PeerSubscription>(std::move(*stream), connection->executor(), clock);
      });
  co_return co_await std::move(onStrand);
}

Task<std::shared_ptr<PeerDuplex>> PeerConnection::duplex(Bytes request, std::uint64_t timeoutMs) {
  // Checked before the hop to the strand, so no stream is opened for it; a request of exactly the
  // limit passes.
  if (request.size() > kMaxDuplexRequestBytes) support::raise(TransportError::Response, "a duplex request is too large");
  auto connection = connection_;
  auto clock = clock_;
  auto onStrand = onExecutor(
      connection->executor(),
      [connection, clock, request = std::move(request), timeoutMs]() mutable -> Task<std::shared_ptr<PeerDuplex>> {
        auto open = [&] {
          return openWithRequest(connection, frameWire(DuplexRequest{std::move(request)}), /*finish=*/false);
        };
        const std::shared_ptr<DeadlineQueue> deadlines = connection->quic().deadlines();
        auto stream = co_await withDeadline(*deadlines, durationOfMilliseconds(timeoutMs), open);
        if (!stream) support::raise(TransportError::Deadline);
        co_return PeerDuplex::make(std::move(*stream), connection->executor(), clock);
      });
  co_return co_await std::move(onStrand);
}

Task<std::string> PeerConnection::waitClosed() {
  auto connection = connection_;
  auto onStrand = onExecutor(connection->executor(), [connection]() -> Task<std::string> {
    co_return connectionCloseReason(co_await connection->waitClosed());
  });
  co_return co_await std::move(onStrand);
}

void PeerConnection::close() { connection_->closeSoon(0, std::string(kConnectionRetiredReason)); }

PeerSubscription::PeerSubscription(std::shared_ptr<Stream> stream, support::Executor executor,
                                   std::shared_ptr<support::Clock> clock)
    : executor_(std::move(executor)), clock_(std::move(clock)), stream_(stream) {
  // The read holds its own reference to the stream, so it stays valid after close() drops stream_.
  // Only end and broken count as last items: after an absent or oversized one, reading goes on.
  receiver_ = std::make_unique<Prefetcher<std::shared_ptr<ReplyItem>>>(
      executor_,
      [stream]() -> Task<std::shared_ptr<ReplyItem>> {
        co_return std::make_shared<ReplyItem>(co_await readReplyItem(*stream, true));
      },
      [](const std::shared_ptr<ReplyItem>& item) {
        return item->kind == ReplyItem::Kind::end || item->kind == ReplyItem::Kind::broken;
      });
}

PeerSubscription::~PeerSubscription() = default;

Task<std::optional<SubscriptionFrame>> PeerSubscription::next() {
  auto self = shared_from_this();
  auto onStrand = onExecutor(executor_, [self]() -> Task<std::optional<SubscriptionFrame>> {
    if (self->closed_.isSet()) co_return std::nullopt;
    auto receive = [self]() -> Task<std::optional<SubscriptionFrame>> {
      auto lock = co_await self->receiverLock_.lock();
      // A close() may have taken the lock first while this call waited for it.
      if (!self->stream_) co_return std::nullopt;
      // Taken once the lock is held, so readWaitUs leaves out the time spent queued behind another
      // next().
      const support::Instant start = self->clock_->monotonicNow();
      const std::shared_ptr<ReplyItem> item = co_await self->receiver_->next();
      switch (item->kind) {
        case ReplyItem::Kind::present: {
          SubscriptionFrame frame;
          frame.bytes = item->bytes;
          const auto waited = self->clock_->monotonicNow() - start;
          // A wait of 1.5 ms gives 1500. A negative difference is raised to 0, since as an
          // unsigned value it would become enormous.
          frame.readWaitUs = static_cast<std::uint64_t>(
              std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(waited).count()));
          frame.completedAtUnixMs = unixMilliseconds(*self->clock_);
          co_return frame;
        }
        case ReplyItem::Kind::end:
          co_return std::nullopt;
        case ReplyItem::Kind::absent:
          support::raise(TransportError::Remote);
        case ReplyItem::Kind::oversized:
          support::raise(TransportError::Response, "a reply over its limit");
        case ReplyItem::Kind::broken:
          break;
      }
      support::raise(TransportError::Connection, "the subscription's stream failed");
    };
    auto winner = co_await race(self->closed_.waitSet(), receive());
    // Index 0 is the closing, reported as a normal end; index 1 holds the outcome of receive,
    // itself empty when the server finished.
    if (winner.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(winner));
  });
  co_return co_await std::move(onStrand);
}

Task<void> PeerSubscription::close() {
  auto self = shared_from_this();
  // Set before the lock is asked for: a next() holding it may wait for a reply without limit, and
  // this flag is what ends that wait.
  closed_.set();
  auto onStrand = onExecutor(executor_, [self]() -> Task<void> {
    auto lock = co_await self->receiverLock_.lock();
    // An earlier close() already let go of the stream, so a repeated one does nothing.
    if (!self->stream_) co_return;
    self->receiver_->stop();
    self->stream_->stopSending(0);
    self->stream_.reset();
  });
  co_await std::move(onStrand);
}

}  // namespace varn::peer_transport
