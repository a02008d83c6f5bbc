// The exported entry points of the library (varn_net_iroh.h): buffers,
// futures, identities, references, and the operations of every object.
// Each entry decodes its arguments on the calling thread (a bad one fails the
// call with the unexpected-error status naming it), then runs the operation
// on the runtime, or on the calling thread for the synchronous ones.

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "peer-transport/ffi_calls.h"
#include "peer-transport/peer_client.h"
#include "peer-transport/peer_server.h"
#include "peer-transport/relay_url.h"
#include "peer-transport/runtime.h"
#include "support/clock.h"
#include "support/error.h"

using namespace varn::peer_transport;
using namespace varn::peer_transport::ffi;
using varn::support::Task;

namespace {

// Runs a synchronous entry: its value as a buffer, its failures as statuses.
template <class F>
VarnNetIrohBuffer synchronous(VarnNetIrohCallStatus* status, F body) {
  // Exceptions must not travel through the C interface into the host, so the body runs inside this
  // try and its failures are turned into a status here.
  try {
    // The value is computed before the status is touched, so a body that throws is never reported
    // as a success. If the conversion to a buffer throws afterwards, the handlers below overwrite
    // the success again.
    const Bytes value = body();
    setSuccess(status);
    return toBuffer(value);
  } catch (const varn::support::Error& error) {
    // An error that carries a TransportError is one the contract declares, so the host receives it
    // as that typed error. Others reach the host only as the text of an unexpected error.
    if (const auto declared = error.as<TransportError>()) {
      setError(status, *declared);
    } else {
      setUnexpected(status, error.what());
    }
  } catch (const std::exception& error) {
    setUnexpected(status, error.what());
  }
  // Reached only after a failure. A zero buffer can also belong to a success, as when zero bytes
  // are allocated, so the host has to read the status and not the buffer.
  return VarnNetIrohBuffer{0, 0, nullptr};
}

// Reuses the error handling of synchronous() for operations without a result: the body is wrapped
// so that it yields empty Bytes, and the returned buffer is ignored.
template <class F>
void synchronousVoid(VarnNetIrohCallStatus* status, F body) {
  synchronous(status, [&] {
    body();
    return Bytes{};
  });
}

// One more reference, or 0 with an unexpected-error status.
std::uint64_t cloneHandle(std::uint64_t handle, ObjectKind kind, VarnNetIrohCallStatus* status) {
  // The table reports failure as 0, so 0 can never serve as a valid handle. The kind goes along
  // with the number because the number alone does not say which type it stands for.
  const std::uint64_t copy = Handles::instance().clone(handle, kind);
  if (copy == 0) {
    setUnexpected(status, "no such object");
  } else {
    setSuccess(status);
  }
  return copy;
}

void freeHandle(std::uint64_t handle, ObjectKind kind, VarnNetIrohCallStatus* status) {
  // A handle the table does not accept becomes an error status, so the host learns that its
  // release had no effect.
  if (Handles::instance().release(handle, kind)) {
    setSuccess(status);
  } else {
    setUnexpected(status, "no such object");
  }
}

// Storing the object as shared_ptr<void> erases its type but keeps the right deleter. From then on
// the kind is the only record of the real type, so it must match the type that self<T>() or
// take<T>() later asks for with that kind.
std::uint64_t addObject(ObjectKind kind, std::shared_ptr<void> object) {
  return Handles::instance().add(kind, std::move(object));
}

Runtime& runtime() {
  Runtime* runtime = Runtime::get();
  // The two constructor tasks call this from inside the coroutine, so a missing runtime reaches
  // the host as a declared Endpoint error of the call.
  if (runtime == nullptr) varn::support::raise(TransportError::Endpoint, "no runtime");
  return *runtime;
}

// The handler a server is given: a host object (odd handle) through its
// proxy, or one of the library's own (even handle).
std::shared_ptr<RequestHandler> requestHandlerOf(std::uint64_t handle) {
  // The lowest bit decides who owns the object: handle 6 is even and is looked up in the library's
  // table, handle 7 is odd and gets a proxy that calls back into the host. Handles from both sides
  // can therefore share one parameter.
  if ((handle & 1) == 0) {
    auto own = Handles::instance().take<RequestHandler>(handle, ObjectKind::requestHandler);
    if (!own) throw BadArgument("handler", "no such handler");
    return own;
  }
  auto proxy = foreignRequestHandler(handle);
  // The matching callback table has to be registered before a server is built with a host handler,
  // otherwise the constructor call fails here.
  if (!proxy) throw BadArgument("handler", "no RequestHandler table is registered");
  return proxy;
}

std::shared_ptr<SubscriptionHandler> subscriptionHandlerOf(std::optional<std::uint64_t> handle) {
  // Leaving the handler out is allowed and gives a null pointer, so code using the server's
  // arguments has to expect one. The required request handler has no such case.
  if (!handle) return nullptr;
  if ((*handle & 1) == 0) {
    auto own = Handles::instance().take<SubscriptionHandler>(*handle, ObjectKind::subscriptionHandler);
    if (!own) throw BadArgument("subscriptions", "no such handler");
    return own;
  }
  auto proxy = foreignSubscriptionHandler(*handle);
  if (!proxy) throw BadArgument("subscriptions", "no SubscriptionHandler table is registered");
  return proxy;
}

std::shared_ptr<DuplexHandler> duplexHandlerOf(std::optional<std::uint64_t> handle) {
  // As with subscriptions, an absent handle means no handler and is not an error; a handle that is
  // present but cannot be resolved is one.
  if (!handle) return nullptr;
  if ((*handle & 1) == 0) {
    auto own = Handles::instance().take<DuplexHandler>(*handle, ObjectKind::duplexHandler);
    if (!own) throw BadArgument("duplexes", "no such handler");
    return own;
  }
  auto proxy = foreignDuplexHandler(*handle);
  if (!proxy) throw BadArgument("duplexes", "no DuplexHandler table is registered");
  return proxy;
}

// Each asynchronous call finishes with Bytes, so operations without a result return this empty
// value.
Bytes nothing() { return {}; }

// The bodies of the asynchronous entries, each a task on the runtime.

Task<Bytes> run_constructor_peer_client_new(Bytes key, PeerAddress address, PathMode pathMode) {
  // The parameters of these coroutines are taken by value so that they live in the coroutine
  // frame. The entry that started the call has usually returned long before the task resumes, and
  // a reference into it would dangle.
  auto endpoints = runtime().clientEndpoints();
  auto client = co_await PeerClient::make(endpoints, std::move(key), std::move(address), pathMode);
  // The client enters the handle table only after make() has finished, so a failed construction
  // leaves no handle that the host would have to free.
  co_return encodeHandle(addObject(ObjectKind::peerClient, std::move(client)));
}

Task<Bytes> run_method_peer_client_close(std::shared_ptr<PeerClient> client) {
  // The shared pointer in the frame keeps the client alive while the task is suspended, even if
  // the host frees its handle in the meantime. The other method tasks hold their objects the same
  // way.
  co_await client->close();
  co_return nothing();
}

Task<Bytes> run_method_peer_client_connect(std::shared_ptr<PeerClient> client, std::uint64_t timeoutMs,
                                           varn::support::Instant calledAt) {
  DialResult result = co_await client->connect(timeoutMs, calledAt);
  // Stays 0, which is no valid handle, when the dial ended in anything but a connection. A dial
  // without a connection can thus be a normal result, and the host must look at the outcome before
  // it uses the handle.
  std::uint64_t connection = 0;
  if (auto* connected = std::get_if<DialConnected>(&result.outcome)) {
    // The pointer is copied and not moved out, because the result is still read by
    // encodeDialResult below.
    connection = addObject(ObjectKind::peerConnection, connected->connection);
  }
  co_return encodeDialResult(result, connection);
}

Task<Bytes> run_method_peer_client_request(std::shared_ptr<PeerClient> client, Bytes bytes, std::uint64_t timeoutMs) {
  // The frame owns its own copy of the request, so it can be moved on without affecting the
  // caller.
  auto pending = client->request(std::move(bytes), timeoutMs);
  co_return encodeTransportReply(co_await std::move(pending));
}

Task<Bytes> run_method_peer_client_wait_for_relay_change(std::shared_ptr<PeerClient> client,
                                                         std::optional<RelayObservation> before) {
  // An absent earlier observation is passed on as an empty optional; this layer gives it no
  // meaning of its own.
  co_return encodeRelayObservation(co_await client->waitForRelayChange(std::move(before)));
}

Task<Bytes> run_method_peer_connection_duplex(std::shared_ptr<PeerConnection> connection, Bytes bytes,
                                              std::uint64_t timeoutMs) {
  auto duplex = co_await connection->duplex(std::move(bytes), timeoutMs);
  // The host receives the new stream as an encoded handle inside the result buffer. It is
  // registered only once the exchange has been opened, so a timeout or refusal creates no entry.
  co_return encodeHandle(addObject(ObjectKind::peerDuplex, std::move(duplex)));
}

Task<Bytes> run_method_peer_connection_request(std::shared_ptr<PeerConnection> connection, Bytes bytes,
                                               std::uint64_t timeoutMs) {
  auto pending = connection->request(std::move(bytes), timeoutMs);
  co_return encodeTransportReply(co_await std::move(pending));
}

Task<Bytes> run_method_peer_connection_subscribe(std::shared_ptr<PeerConnection> connection, Bytes bytes,
                                                 std::uint64_t timeoutMs) {
  auto subscription = co_await connection->subscribe(std::move(bytes), timeoutMs);
  co_return encodeHandle(addObject(ObjectKind::peerSubscription, std::move(subscription)));
}

Task<Bytes> run_method_peer_connection_wait_closed(std::shared_ptr<PeerConnection> connection) {
  // The contract declares no error for this operation: the end of the connection is its ordinary
  // result, delivered as text.
  co_return encodeString(co_await connection->waitClosed());
}

Task<Bytes> run_constructor_peer_server_new(PeerServerArguments arguments) {
  // Runs inside the task and not in the exported entry, so that failures to start come out when
  // the future is completed.
  auto pending = PeerServer::start(runtime().context(), std::move(arguments), processArguments());
  auto server = co_await std::move(pending);
  // As with the client, the server gets its handle only after it has started successfully.
  co_return encodeHandle(addObject(ObjectKind::peerServer, std::move(server)));
}

Task<Bytes> run_method_peer_server_close(std::shared_ptr<PeerServer> server) {
  co_await server->close();
  co_return nothing();
}

Task<Bytes> run_method_peer_server_disconnect_peer(std::shared_ptr<PeerServer> server, std::string id) {
  co_await server->disconnectPeer(std::move(id));
  co_return nothing();
}

Task<Bytes> run_method_peer_server_relay_ready(std::shared_ptr<PeerServer> server, std::uint64_t timeoutMs) {
  // The result is a list of strings, so the host must decode a sequence here and not a single
  // string.
  co_return encodeStrings(co_await server->relayReady(timeoutMs));
}

Task<Bytes> run_method_peer_server_wait_for_relay_change(std::shared_ptr<PeerServer> server,
                                                         std::optional<RelayObservation> before) {
  co_return encodeRelayObservation(co_await server->waitForRelayChange(std::move(before)));
}

Task<Bytes> run_method_peer_subscription_close(std::shared_ptr<PeerSubscription> subscription) {
  co_await subscription->close();
  co_return nothing();
}

Task<Bytes> run_method_peer_subscription_next(std::shared_ptr<PeerSubscription> subscription) {
  // The frame is optional in the contract, so the absence of one is a regular result and not an
  // error.
  co_return encodeOptionalFrame(co_await subscription->next());
}

Task<Bytes> run_method_subscription_output_send(std::shared_ptr<SubscriptionOutput> output, Bytes payload) {
  co_await output->send(std::move(payload));
  co_return nothing();
}

Task<Bytes> run_method_peer_duplex_close(std::shared_ptr<PeerDuplex> duplex) {
  co_await duplex->close();
  co_return nothing();
}

Task<Bytes> run_method_peer_duplex_finish_sending(std::shared_ptr<PeerDuplex> duplex) {
  co_await duplex->finishSending();
  co_return nothing();
}

Task<Bytes> run_method_peer_duplex_next(std::shared_ptr<PeerDuplex> duplex, std::uint64_t timeoutMs) {
  // The optional keeps "no message" apart from a message of length zero, which plain Bytes could
  // not do.
  co_return encodeOptionalBytes(co_await duplex->next(timeoutMs));
}

Task<Bytes> run_method_peer_duplex_send(std::shared_ptr<PeerDuplex> duplex, Bytes payload, std::uint64_t timeoutMs) {
  co_await duplex->send(std::move(payload), timeoutMs);
  co_return nothing();
}

Task<Bytes> run_method_request_handler_handle(std::shared_ptr<RequestHandler> handler, std::string peer, Bytes bytes) {
  // The task calls through the RequestHandler interface, the same one a server uses for a host's
  // handler.
  auto pending = handler->handle(std::move(peer), std::move(bytes));
  co_return encodeHandlerReply(co_await std::move(pending));
}

Task<Bytes> run_method_subscription_handler_subscribe(std::shared_ptr<SubscriptionHandler> handler, std::string peer,
                                                      Bytes bytes, std::shared_ptr<SubscriptionOutput> sink) {
  // The output is moved on to the handler, so this frame does not hold an extra reference to it
  // while the subscription runs.
  co_await handler->subscribe(std::move(peer), std::move(bytes), std::move(sink));
  co_return nothing();
}

Task<Bytes> run_method_duplex_handler_exchange(std::shared_ptr<DuplexHandler> handler, std::string peer, Bytes bytes,
                                               std::shared_ptr<PeerDuplex> duplex) {
  // The stream's reference likewise passes to the handler for the time of the exchange.
  co_await handler->exchange(std::move(peer), std::move(bytes), std::move(duplex));
  co_return nothing();
}

}  // namespace

