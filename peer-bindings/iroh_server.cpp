/*
 * Stands between the peer library and the application's plain functions. `IrohServer::listen`
 * wraps the functions it is given in adapter objects and hands those to `PeerServer`; the library
 * then calls an adapter, which runs the application's function through `asRemoteFailure` so that a
 * failure leaves as Remote. Replies go back as `HandlerReply`, while write timings travel
 * separately, posted to the executor that `listen` was awaited on. The wrapper classes forward to
 * the library object they share and add no state of their own.
 */
#include "peer-bindings/iroh_server.h"

#include <boost/asio/post.hpp>

#include "support/error.h"
#include "support/task.h"

namespace varn::peer_bindings {

namespace {

// Runs `body`; any failure becomes Remote.
template <class F>
Task<void> asRemoteFailure(F body) {
  bool failed = false;
  try {
    // `body` lives in this coroutine's frame, but the lambdas passed in capture the caller's
    // locals by reference. That holds because each caller awaits this task at once and stays
    // suspended until it ends.
    co_await body();
  } catch (...) {
    // A cancelled handler too (the server's step limit, or its close): the
    // phone hears the absent reply of a failed call rather than a cut stream,
    // and the Remote error still ends the serving task.
    failed = true;
  }
  // Raised after the handler has been left, so the application's exception is already finished
  // with and is not attached to the new error.
  if (failed) support::raise(TransportError::Remote, "the application's function failed");
}

}  // namespace

// --- wrappers ---

Task<void> IrohSubscriptionOutput::send(Bytes bytes) { co_await output_->send(std::move(bytes)); }

Task<void> IrohDuplex::send(Bytes bytes, std::uint64_t timeoutMilliseconds) {
  co_await peer_->send(std::move(bytes), timeoutMilliseconds);
}

Task<std::optional<Bytes>> IrohDuplex::next(std::uint64_t timeoutMilliseconds) {
  co_return co_await peer_->next(timeoutMilliseconds);
}

Task<void> IrohDuplex::finishSending() { co_await peer_->finishSending(); }

Task<void> IrohDuplex::close() {
  try {
    co_await peer_->close();
  } catch (...) {
    // Cancellation is the one failure let through; swallowing it would let a cancelled task carry
    // on as if nothing had happened.
    if (support::isCancellation(std::current_exception())) throw;
    // A close never fails.
  }
}

void IrohDuplex::cancel() { peer_->cancel(); }

// --- the adapters ---

IrohResponseWrite responseWriteOf(const peer_transport::ResponseWriteTiming& timing) {
  // Filled by position, so the order must match the declaration of `IrohResponseWrite`. Four of
  // its members are `std::uint64_t`, and two of them swapped would still compile.
  return IrohResponseWrite{timing.attemptId, timing.startedAtUnixMs,  timing.elapsedMs,
                           timing.outcome,   timing.incomingAtUnixMs, timing.handshakeAtUnixMs};
}

IrohRequestAdapter::IrohRequestAdapter(IrohServer::RequestFunction receive, IrohServer::WriteTimingFunction reportWrite,
                                       support::Executor executor)
    : receive_(std::move(receive)), reportWrite_(std::move(reportWrite)), executor_(std::move(executor)) {}

Task<HandlerReply> IrohRequestAdapter::handle(std::string authenticatedPeer, Bytes request) {
  // `asRemoteFailure` takes a body without a value, so the reply comes out through this variable.
  std::optional<IrohServerReply> reply;
  const auto body = [&]() -> Task<void> {
    // Moves from the captured parameters, so the body can run only once.
    reply = co_await receive_(std::move(authenticatedPeer), std::move(request));
  };
  co_await asRemoteFailure(body);
  // From here `reply` holds a value: had the function failed, the line above would have thrown.
  HandlerReply out;
  out.bytes = std::move(reply->bytes);
  if (reply->attemptID) out.attemptId = reply->attemptID->text();
  out.peerGranted = reply->granted;
  co_return out;
}

void IrohRequestAdapter::responseWrite(const ResponseWriteTiming& timing) {
  // On a library thread: copy, post, return.
  if (!reportWrite_) return;
  // The closure owns a copy of the function and of the converted timing, so it depends neither on
  // this adapter nor on `timing` still existing when it runs.
  boost::asio::post(executor_, [report = reportWrite_, write = responseWriteOf(timing)] { report(write); });
}

Task<void> IrohSubscriptionAdapter::subscribe(std::string authenticatedPeer, Bytes request,
                                              std::shared_ptr<SubscriptionOutput> output) {
  // The only reference held here moves on to the application's function, which may keep the output
  // beyond its own return.
  auto wrapped = std::make_shared<IrohSubscriptionOutput>(std::move(output));
  const auto body = [&]() -> Task<void> {
    co_await receive_(std::move(authenticatedPeer), std::move(request), std::move(wrapped));
  };
  co_await asRemoteFailure(body);
}

Task<void> IrohDuplexAdapter::exchange(std::string authenticatedPeer, Bytes request,
                                       std::shared_ptr<PeerDuplex> stream) {
  auto wrapped = std::make_shared<IrohDuplex>(std::move(stream));
  const auto body = [&]() -> Task<void> {
    co_await receive_(std::move(authenticatedPeer), std::move(request), std::move(wrapped));
  };
  co_await asRemoteFailure(body);
}

// --- the server ---

Task<std::shared_ptr<IrohServer>> IrohServer::listen(Bytes secret, std::string relay,
                                                     std::optional<std::string> allowedPeer,
                                                     SubscriptionFunction subscribe, StreamFunction duplex,
                                                     WriteTimingFunction reportWrite, RequestFunction receive) {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<RequestHandler> handler =
      std::make_shared<IrohRequestAdapter>(std::move(receive), std::move(reportWrite), executor);
  std::shared_ptr<SubscriptionHandler> subscriptions;
  // Tested before wrapping, because an adapter around an empty function would look like a real
  // handler and fail on each call. `receive` gets no such test: left empty, it turns every request
  // into Remote.
  if (subscribe) subscriptions = std::make_shared<IrohSubscriptionAdapter>(std::move(subscribe));
  std::shared_ptr<DuplexHandler> duplexes;
  if (duplex) duplexes = std::make_shared<IrohDuplexAdapter>(std::move(duplex));
  auto server = co_await PeerServer::make(std::move(secret), std::move(relay), std::move(allowedPeer),
                                          std::move(handler), std::move(subscriptions), std::move(duplexes));
  co_return std::make_shared<IrohServer>(std::move(server));
}

Task<void> IrohServer::close() {
  try {
    co_await peer_->close();
  } catch (...) {
    // The same rule as in `IrohDuplex::close`: cancellation passes, other failures end here.
    if (support::isCancellation(std::current_exception())) throw;
    // A failed close leaves nothing to do.
  }
}

Task<void> IrohServer::disconnect(std::string peer) { co_await peer_->disconnectPeer(std::move(peer)); }

Task<std::vector<std::string>> IrohServer::localAddresses(std::uint64_t timeoutMilliseconds) {
  co_return co_await peer_->relayReady(timeoutMilliseconds);
}

Task<IrohRelayObservation> IrohServer::waitForRelayChange(std::optional<IrohRelayObservation> from) {
  co_return co_await peer_->waitForRelayChange(std::move(from));
}

}  // namespace varn::peer_bindings
