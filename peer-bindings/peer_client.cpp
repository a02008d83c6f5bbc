/*
 * Turns calls on a client into bytes for the peer library and its answers back into C++ values.
 * The coroutines encode their arguments, await the library and decode the result; relayReadiness
 * and the two identity functions do this synchronously through callSync. No connection state is
 * kept here: a client works through the handle that make obtained for it.
 */
#include "peer-bindings/peer_client.h"

#include "peer-bindings/library_calls.h"
#include "peer-bindings/library_values.h"

namespace varn::peer_bindings {

using detail::callMethod;
using detail::CallReference;
namespace ffi = peer_transport::ffi;

Task<std::shared_ptr<PeerClient>> PeerClient::make(Bytes secret, PeerAddress peer, PathMode mode) {
  const Bytes secretArgument = ffi::encodeBytes(secret);
  const Bytes peerArgument = detail::encodePeerAddress(peer);
  const Bytes modeArgument = detail::encodePathMode(mode);
  // The lambda captures the encoded arguments by reference, which holds because they live in this
  // coroutine's frame until the await below has ended. The library's buffers are made inside it,
  // so none exists before the call starts.
  std::function<std::uint64_t()> start = [&] {
    VarnNetIrohBuffer secretBuffer = detail::toLibrary(secretArgument);
    VarnNetIrohBuffer peerBuffer = detail::toLibrary(peerArgument);
    VarnNetIrohBuffer modeBuffer = detail::toLibrary(modeArgument);
    return varn_net_iroh_constructor_peer_client_new(secretBuffer, peerBuffer, modeBuffer);
  };
  // The client's handle comes from the awaited result bytes, not from the number that start
  // returns. If the call or readHandle throws, no PeerClient is made.
  const Bytes result = co_await detail::callAsync(true, start);
  co_return std::make_shared<PeerClient>(unsafeFromHandle, detail::readHandle(result));
}

Task<void> PeerClient::close() {
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_client_close);
  detail::readNothing(result);
}

Task<DialResult> PeerClient::connect(std::uint64_t timeoutMs) {
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_client_connect, timeoutMs);
  co_return readDialResult(result);
}

std::string PeerClient::relayReadiness() {
  CallReference self(*this);
  const Bytes result = detail::callSync(false, [&](VarnNetIrohCallStatus* status) {
    return varn_net_iroh_method_peer_client_relay_readiness(self.take(), status);
  });
  return detail::readString(result);
}

Task<TransportReply> PeerClient::request(Bytes request, std::uint64_t timeoutMs) {
  const Bytes argument = ffi::encodeBytes(request);
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_client_request, argument, timeoutMs);
  co_return detail::readTransportReply(result);
}

Task<RelayObservation> PeerClient::waitForRelayChange(std::optional<RelayObservation> previous) {
  // No previous observation is still an argument: it is encoded as an optional marked absent.
  const Bytes argument = detail::encodeOptionalRelayObservation(previous);
  const Bytes result = co_await callMethod(*this, &varn_net_iroh_method_peer_client_wait_for_relay_change, argument);
  co_return detail::readRelayObservation(result);
}

Bytes generateIdentity() {
  const Bytes result = detail::callSync(
      false, [](VarnNetIrohCallStatus* status) { return varn_net_iroh_func_generate_identity(status); });
  return detail::readBytes(result);
}

std::string endpointIdentity(support::ByteView secret) {
  const Bytes argument = ffi::encodeBytes(secret);
  // The flag is true here and in make, which can fail with a TransportError case; relayReadiness
  // and generateIdentity, for which the header lists no such failure, pass false.
  const Bytes result = detail::callSync(true, [&](VarnNetIrohCallStatus* status) {
    return varn_net_iroh_func_endpoint_identity(detail::toLibrary(argument), status);
  });
  return detail::readString(result);
}

}  // namespace varn::peer_bindings