extern "C" {

// ---- buffers ----

VarnNetIrohBuffer varn_net_iroh_buffer_alloc(uint64_t size, VarnNetIrohCallStatus* status) {
  // Starts as the empty buffer, which is also the successful answer to a size of 0: no memory is
  // allocated and the data pointer stays null.
  VarnNetIrohBuffer buffer{0, 0, nullptr};
  if (size > 0) {
    // The memory has to come from the C allocator because the reserve entry grows buffers with
    // realloc, which must not be given memory from new. calloc also clears it, so the host never
    // sees old contents.
    buffer.data = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (buffer.data == nullptr) {
      setUnexpected(status, "out of memory");
      return buffer;
    }
    // Set only after the allocation worked, so a failed call never claims a capacity it does not
    // have. The length stays 0 until the host has written something.
    buffer.capacity = size;
  }
  setSuccess(status);
  return buffer;
}

VarnNetIrohBuffer varn_net_iroh_buffer_from_bytes(const uint8_t* data, uint64_t len, VarnNetIrohCallStatus* status) {
  // Copies the host's bytes, so the host keeps its own memory and may release it after the call.
  // With a null pointer and a length of 0 the range is simply empty.
  return synchronous(status, [&] { return Bytes(data, data + len); });
}

VarnNetIrohBuffer varn_net_iroh_buffer_reserve(VarnNetIrohBuffer buffer, uint64_t additional,
                                               VarnNetIrohCallStatus* status) {
  // The free room is capacity minus length, which requires that the length never exceeds the
  // capacity. With capacity 16 and length 10 there are 6 bytes free: a request for 4 returns the
  // buffer unchanged, a request for 8 grows it to 18.
  if (buffer.capacity - buffer.len >= additional) {
    setSuccess(status);
    return buffer;
  }
  // Grows to exactly what was asked for, with no spare room, so a host that adds many small pieces
  // does better to reserve them at once.
  const uint64_t capacity = buffer.len + additional;
  auto* grown = static_cast<std::uint8_t*>(std::realloc(buffer.data, capacity));
  // A failed realloc leaves the old block valid, so the unchanged buffer is handed back and the
  // host still owns it.
  if (grown == nullptr) {
    setUnexpected(status, "out of memory");
    return buffer;
  }
  // The block may have moved. The buffer was passed by value, so the host's earlier copy can now
  // point at released memory, and only the returned one may be used.
  buffer.data = grown;
  buffer.capacity = capacity;
  setSuccess(status);
  return buffer;
}

void varn_net_iroh_buffer_free(VarnNetIrohBuffer buffer, VarnNetIrohCallStatus* status) {
  // The struct arrives by value, so the host's copy still holds the old pointer and must not be
  // used or freed again.
  freeBuffer(buffer);
  setSuccess(status);
}

// ---- futures ----

void varn_net_iroh_future_poll(uint64_t future, VarnNetIrohFutureContinuation continuation, uint64_t data) {
  auto pending = futureOf(future);
  if (!pending) {
    // The continuation runs on the calling thread, before this function returns, so the host must
    // not hold a lock here that its continuation needs. Leaving it uncalled would make the host
    // wait forever.
    continuation(data, VARN_NET_IROH_POLL_READY);  // completing it reports the unknown call
    return;
  }
  pollFuture(pending, continuation, data);
}

void varn_net_iroh_future_cancel(uint64_t future) {
  // There is no status to report through, so an unknown future is ignored. Cancelling does not
  // take the future out of the table; the host still has to free it.
  if (auto pending = futureOf(future)) cancelFuture(pending);
}

VarnNetIrohBuffer varn_net_iroh_future_complete(uint64_t future, VarnNetIrohCallStatus* status) {
  // Only looks the future up and does not remove it, so completing a call does not replace freeing
  // it.
  auto pending = futureOf(future);
  if (!pending) {
    setUnexpected(status, "no such call");
    return VarnNetIrohBuffer{0, 0, nullptr};
  }
  // completeFuture writes the status itself, for success as well as for failure; here its bytes
  // are only turned into a buffer.
  return toBuffer(completeFuture(pending, status));
}

void varn_net_iroh_future_free(uint64_t future) {
  // The future is taken out of the table before it is abandoned, so later lookups no longer find
  // it. A number that is not in the table is ignored.
  if (auto pending = removeFuture(future)) abandonFuture(pending);
}

// ---- identities ----

VarnNetIrohBuffer varn_net_iroh_func_generate_identity(VarnNetIrohCallStatus* status) {
  return synchronous(status, [] {
    // The library does not store the key. The host receives its bytes and passes them back as the
    // secret when it builds a client or server.
    const SecretKey key = SecretKey::generate();
    return encodeBytes(key.bytes());
  });
}

VarnNetIrohBuffer varn_net_iroh_func_endpoint_identity(VarnNetIrohBuffer secret, VarnNetIrohCallStatus* status) {
  // Taken out of the buffer before the guarded part, so that this copy is still reachable for
  // wiping after the body has ended.
  Bytes raw = consume(secret);
  auto result = synchronous(status, [&] {
    Bytes seed = argument("secret", raw, decodeBytes);
    const SecretKey key = parseKey(seed);
    sodium_memzero(seed.data(), seed.size());
    return encodeString(key.endpointId().text());
  });
  // Runs after a rejected secret as well, because synchronous() turns the failure into a status
  // and does not throw. sodium_memzero is used because a plain memset just before the end of a
  // variable's life may be optimized away.
  sodium_memzero(raw.data(), raw.size());
  return result;
}

// ---- references ----

#define VARN_NET_IROH_REFERENCES(name, kind)                                                   \
  uint64_t varn_net_iroh_clone_##name(uint64_t handle, VarnNetIrohCallStatus* status) {        \
    return cloneHandle(handle, ObjectKind::kind, status);                                      \
  }                                                                                            \
  void varn_net_iroh_free_##name(uint64_t handle, VarnNetIrohCallStatus* status) {             \
    freeHandle(handle, ObjectKind::kind, status);                                              \
  }

