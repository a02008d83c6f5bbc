#pragma once
// The machinery of the exported interface, inside the library: the table of
// object handles, call statuses and buffers, pending calls (futures) and the
// calls the library makes into the host's callbacks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "peer-transport/ffi_values.h"
#include "peer-transport/peer_handlers.h"
#include "peer-transport/varn_net_iroh.h"
#include "peer-transport/wakeup.h"
#include "support/task_handle.h"

namespace varn::peer_transport::ffi {

enum class ObjectKind {
  peerClient,
  peerConnection,
  peerSubscription,
  peerDuplex,
  peerServer,
  subscriptionOutput,
  requestHandler,
  subscriptionHandler,
  duplexHandler,
};

// Library handles: even, never 0, never reused; each one reference.
class Handles {
 public:
  static Handles& instance();
  std::uint64_t add(ObjectKind kind, std::shared_ptr<void> object);
  // One more handle for the object of `handle`; 0 when there is none.
  std::uint64_t clone(std::uint64_t handle, ObjectKind kind);
  // Drops the handle; false when there was none of that kind.
  bool release(std::uint64_t handle, ObjectKind kind);
  // The object, taking the handle (a call consumes the one it is given).
  template <class T>
  std::shared_ptr<T> take(std::uint64_t handle, ObjectKind kind) {
    return std::static_pointer_cast<T>(takeAny(handle, kind));
  }

 private:
  std::shared_ptr<void> takeAny(std::uint64_t handle, ObjectKind kind);
  std::mutex mutex_;  // guards everything below
  std::uint64_t next_ = 2;
  std::map<std::uint64_t, std::pair<ObjectKind, std::shared_ptr<void>>> objects_;
};

// Buffers the library allocates for the host, and takes back.
VarnNetIrohBuffer toBuffer(ByteView bytes);
// The bytes of a buffer the host gave, which is freed.
Bytes consume(VarnNetIrohBuffer buffer);
void freeBuffer(VarnNetIrohBuffer buffer);

void setSuccess(VarnNetIrohCallStatus* status);
void setError(VarnNetIrohCallStatus* status, TransportError error);
void setUnexpected(VarnNetIrohCallStatus* status, std::string_view message);

// An argument that cannot be decoded; the message names it.
class BadArgument : public std::runtime_error {
 public:
  BadArgument(std::string_view name, std::string_view why)
      : std::runtime_error("argument '" + std::string(name) + "': " + std::string(why)) {}
};

// Decodes the bytes of an argument (taken from its buffer with consume()
// before any argument is decoded, so that every buffer is freed), naming it
// on failure.
template <class F>
auto argument(std::string_view name, const Bytes& bytes, F decode) {
  try {
    return decode(ByteView(bytes));
  } catch (const std::exception& error) {
    throw BadArgument(name, error.what());
  }
}

// The object of a `self` handle, or BadArgument("self").
template <class T>
std::shared_ptr<T> self(std::uint64_t handle, ObjectKind kind) {
  auto object = Handles::instance().take<T>(handle, kind);
  if (!object) throw BadArgument("self", "no such object");
  return object;
}

// --- pending calls ---

struct Future;

// A call already finished: an argument could not be decoded, or the runtime
// is unavailable.
std::uint64_t finishedCall(std::int8_t code, Bytes error);

// Runs `body` (a factory of Task<Bytes>, the encoded result) as a task on the
// runtime and returns the future's handle. A TransportError thrown by the body
// is the declared error; any other failure (but cancellation) is Endpoint.
// An abortable call's task is cancelled with the future.
std::uint64_t startCall(std::function<support::Task<Bytes>()> body, bool abortable = true);

// The pending calls by handle (for the exported future operations).
std::shared_ptr<Future> futureOf(std::uint64_t handle);
std::shared_ptr<Future> removeFuture(std::uint64_t handle);
void pollFuture(const std::shared_ptr<Future>& future, VarnNetIrohFutureContinuation continuation,
                std::uint64_t data);
void cancelFuture(const std::shared_ptr<Future>& future);
Bytes completeFuture(const std::shared_ptr<Future>& future, VarnNetIrohCallStatus* status);
void abandonFuture(const std::shared_ptr<Future>& future);

// Runs `start` (which may throw BadArgument) and then the call it makes; a
// bad argument ends the call at once with the unexpected-error status.
template <class F>
std::uint64_t call(F start) {
  try {
    return start();
  } catch (const BadArgument& error) {
    const std::string message = error.what();
    return finishedCall(VARN_NET_IROH_CALL_UNEXPECTED_ERROR, Bytes(message.begin(), message.end()));
  }
}

// --- calls into the host ---

// A host callback that failed other than with a TransportError: the stream it
// served gets nothing more.
class HostContractBreach : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ForeignOutcome {
  std::int8_t code = VARN_NET_IROH_CALL_SUCCESS;
  Bytes value;
  Bytes error;
};

// Calls an asynchronous host method through `invoke` and waits for its
// completion. Abandoning the wait frees the host's pending work; every way
// out frees it exactly once, and a late completion is ignored.
using ForeignInvoke = std::function<void(VarnNetIrohForeignComplete, std::uint64_t, VarnNetIrohForeignFuture*)>;
support::Task<ForeignOutcome> callForeign(ForeignInvoke invoke);
// Throws the declared TransportError, or HostContractBreach, for a failed
// outcome.
void checkForeign(const ForeignOutcome& outcome, std::string_view method);

// The registered tables (null until registered).
const VarnNetIrohRequestHandlerVTable* requestHandlerTable();
const VarnNetIrohSubscriptionHandlerVTable* subscriptionHandlerTable();
const VarnNetIrohDuplexHandlerVTable* duplexHandlerTable();
void registerTable(const VarnNetIrohRequestHandlerVTable* table);
void registerTable(const VarnNetIrohSubscriptionHandlerVTable* table);
void registerTable(const VarnNetIrohDuplexHandlerVTable* table);

// Proxies of host objects: they own the host's handle and release it when
// they go.
std::shared_ptr<RequestHandler> foreignRequestHandler(std::uint64_t handle);
std::shared_ptr<SubscriptionHandler> foreignSubscriptionHandler(std::uint64_t handle);
std::shared_ptr<DuplexHandler> foreignDuplexHandler(std::uint64_t handle);

}  // namespace varn::peer_transport::ffi
