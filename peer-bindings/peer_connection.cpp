/*
 * Forwards the traffic calls on an open connection, its subscriptions and its two-way streams to
 * the peer library. duplex and subscribe await a handle and wrap it in a new object, which then
 * makes its own calls through that handle. PeerConnection::close and PeerDuplex::cancel act during
 * the call itself; the others are coroutines that encode, await callMethod and decode. This code
 * keeps no stream state and sets no order between concurrent calls.
 */
#include "peer-bindings/peer_connection.h"

#include "peer-bindings/library_calls.h"
#include "peer-bindings/library_values.h"

namespace varn::peer_bindings {

using detail::callMethod;
namespace ffi = peer_transport::ffi;

// --- PeerConnection ---

void PeerConnection::close() { detail::callSyncMethod(*this, &varn_net_iroh_method_peer_connection_close); }

Task<std::shared_ptr<PeerDuplex>> PeerConnection::duplex(Bytes request, std::uint64_t timeoutMs) {
  const Bytes argument = ffi::encodeBytes(request);
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_connection_duplex, argument, timeoutMs);
  // The object is made after the handle has been decoded, so a failed opening throws and leaves
  // the caller nothing to close.
  co_return std::make_shared<PeerDuplex>(unsafeFromHandle, detail::readHandle(result));
}

Task<TransportReply> PeerConnection::request(Bytes request, std::uint64_t timeoutMs) {
  const Bytes argument = ffi::encodeBytes(request);
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_connection_request, argument, timeoutMs);
  co_return detail::readTransportReply(result);
}

Task<std::shared_ptr<PeerSubscription>> PeerConnection::subscribe(Bytes request, std::uint64_t timeoutMs) {
  const Bytes argument = ffi::encodeBytes(request);
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_connection_subscribe, argument, timeoutMs);
  co_return std::make_shared<PeerSubscription>(unsafeFromHandle, detail::readHandle(result));
}

Task<std::string> PeerConnection::waitClosed() {
  // Declares no error, but the library's runtime may still fail it with Endpoint.
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_connection_wait_closed);
  co_return detail::readString(result);
}

// --- PeerSubscription ---

Task<void> PeerSubscription::close() {
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_subscription_close);
  // An empty answer is checked too: leftover bytes raise incompleteData instead of being dropped.
  detail::readNothing(result);
}

Task<std::optional<SubscriptionFrame>> PeerSubscription::next() {
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_subscription_next);
  // No value means the subscription has ended; a failure arrives as an exception, so a reading
  // loop can tell the two apart.
  co_return detail::readOptionalFrame(result);
}

// --- PeerDuplex ---

void PeerDuplex::cancel() { detail::callSyncMethod(*this, &varn_net_iroh_method_peer_duplex_cancel); }

Task<void> PeerDuplex::close() {
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_duplex_close);
  detail::readNothing(result);
}

Task<void> PeerDuplex::finishSending() {
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_duplex_finish_sending);
  detail::readNothing(result);
}

Task<std::optional<Bytes>> PeerDuplex::next(std::uint64_t timeoutMs) {
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_duplex_next, timeoutMs);
  // A frame with an empty payload is a present value of 0 bytes, while the end of the stream is no
  // value. A reading loop must therefore test for the value, not for its size.
  co_return detail::readOptionalBytes(result);
}

Task<void> PeerDuplex::send(Bytes bytes, std::uint64_t timeoutMs) {
  // The size limit is applied by the library: 65,537 bytes are still encoded here and come back as
  // a Response failure.
  const Bytes argument = ffi::encodeBytes(bytes);
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_duplex_send, argument, timeoutMs);
  detail::readNothing(result);
}

}  // namespace varn::peer_bindings