// Each line creates two entries, here varn_net_iroh_clone_peer_client and
// varn_net_iroh_free_peer_client, both bound to ObjectKind::peerClient. Each successful clone is
// one more reference, which the host has to give back with a free of its own.
VARN_NET_IROH_REFERENCES(peer_client, peerClient)
VARN_NET_IROH_REFERENCES(peer_connection, peerConnection)
VARN_NET_IROH_REFERENCES(peer_subscription, peerSubscription)
VARN_NET_IROH_REFERENCES(peer_duplex, peerDuplex)
VARN_NET_IROH_REFERENCES(peer_server, peerServer)
VARN_NET_IROH_REFERENCES(subscription_output, subscriptionOutput)
VARN_NET_IROH_REFERENCES(request_handler, requestHandler)
VARN_NET_IROH_REFERENCES(subscription_handler, subscriptionHandler)
VARN_NET_IROH_REFERENCES(duplex_handler, duplexHandler)

#undef VARN_NET_IROH_REFERENCES

// ---- PeerClient ----

uint64_t varn_net_iroh_constructor_peer_client_new(VarnNetIrohBuffer secret, VarnNetIrohBuffer peer,
                                                   VarnNetIrohBuffer mode) {
  // All buffers are consumed before the first one is decoded. If that happened along with the
  // decoding, a bad secret would end the call with the other two still not taken over.
  const Bytes secretBuffer = consume(secret);
  const Bytes peerBuffer = consume(peer);
  const Bytes modeBuffer = consume(mode);
  // This lambda may capture by reference because it runs on the calling thread while the
  // parameters still exist. The one given to startCall must capture by value, since its task
  // outlives this function.
  return call([&] {
    auto key = argument("secret", secretBuffer, decodeBytes);
    auto address = argument("peer", peerBuffer, decodePeerAddress);
    auto pathMode = argument("mode", modeBuffer, decodePathMode);
    // The inner lambda is not a coroutine itself; it passes its captures as arguments to one. A
    // coroutine lambda would keep referring to its captures inside the lambda object, which may be
    // destroyed while the task is suspended.
    return startCall([key, address, pathMode]() { return run_constructor_peer_client_new(key, address, pathMode); });
  });
}

