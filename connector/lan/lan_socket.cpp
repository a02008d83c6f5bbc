/*
 * Two in-memory sockets joined back to back: what one end sends is yielded into the stream the
 * other end holds, and both share one closed flag, so closing either end closes the pair.
 */
#include "connector/lan/lan_socket.h"

#include "support/error.h"

namespace varn::connector {

InMemoryLanSocket::InMemoryLanSocket(support::AsyncStream<support::Bytes> incoming,
                                     support::StreamContinuation<support::Bytes> receive,
                                     support::StreamContinuation<support::Bytes> peer,
                                     std::shared_ptr<Closed> closed)
    : incoming_(std::move(incoming)), receive_(std::move(receive)), peer_(std::move(peer)), closed_(std::move(closed)) {}

support::Task<void> InMemoryLanSocket::send(support::Bytes message) {
  return sendKept(shared_from_this(), std::move(message));
}

// Takes the socket as a parameter so that the coroutine frame owns it: the task stays valid if the
// caller drops its last pointer before the task ends.
support::Task<void> InMemoryLanSocket::sendKept(std::shared_ptr<InMemoryLanSocket> self, support::Bytes message) {
  {
    std::lock_guard lock(self->closed_->mutex);
    if (self->closed_->closed) support::raise(LanSocketError::closed);
  }
  self->peer_.yield(std::move(message));
  co_return;
}

void InMemoryLanSocket::closeNow() {
  {
    std::lock_guard lock(closed_->mutex);
    // A repeated close, from this end or the other, stops here, so each stream is finished once.
    if (closed_->closed) return;
    closed_->closed = true;
  }
  receive_.finish();
  peer_.finish();
}

support::Task<void> InMemoryLanSocket::close() {
  closeNow();
  co_return;
}

namespace LanSocketPair {

std::pair<std::shared_ptr<InMemoryLanSocket>, std::shared_ptr<InMemoryLanSocket>> make() {
  auto [streamA, producerA] = support::makeAsyncStream<support::Bytes>();
  auto [streamB, producerB] = support::makeAsyncStream<support::Bytes>();
  auto closed = std::make_shared<InMemoryLanSocket::Closed>();
  // The producers are crossed: a message sent on `first` goes through `producerB` and comes out of
  // `streamB`, which `second` holds.
  auto first = std::make_shared<InMemoryLanSocket>(std::move(streamA), producerA, producerB, closed);
  auto second = std::make_shared<InMemoryLanSocket>(std::move(streamB), producerB, producerA, closed);
  return {std::move(first), std::move(second)};
}

}  // namespace LanSocketPair

}  // namespace varn::connector
