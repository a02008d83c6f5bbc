/*
 * Lets coroutines wait for what a QUIC connection reports through callbacks. The handlers set in
 * watch() and accept() notify one shared wakeup, and each woken task checks its own condition
 * again and sleeps on if it does not hold. open() has a wakeup per call instead, as its answer
 * concerns one caller.
 */
#include "peer-transport/connection.h"

#include <boost/asio/post.hpp>

#include "support/error.h"

namespace varn::peer_transport {

std::shared_ptr<Connection> Connection::make(std::shared_ptr<QuicConnection> quic, support::Executor executor) {
  std::shared_ptr<Connection> connection(new Connection(std::move(quic), std::move(executor)));
  // Not done in the constructor, where weak_from_this() is still empty because no shared_ptr owns
  // the object yet.
  connection->watch();
  return connection;
}

Connection::Connection(std::shared_ptr<QuicConnection> quic, support::Executor executor)
    : quic_(std::move(quic)), executor_(std::move(executor)), stableId_(quic_->stableId()) {}

Connection::~Connection() = default;

void Connection::watch() {
  // The layer's handlers are single slots: this object owns them and fans the
  // events out to every waiter.
  quic_->onEstablished([weak = weak_from_this()] {
    // Held weakly: this object owns quic_, so a strong capture would form a cycle.
    if (auto self = weak.lock()) self->wakeup_.notify();
  });
  quic_->onPathEvent([weak = weak_from_this()](const PathEvent& event) {
    auto self = weak.lock();
    if (!self) return;
    ++self->pathEvents_;
    self->lastPathEvent_ = event;
    self->wakeup_.notify();
  });
  quic_->onClosed([weak = weak_from_this()](const CloseInfo& info) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      self->closedSnapshot_ = info;
    }
    self->wakeup_.notify();
  });
}

std::optional<CloseInfo> Connection::closeInfoSnapshot() const {
  std::lock_guard lock(mutex_);
  return closedSnapshot_;
}

support::Task<bool> Connection::waitEstablished() {
  for (;;) {
    if (quic_->established()) co_return true;
    if (quic_->closeInfo()) co_return false;
    const std::uint64_t seen = wakeup_.version();
    co_await wakeup_.changed(seen);
  }
}

support::Task<CloseInfo> Connection::waitClosed() {
  for (;;) {
    if (auto info = quic_->closeInfo()) co_return *info;
    const std::uint64_t seen = wakeup_.version();
    co_await wakeup_.changed(seen);
  }
}

support::Task<void> Connection::waitPathEvent(std::uint64_t seen) {
  for (;;) {
    // A count keeps early events: with `seen` 2, a third validation that ended before this call
    // returns at once.
    if (pathEvents_ > seen || quic_->closeInfo()) co_return;
    const std::uint64_t version = wakeup_.version();
    co_await wakeup_.changed(version);
  }
}

support::Task<std::shared_ptr<Stream>> Connection::open() {
  struct Pending {
    Wakeup done;
    std::optional<OpenResult> result;
  };
  // Shared with the handler, which may run after a cancelled caller's frame is gone.
  auto pending = std::make_shared<Pending>();
  // Read before the request, so an answer that comes before the await still ends it.
  const std::uint64_t seen = pending->done.version();
  quic_->openStream([pending](OpenResult result) {
    pending->result = std::move(result);
    pending->done.notify();
  });
  co_await pending->done.changed(seen);
  if (auto* stream = std::get_if<std::shared_ptr<QuicStream>>(&*pending->result)) co_return Stream::make(*stream);
  support::raise(std::get<QuicError>(*pending->result));
}

support::Task<std::shared_ptr<Stream>> Connection::accept() {
  if (!accepting_) {
    accepting_ = true;
    quic_->onIncomingStream([weak = weak_from_this()](std::shared_ptr<QuicStream> stream) {
      auto self = weak.lock();
      if (!self) return;
      self->incoming_.push_back(std::move(stream));
      self->wakeup_.notify();
    });
  }
  for (;;) {
    // Checked before the end, so streams queued when the connection closed are still handed out.
    // When one stream wakes several acceptors, the first takes it and the others wait again.
    if (!incoming_.empty()) {
      auto stream = std::move(incoming_.front());
      incoming_.pop_front();
      co_return Stream::make(std::move(stream));
    }
    if (quic_->closeInfo()) co_return nullptr;
    const std::uint64_t seen = wakeup_.version();
    co_await wakeup_.changed(seen);
  }
}

void Connection::closeSoon(std::uint64_t code, std::string reason) {
  // Captures quic_ rather than this object, so the close keeps its code even if the Connection
  // goes first.
  boost::asio::post(executor_, [quic = quic_, code, reason = std::move(reason)] { quic->close(code, reason); });
}

}  // namespace varn::peer_transport