uint64_t varn_net_iroh_method_peer_client_close(uint64_t self_) {
  return call([&] {
    auto client = self<PeerClient>(self_, ObjectKind::peerClient);
    // The close goes on when the host stops waiting for it.
    return startCall([client]() { return run_method_peer_client_close(client); },
        false);
  });
}

uint64_t varn_net_iroh_method_peer_client_connect(uint64_t self_, uint64_t timeout_ms) {
  return call([&] {
    auto client = self<PeerClient>(self_, ObjectKind::peerClient);
    // Read on the calling thread, before the task is queued. If the host calls at 1000 ms and the
    // task starts at 1040 ms, connect() still receives 1000 and can tell how much time the wait
    // has used.
    const varn::support::Instant calledAt = client->clock().monotonicNow();
    return startCall([client, timeout_ms, calledAt]() { return run_method_peer_client_connect(client, timeout_ms, calledAt); });
  });
}

VarnNetIrohBuffer varn_net_iroh_method_peer_client_relay_readiness(uint64_t self_, VarnNetIrohCallStatus* status) {
  // Answers directly through buffer and status, with no future to poll or free.
  return synchronous(status, [&] {
    auto client = self<PeerClient>(self_, ObjectKind::peerClient);
    return encodeString(client->relayReadiness());
  });
}

