/*
 * Starts the listening endpoint and carries its calls, and those of a subscription's sending end,
 * to the peer library. make encodes the plain arguments and hands the handler objects over as
 * handles, together with the executor their calls will run on. After that the methods only encode,
 * await callMethod and decode, while incoming work reaches the application through the handlers.
 */
#include "peer-bindings/peer_server.h"

#include "peer-bindings/contract.h"
#include "peer-bindings/handler_registry.h"
#include "peer-bindings/library_calls.h"
#include "peer-bindings/library_values.h"
#include "support/task_strand.h"

namespace varn::peer_bindings {

using detail::callMethod;
namespace ffi = peer_transport::ffi;

namespace {

// Handler calls run on the inner executor of an actor's strand, not on the
// strand itself, so that they never wait for one another.
support::Executor callbackExecutor(const support::Executor& executor) {
  // An executor that is not a strand is used as it is. Off the strand, a handler call may run
  // alongside the actor's own code, so state that both touch needs its own guard.
  return support::strandBase(executor).value_or(executor);
}

// A null handler registers nothing and gives no handle, which make passes on as an absent
// optional.
std::optional<std::uint64_t> handedOver(const auto& handler, const support::Executor& executor) {
  if (!handler) return std::nullopt;
  return detail::handOver(handler, executor);
}

}  // namespace

Task<std::shared_ptr<PeerServer>> PeerServer::make(Bytes secret, std::string relay,
                                                   std::optional<std::string> allowedPeer,
                                                   std::shared_ptr<RequestHandler> handler,
                                                   std::shared_ptr<SubscriptionHandler> subscriptions,
                                                   std::shared_ptr<DuplexHandler> duplexes) {
  // Comes before anything is handed over, so if it throws, no handler has been registered.
  ensureReady();
  // Must be read here: start is a plain function and cannot await the coroutine's executor.
  const support::Executor executor = callbackExecutor(co_await boost::asio::this_coro::executor);
  const Bytes secretArgument = ffi::encodeBytes(secret);
  const Bytes relayArgument = ffi::encodeString(relay);
  const Bytes allowedArgument = detail::encodeOptionalString(allowedPeer);
  // The handlers are handed over inside start, next to the constructor call that takes their
  // handles, so a failure while encoding the arguments above leaves none registered. Running start
  // twice would hand them over twice.
  std::function<std::uint64_t()> start = [&] {
    VarnNetIrohBuffer secretBuffer = detail::toLibrary(secretArgument);
    VarnNetIrohBuffer relayBuffer = detail::toLibrary(relayArgument);
    VarnNetIrohBuffer allowedBuffer = detail::toLibrary(allowedArgument);
    VarnNetIrohBuffer subscriptionsBuffer =
        detail::toLibrary(detail::encodeOptionalHandle(handedOver(subscriptions, executor)));
    VarnNetIrohBuffer duplexesBuffer = detail::toLibrary(detail::encodeOptionalHandle(handedOver(duplexes, executor)));
    // The request handler travels as a bare handle with no form for absence, so unlike the other
    // two it must not be null.
    const std::uint64_t handlerHandle = detail::handOver(handler, executor);
    return varn_net_iroh_constructor_peer_server_new(secretBuffer, relayBuffer, allowedBuffer, handlerHandle,
                                                     subscriptionsBuffer, duplexesBuffer);
  };
  const Bytes result = co_await detail::callAsync(true, start);
  co_return std::make_shared<PeerServer>(unsafeFromHandle, detail::readHandle(result));
}

Task<void> PeerServer::close() {
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_server_close);
  detail::readNothing(result);
}

Task<void> PeerServer::disconnectPeer(std::string endpointId) {
  const Bytes argument = ffi::encodeString(endpointId);
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_server_disconnect_peer, argument);
  detail::readNothing(result);
}

Task<std::vector<std::string>> PeerServer::relayReady(std::uint64_t timeoutMs) {
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_server_relay_ready, timeoutMs);
  co_return detail::readStrings(result);
}

Task<RelayObservation> PeerServer::waitForRelayChange(std::optional<RelayObservation> previous) {
  // To follow the relay, pass the returned observation into the next call: a difference that arose
  // between the two calls is then still reported.
  const Bytes argument = detail::encodeOptionalRelayObservation(previous);
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_server_wait_for_relay_change, argument);
  co_return detail::readRelayObservation(result);
}

Task<void> SubscriptionOutput::send(Bytes bytes) {
  // There is no queue here. Where the order of frames matters, await one send before starting the
  // next.
  const Bytes argument = ffi::encodeBytes(bytes);
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_subscription_output_send, argument);
  detail::readNothing(result);
}

}  // namespace varn::peer_bindings
