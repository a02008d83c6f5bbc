/*
 * Forwards calls on handlers that live in the library to the library's own functions. Arguments
 * are encoded into bytes first, turned into library buffers only when the call is made, and the
 * bytes that come back are decoded. `handle`, `subscribe` and `exchange` await `callMethod`, the
 * last two through `forwardWithObject`; `responseWrite` is a direct synchronous call.
 */
#include "peer-bindings/handlers.h"

#include "peer-bindings/library_calls.h"
#include "peer-bindings/library_values.h"
#include "peer-bindings/peer_connection.h"
#include "peer-bindings/peer_server.h"

namespace varn::peer_bindings {

using detail::CallReference;
namespace ffi = peer_transport::ffi;

support::Task<HandlerReply> RequestHandlerImpl::handle(std::string authenticatedPeer, support::Bytes request) {
  const support::Bytes peer = ffi::encodeString(authenticatedPeer);
  const support::Bytes body = ffi::encodeBytes(request);
  // Captures by reference: `peer` and `body` live in this coroutine's frame, which lasts across
  // the await below. The buffers are created inside the function, so none exist if the call is
  // never started.
  const std::function<std::uint64_t(CallReference&)> start = [&](CallReference& self) {
    VarnNetIrohBuffer peerBuffer = detail::toLibrary(peer);
    VarnNetIrohBuffer bodyBuffer = detail::toLibrary(body);
    return varn_net_iroh_method_request_handler_handle(self.take(), peerBuffer, bodyBuffer);
  };
  const support::Bytes result = co_await detail::callMethod(*this, start);
  co_return detail::readHandlerReply(result);
}

void RequestHandlerImpl::responseWrite(const ResponseWriteTiming& timing) {
  const support::Bytes argument = ffi::encodeResponseWriteTiming(timing);
  CallReference self(*this);
  detail::callSync(false, [&](VarnNetIrohCallStatus* status) {
    VarnNetIrohBuffer buffer = detail::toLibrary(argument);
    varn_net_iroh_method_request_handler_response_write(self.take(), buffer, status);
    // The library function returns nothing, but the callable given to `callSync` has to produce a
    // buffer, so it is an empty one.
    return VarnNetIrohBuffer{0, 0, nullptr};
  });
}

namespace {

// `subscribe` and `exchange` of a library handler: the peer, the request and
// a clone of the object handed over.
using ObjectMethod = std::uint64_t (*)(std::uint64_t self, VarnNetIrohBuffer peer, VarnNetIrohBuffer request,
                                       std::uint64_t object);

// `handler` and `object` are references, which a coroutine does not copy. Both must outlive the
// task: `subscribe` and `exchange` await it directly, with the `shared_ptr` to the object in their
// own frame.
support::Task<void> forwardWithObject(const LibraryObject& handler, ObjectMethod method, std::string authenticatedPeer,
                                      support::Bytes request, const LibraryObject& object) {
  const support::Bytes peer = ffi::encodeString(authenticatedPeer);
  const support::Bytes body = ffi::encodeBytes(request);
  // Made before the call starts and kept in the frame, so that `start` only has to take the handle
  // out while passing the arguments.
  CallReference handed(object);
  const std::function<std::uint64_t(CallReference&)> start = [&](CallReference& self) {
    VarnNetIrohBuffer peerBuffer = detail::toLibrary(peer);
    VarnNetIrohBuffer bodyBuffer = detail::toLibrary(body);
    return method(self.take(), peerBuffer, bodyBuffer, handed.take());
  };
  const support::Bytes result = co_await detail::callMethod(handler, start);
  // The methods return no value, so the result is only checked through `readNothing` and not
  // passed on.
  detail::readNothing(result);
}

}  // namespace

support::Task<void> SubscriptionHandlerImpl::subscribe(std::string authenticatedPeer, support::Bytes request,
                                                       std::shared_ptr<SubscriptionOutput> output) {
  co_await forwardWithObject(*this, &varn_net_iroh_method_subscription_handler_subscribe, std::move(authenticatedPeer),
                             std::move(request), *output);
}

support::Task<void> DuplexHandlerImpl::exchange(std::string authenticatedPeer, support::Bytes request,
                                                std::shared_ptr<PeerDuplex> stream) {
  co_await forwardWithObject(*this, &varn_net_iroh_method_duplex_handler_exchange, std::move(authenticatedPeer),
                             std::move(request), *stream);
}

}  // namespace varn::peer_bindings