uint64_t varn_net_iroh_method_peer_client_request(uint64_t self_, VarnNetIrohBuffer request, uint64_t timeout_ms) {
  const Bytes requestBuffer = consume(request);
  return call([&] {
    // The object is looked up before the request is decoded, so with both invalid the host hears
    // about the handle first.
    auto client = self<PeerClient>(self_, ObjectKind::peerClient);
    auto bytes = argument("request", requestBuffer, decodeBytes);
    return startCall([client, bytes, timeout_ms]() { return run_method_peer_client_request(client, bytes, timeout_ms); });
  });
}

uint64_t varn_net_iroh_method_peer_client_wait_for_relay_change(uint64_t self_, VarnNetIrohBuffer previous) {
  const Bytes previousBuffer = consume(previous);
  return call([&] {
    auto client = self<PeerClient>(self_, ObjectKind::peerClient);
    auto before = argument("previous", previousBuffer, decodeOptionalRelayObservation);
    return startCall([client, before]() { return run_method_peer_client_wait_for_relay_change(client, before); });
  });
}

// ---- PeerConnection ----

void varn_net_iroh_method_peer_connection_close(uint64_t self_, VarnNetIrohCallStatus* status) {
  // The temporary shared pointer lasts until the end of the statement, so the connection cannot be
  // destroyed in the middle of close() even if another thread frees the handle.
  synchronousVoid(status, [&] { self<PeerConnection>(self_, ObjectKind::peerConnection)->close(); });
}

uint64_t varn_net_iroh_method_peer_connection_duplex(uint64_t self_, VarnNetIrohBuffer request, uint64_t timeout_ms) {
  const Bytes requestBuffer = consume(request);
  return call([&] {
    auto connection = self<PeerConnection>(self_, ObjectKind::peerConnection);
    auto bytes = argument("request", requestBuffer, decodeBytes);
    // Only the raw timeout is passed on. Unlike connect, this call carries no moment at which it
    // was made.
    return startCall([connection, bytes, timeout_ms]() { return run_method_peer_connection_duplex(connection, bytes, timeout_ms); });
  });
}

uint64_t varn_net_iroh_method_peer_connection_request(uint64_t self_, VarnNetIrohBuffer request, uint64_t timeout_ms) {
  const Bytes requestBuffer = consume(request);
  return call([&] {
    auto connection = self<PeerConnection>(self_, ObjectKind::peerConnection);
    auto bytes = argument("request", requestBuffer, decodeBytes);
    return startCall([connection, bytes, timeout_ms]() { return run_method_peer_connection_request(connection, bytes, timeout_ms); });
  });
}

uint64_t varn_net_iroh_method_peer_connection_subscribe(uint64_t self_, VarnNetIrohBuffer request,
                                                        uint64_t timeout_ms) {
  const Bytes requestBuffer = consume(request);
  return call([&] {
    auto connection = self<PeerConnection>(self_, ObjectKind::peerConnection);
    auto bytes = argument("request", requestBuffer, decodeBytes);
    return startCall([connection, bytes, timeout_ms]() { return run_method_peer_connection_subscribe(connection, bytes, timeout_ms); });
  });
}

uint64_t varn_net_iroh_method_peer_connection_wait_closed(uint64_t self_) {
  return call([&] {
    auto connection = self<PeerConnection>(self_, ObjectKind::peerConnection);
    return startCall([connection]() { return run_method_peer_connection_wait_closed(connection); });
  });
}

// ---- PeerServer ----

uint64_t varn_net_iroh_constructor_peer_server_new(VarnNetIrohBuffer secret, VarnNetIrohBuffer relay,
                                                   VarnNetIrohBuffer allowed_peer, uint64_t handler,
                                                   VarnNetIrohBuffer subscriptions, VarnNetIrohBuffer duplexes) {
  const Bytes secretBuffer = consume(secret);
  const Bytes relayBuffer = consume(relay);
  const Bytes allowedBuffer = consume(allowed_peer);
  // The two optional handlers arrive as encoded buffers, since a bare number like the required
  // handler's could not express absence.
  const Bytes subscriptionsBuffer = consume(subscriptions);
  const Bytes duplexesBuffer = consume(duplexes);
  return call([&] {
    PeerServerArguments arguments;
    arguments.secret = argument("secret", secretBuffer, decodeBytes);
    arguments.relay = argument("relay", relayBuffer, decodeString);
    arguments.allowedPeer = argument("allowed_peer", allowedBuffer, decodeOptionalString);
    // Handlers are resolved only after the plain values have decoded. If one of the later ones
    // fails, the arguments object is destroyed and drops the references it has already gathered.
    arguments.handler = requestHandlerOf(handler);
    arguments.subscriptions =
        subscriptionHandlerOf(argument("subscriptions", subscriptionsBuffer, decodeOptionalHandle));
    arguments.duplexes = duplexHandlerOf(argument("duplexes", duplexesBuffer, decodeOptionalHandle));
    // The arguments are copied into the lambda and again into the coroutine, but the handlers
    // inside are shared pointers, so the copies refer to the same objects.
    return startCall([arguments]() { return run_constructor_peer_server_new(arguments); });
  });
}

uint64_t varn_net_iroh_method_peer_server_close(uint64_t self_) {
  return call([&] {
    auto server = self<PeerServer>(self_, ObjectKind::peerServer);
    // Keeps the default second argument of startCall, whereas the client's close passes false so
    // that it goes on when the host stops waiting.
    return startCall([server]() { return run_method_peer_server_close(server); });
  });
}

uint64_t varn_net_iroh_method_peer_server_disconnect_peer(uint64_t self_, VarnNetIrohBuffer endpoint_id) {
  const Bytes idBuffer = consume(endpoint_id);
  return call([&] {
    auto server = self<PeerServer>(self_, ObjectKind::peerServer);
    // Decoded here only as text; whether it names a connected peer is left to the server.
    auto id = argument("endpoint_id", idBuffer, decodeString);
    return startCall([server, id]() { return run_method_peer_server_disconnect_peer(server, id); });
  });
}

uint64_t varn_net_iroh_method_peer_server_relay_ready(uint64_t self_, uint64_t timeout_ms) {
  return call([&] {
    auto server = self<PeerServer>(self_, ObjectKind::peerServer);
    return startCall([server, timeout_ms]() { return run_method_peer_server_relay_ready(server, timeout_ms); });
  });
}

uint64_t varn_net_iroh_method_peer_server_wait_for_relay_change(uint64_t self_, VarnNetIrohBuffer previous) {
  const Bytes previousBuffer = consume(previous);
  return call([&] {
    auto server = self<PeerServer>(self_, ObjectKind::peerServer);
    auto before = argument("previous", previousBuffer, decodeOptionalRelayObservation);
    return startCall([server, before]() { return run_method_peer_server_wait_for_relay_change(server, before); });
  });
}

// ---- PeerSubscription, SubscriptionOutput ----

uint64_t varn_net_iroh_method_peer_subscription_close(uint64_t self_) {
  return call([&] {
    auto subscription = self<PeerSubscription>(self_, ObjectKind::peerSubscription);
    return startCall([subscription]() { return run_method_peer_subscription_close(subscription); });
  });
}

uint64_t varn_net_iroh_method_peer_subscription_next(uint64_t self_) {
  return call([&] {
    auto subscription = self<PeerSubscription>(self_, ObjectKind::peerSubscription);
    return startCall([subscription]() { return run_method_peer_subscription_next(subscription); });
  });
}

uint64_t varn_net_iroh_method_subscription_output_send(uint64_t self_, VarnNetIrohBuffer bytes) {
  const Bytes bytesBuffer = consume(bytes);
  return call([&] {
    auto output = self<SubscriptionOutput>(self_, ObjectKind::subscriptionOutput);
    auto payload = argument("bytes", bytesBuffer, decodeBytes);
    return startCall([output, payload]() { return run_method_subscription_output_send(output, payload); });
  });
}

// ---- PeerDuplex ----

void varn_net_iroh_method_peer_duplex_cancel(uint64_t self_, VarnNetIrohCallStatus* status) {
  // Runs on the calling thread and needs no future, so the host can cancel without waiting for the
  // runtime to start another task.
  synchronousVoid(status, [&] { self<PeerDuplex>(self_, ObjectKind::peerDuplex)->cancel(); });
}

uint64_t varn_net_iroh_method_peer_duplex_close(uint64_t self_) {
  return call([&] {
    auto duplex = self<PeerDuplex>(self_, ObjectKind::peerDuplex);
    return startCall([duplex]() { return run_method_peer_duplex_close(duplex); });
  });
}

uint64_t varn_net_iroh_method_peer_duplex_finish_sending(uint64_t self_) {
  return call([&] {
    auto duplex = self<PeerDuplex>(self_, ObjectKind::peerDuplex);
    return startCall([duplex]() { return run_method_peer_duplex_finish_sending(duplex); });
  });
}

uint64_t varn_net_iroh_method_peer_duplex_next(uint64_t self_, uint64_t timeout_ms) {
  return call([&] {
    auto duplex = self<PeerDuplex>(self_, ObjectKind::peerDuplex);
    return startCall([duplex, timeout_ms]() { return run_method_peer_duplex_next(duplex, timeout_ms); });
  });
}

uint64_t varn_net_iroh_method_peer_duplex_send(uint64_t self_, VarnNetIrohBuffer bytes, uint64_t timeout_ms) {
  const Bytes bytesBuffer = consume(bytes);
  return call([&] {
    auto duplex = self<PeerDuplex>(self_, ObjectKind::peerDuplex);
    auto payload = argument("bytes", bytesBuffer, decodeBytes);
    return startCall([duplex, payload, timeout_ms]() { return run_method_peer_duplex_send(duplex, payload, timeout_ms); });
  });
}

// ---- the library's own handlers ----

uint64_t varn_net_iroh_method_request_handler_handle(uint64_t self_, VarnNetIrohBuffer authenticated_peer,
                                                     VarnNetIrohBuffer request) {
  const Bytes peerBuffer = consume(authenticated_peer);
  const Bytes requestBuffer = consume(request);
  return call([&] {
    // The handle is looked up as one of the library's own objects, without the odd and even
    // distinction made when a server receives its handlers.
    auto handler = self<RequestHandler>(self_, ObjectKind::requestHandler);
    auto peer = argument("authenticated_peer", peerBuffer, decodeString);
    auto bytes = argument("request", requestBuffer, decodeBytes);
    return startCall([handler, peer, bytes]() { return run_method_request_handler_handle(handler, peer, bytes); });
  });
}

void varn_net_iroh_method_request_handler_response_write(uint64_t self_, VarnNetIrohBuffer timing,
                                                         VarnNetIrohCallStatus* status) {
  const Bytes timingBuffer = consume(timing);
  // The timing is decoded inside the guarded body, so a malformed buffer ends as an error status
  // and the handler is not called.
  synchronousVoid(status, [&] {
    auto handler = self<RequestHandler>(self_, ObjectKind::requestHandler);
    handler->responseWrite(argument("timing", timingBuffer, decodeResponseWriteTiming));
  });
}

uint64_t varn_net_iroh_method_subscription_handler_subscribe(uint64_t self_, VarnNetIrohBuffer authenticated_peer,
                                                             VarnNetIrohBuffer request, uint64_t output) {
  const Bytes peerBuffer = consume(authenticated_peer);
  const Bytes requestBuffer = consume(request);
  return call([&] {
    auto handler = self<SubscriptionHandler>(self_, ObjectKind::subscriptionHandler);
    auto peer = argument("authenticated_peer", peerBuffer, decodeString);
    auto bytes = argument("request", requestBuffer, decodeBytes);
    // The output is resolved last, so a bad handler, peer or request fails the call before the
    // output's handle is touched. The result of take() can be null and has to be checked here, to
    // give an error that names the argument.
    auto sink = Handles::instance().take<SubscriptionOutput>(output, ObjectKind::subscriptionOutput);
    if (!sink) throw BadArgument("output", "no such object");
    return startCall([handler, peer, bytes, sink]() { return run_method_subscription_handler_subscribe(handler, peer, bytes, sink); });
  });
}

uint64_t varn_net_iroh_method_duplex_handler_exchange(uint64_t self_, VarnNetIrohBuffer authenticated_peer,
                                                      VarnNetIrohBuffer request, uint64_t stream) {
  const Bytes peerBuffer = consume(authenticated_peer);
  const Bytes requestBuffer = consume(request);
  return call([&] {
    auto handler = self<DuplexHandler>(self_, ObjectKind::duplexHandler);
    auto peer = argument("authenticated_peer", peerBuffer, decodeString);
    auto bytes = argument("request", requestBuffer, decodeBytes);
    // Follows the same order as the subscription output: the stream is looked up only when
    // everything else has been accepted.
    auto duplex = Handles::instance().take<PeerDuplex>(stream, ObjectKind::peerDuplex);
    if (!duplex) throw BadArgument("stream", "no such object");
    return startCall([handler, peer, bytes, duplex]() { return run_method_duplex_handler_exchange(handler, peer, bytes, duplex); });
  });
}

// ---- callback tables ----

void varn_net_iroh_init_callback_vtable_request_handler(const VarnNetIrohRequestHandlerVTable* vtable) {
  // The type of the table selects which handler it belongs to, so the three entries can share one
  // function name. Register it before a server is created with a host handler, because the
  // constructor rejects an odd handle without a table.
  registerTable(vtable);
}

void varn_net_iroh_init_callback_vtable_subscription_handler(const VarnNetIrohSubscriptionHandlerVTable* vtable) {
  // Needed only by hosts that pass their own subscription handler; a server created without one
  // never looks for this table.
  registerTable(vtable);
}

void varn_net_iroh_init_callback_vtable_duplex_handler(const VarnNetIrohDuplexHandlerVTable* vtable) {
  // As for subscriptions, required only when the host supplies the duplex handler itself.
  registerTable(vtable);
}

}  // extern "C"
