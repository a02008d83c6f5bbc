/*
 * Connects application handlers to the callback tables that the peer library calls. A handler
 * given out by `handOver` becomes an entry in the table of its interface, and the callback
 * functions find it again by handle. `requestHandle`, `subscriptionSubscribe` and `duplexExchange`
 * go through `runCall`, which starts a task on the handler's executor and reports the end through
 * the library's completion function; `PendingCalls` links that task to the id with which the
 * library can drop it. `requestResponseWrite` is the synchronous exception and runs on the calling
 * thread. The tables and the pending calls are shared by library threads and tasks, and each has
 * its own mutex.
 */
#include "peer-bindings/handler_registry.h"

#include <boost/asio/strand.hpp>
#include <map>
#include <mutex>

#include "peer-bindings/binding_error.h"
#include "peer-bindings/library_calls.h"
#include "peer-bindings/library_values.h"
#include "peer-bindings/peer_connection.h"
#include "peer-bindings/peer_server.h"
#include "support/task_handle.h"

namespace varn::peer_bindings::detail {

namespace {

namespace ffi = peer_transport::ffi;

// --- the tables of handlers ---

template <class Interface>
struct Registered {
  // Shared by every clone of the handle: the handler lives as long as some entry, or some call
  // already started on it, holds this pointer.
  std::shared_ptr<Interface> object;
  support::Executor executor;
};

// Maps handles to handlers for one interface. A handler may have several entries, one for each
// handle, and each is removed on its own. For example, the first `add` gives 1, cloning it gives
// 3, and removing 1 leaves the handler reachable through 3.
template <class Interface>
class HandlerTable {
 public:
  // `name` is kept as a view, so its text must outlive the table; the callers below pass string
  // literals.
  explicit HandlerTable(std::string_view name) : name_(name) {}

  std::string_view name() const { return name_; }

  std::uint64_t add(Registered<Interface> entry) {
    std::lock_guard lock(mutex_);
    const std::uint64_t handle = next_;
    next_ += 2;
    entries_.emplace(handle, std::move(entry));
    return handle;
  }

  // Returns a copy, not a reference into the map. The copied `shared_ptr` keeps the handler alive
  // once the lock is gone, even if another thread removes the entry before the caller uses it.
  std::optional<Registered<Interface>> find(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(handle);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  // The entry leaves the table here; the handler may go with it, outside the lock.
  bool remove(std::uint64_t handle) {
    // Declared outside the locked block so that it is destroyed after the unlock. This may be the
    // last reference, and a handler's destructor that came back to this table would otherwise
    // block on a mutex its own thread holds.
    std::optional<Registered<Interface>> removed;
    {
      std::lock_guard lock(mutex_);
      const auto found = entries_.find(handle);
      if (found == entries_.end()) return false;
      removed = std::move(found->second);
      entries_.erase(found);
    }
    return true;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  const std::string_view name_;
  std::mutex mutex_;  // guards everything below
  // Starting at 1 and advancing by 2 keeps each handle odd (1, 3, 5), which is what
  // `fromLibraryIn` tests to tell a handler of this process from one of the library.
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Registered<Interface>> entries_;
};

// Allocated once and never deleted, like the two tables below, so a library thread that calls in
// while the process exits does not meet a destroyed table.
HandlerTable<RequestHandler>& requestTable() {
  static auto* const table = new HandlerTable<RequestHandler>("RequestHandler");
  return *table;
}
HandlerTable<SubscriptionHandler>& subscriptionTable() {
  static auto* const table = new HandlerTable<SubscriptionHandler>("SubscriptionHandler");
  return *table;
}
HandlerTable<DuplexHandler>& duplexTable() {
  static auto* const table = new HandlerTable<DuplexHandler>("DuplexHandler");
  return *table;
}

// An unknown handle is reported and not thrown, because the caller is the library's release
// callback and not code that could catch an exception.
template <class Interface>
void releaseEntry(HandlerTable<Interface>& table, std::uint64_t handle) {
  if (!table.remove(handle)) {
    reportBindingFault(BindingInternalError::unexpectedStaleHandle,
                       "the library released an unknown " + std::string(table.name()) + " handle");
  }
}

// Gives the same handler and executor a second, independent handle. Lookup and insertion take the
// lock separately; the copy in `entry` keeps the handler alive if the old handle is released
// between them. An unknown handle is reported and yields 0, a value `add` does not hand out.
template <class Interface>
std::uint64_t cloneEntry(HandlerTable<Interface>& table, std::uint64_t handle) {
  auto entry = table.find(handle);
  if (!entry) {
    reportBindingFault(BindingInternalError::unexpectedStaleHandle,
                       "the library cloned an unknown " + std::string(table.name()) + " handle");
    return 0;
  }
  return table.add(std::move(*entry));
}

// --- calls in flight ---

// The tasks that run callback calls, by the handle of the pending work given
// to the library, which frees each exactly once (after the completion or when
// it stops waiting); a freed call that still runs is cancelled.
class PendingCalls {
 public:
  static PendingCalls& instance() {
    static auto* const calls = new PendingCalls();
    return *calls;
  }

  // Makes the id before the task exists, since the library may drop the call while the task is
  // still being started. The empty entry marks the id as live until `attach` fills it.
  std::uint64_t reserve() {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    tasks_.emplace(id, std::nullopt);
    return id;
  }

  // False when the library already dropped the call: cancel the task then.
  bool attach(std::uint64_t id, support::TaskHandle<void> task) {
    std::lock_guard lock(mutex_);
    const auto found = tasks_.find(id);
    if (found == tasks_.end()) return false;
    found->second = std::move(task);
    return true;
  }

  // Forgets the call and cancels its task if one is attached. An id that is not in the map is
  // ignored, which covers the 0 that `runCall` leaves in place when it starts nothing. If the id
  // is reserved but has no task yet, erasing it makes the later `attach` return false.
  void drop(std::uint64_t id) {
    std::optional<support::TaskHandle<void>> task;
    {
      std::lock_guard lock(mutex_);
      const auto found = tasks_.find(id);
      if (found == tasks_.end()) return;
      task = std::move(found->second);
      tasks_.erase(found);
    }
    // Cancelled after the unlock, so nothing that the cancellation sets off runs with the mutex
    // held.
    if (task) task->cancel();
  }

 private:
  std::mutex mutex_;  // guards everything below
  // Counts from 1, so 0 stays free to mean that no task was started.
  std::uint64_t next_ = 1;
  // An entry without a task is reserved but not attached yet; a missing entry has been dropped.
  // Completion does not erase an entry, only `drop` does.
  std::map<std::uint64_t, std::optional<support::TaskHandle<void>>> tasks_;
};

void dropCall(std::uint64_t id) { PendingCalls::instance().drop(id); }

VarnNetIrohForeignResult succeeded(const Bytes& value) {
  return VarnNetIrohForeignResult{toLibrary(value), emptyStatus()};
}

// A failure carries no value: the result buffer is empty and the encoded error travels in the
// status, next to its code.
VarnNetIrohForeignResult failedWith(std::int8_t code, const Bytes& error) {
  return VarnNetIrohForeignResult{VarnNetIrohBuffer{0, 0, nullptr}, VarnNetIrohCallStatus{code, toLibrary(error)}};
}

// How a failed application method is reported: a TransportError as the
// declared error, anything else as an unexpected failure with its text.
VarnNetIrohForeignResult failureOf(const std::exception_ptr& failure) {
  // `failure` must hold an exception; it is rethrown here only to find its type. The
  // `support::Error` clause has to stay ahead of the general one, or a declared TransportError
  // would be reported as an unexpected failure.
  try {
    std::rethrow_exception(failure);
  } catch (const support::Error& error) {
    if (const auto declared = error.as<TransportError>()) {
      return failedWith(VARN_NET_IROH_CALL_ERROR, ffi::encodeTransportError(*declared));
    }
    return failedWith(VARN_NET_IROH_CALL_UNEXPECTED_ERROR, support::toBytes(error.what()));
  } catch (const std::exception& error) {
    return failedWith(VARN_NET_IROH_CALL_UNEXPECTED_ERROR, support::toBytes(error.what()));
  } catch (...) {
    return failedWith(VARN_NET_IROH_CALL_UNEXPECTED_ERROR, support::toBytes("an unknown failure"));
  }
}

// Runs one asynchronous callback call: looks the handler up, starts a task of
// its own on the handler's executor that runs `method` and completes the call
// once, and hands the library the means to drop it.
template <class Interface, class Method>
void runCall(HandlerTable<Interface>& table, std::uint64_t handle, VarnNetIrohForeignComplete complete,
             std::uint64_t callbackData, VarnNetIrohForeignFuture* pending, Method method) {
  // Filled in before anything can fail, so the library has a callable `free` even when the handler
  // is unknown.
  pending->handle = 0;
  pending->free = &dropCall;
  const auto entry = table.find(handle);
  if (!entry) {
    reportBindingFault(BindingInternalError::unexpectedStaleHandle,
                       "a call on an unknown " + std::string(table.name()) + " handle");
    // The call must still be completed, or the library would go on waiting for it. This happens on
    // the calling thread, before the function returns.
    const auto result = failedWith(VARN_NET_IROH_CALL_UNEXPECTED_ERROR,
                                   support::toBytes(describe(BindingInternalError::unexpectedStaleHandle)));
    complete(callbackData, result);
    return;
  }
  const std::uint64_t id = PendingCalls::instance().reserve();
  pending->handle = id;
  // A new strand for each call: the steps of one call do not overlap, while separate calls to the
  // same handler can run side by side.
  const support::Executor strand = boost::asio::make_strand(entry->executor);
  // The task holds its own reference to the handler, so the library may release the handle while
  // the call runs. `method` is kept in this closure too, because the coroutine it returns reads
  // its captures from there until it ends.
  auto task = support::spawn(
      strand, [object = entry->object, method = std::move(method), complete, callbackData]() -> support::Task<void> {
        std::exception_ptr failure;
        Bytes value;
        try {
          value = co_await method(object);
        } catch (...) {
          failure = std::current_exception();
        }
        // Placed after the try block so that success and failure meet in one completion.
        complete(callbackData, failure ? failureOf(failure) : succeeded(value));
      });
  // The task may already be running, or even finished and freed by the library, before this line.
  // `attach` then finds no entry, and the task is cancelled here because `drop` had no task to
  // cancel.
  if (!PendingCalls::instance().attach(id, task)) task.cancel();
}

// --- the entries of the callback tables ---

void requestRelease(std::uint64_t handle) { releaseEntry(requestTable(), handle); }
std::uint64_t requestClone(std::uint64_t handle) { return cloneEntry(requestTable(), handle); }

void requestHandle(std::uint64_t handle, VarnNetIrohBuffer authenticatedPeer, VarnNetIrohBuffer request,
                   VarnNetIrohForeignComplete complete, std::uint64_t callbackData, VarnNetIrohForeignFuture* pending) {
  // Both buffers become owned bytes before the handler is looked up, so this is done for an
  // unknown handle as well and the task does not depend on the caller's arguments.
  Bytes peer = fromLibrary(authenticatedPeer);
  Bytes body = fromLibrary(request);
  runCall(requestTable(), handle, complete, callbackData, pending,
          [peer = std::move(peer),
           body = std::move(body)](std::shared_ptr<RequestHandler> handler) -> support::Task<Bytes> {
            // Decoded inside the task and not in the callback, so a malformed argument ends in the
            // catch of `runCall` and completes the call as a failure.
            std::string who = readString(peer);
            Bytes what = readBytes(body);
            const HandlerReply reply = co_await handler->handle(std::move(who), std::move(what));
            co_return ffi::encodeHandlerReply(reply);
          });
}

// The status is set to empty at the start and not changed afterwards, so an unknown handle or an
// exception caught below does not reach the library as a failed call.
void requestResponseWrite(std::uint64_t handle, VarnNetIrohBuffer timing, void*, VarnNetIrohCallStatus* status) {
  *status = emptyStatus();
  const Bytes raw = fromLibrary(timing);
  try {
    const auto entry = requestTable().find(handle);
    if (!entry) {
      reportBindingFault(BindingInternalError::unexpectedStaleHandle, "a write timing for an unknown RequestHandler");
      return;
    }
    // `entry` is a copy, so the handler runs without the table lock and stays alive even if its
    // handle is released meanwhile.
    entry->object->responseWrite(readResponseWriteTiming(raw));
  } catch (const std::exception& error) {
    // It must not fail: the failure is logged (internal ones already were).
    if (!dynamic_cast<const support::Error*>(&error)) {
      reportBindingFault(BindingInternalError::libraryPanic, std::string("a write timing failed: ") + error.what());
    }
  }
}

void subscriptionRelease(std::uint64_t handle) { releaseEntry(subscriptionTable(), handle); }
std::uint64_t subscriptionClone(std::uint64_t handle) { return cloneEntry(subscriptionTable(), handle); }

// `subscribe` and `exchange`: a call that hands the application a new
// library object (the output, the stream), owned from the moment it arrives.
template <class Interface, class Object, class Method>
void runObjectCall(HandlerTable<Interface>& table, std::uint64_t handle, VarnNetIrohBuffer authenticatedPeer,
                   VarnNetIrohBuffer request, std::uint64_t objectHandle, VarnNetIrohForeignComplete complete,
                   std::uint64_t callbackData, VarnNetIrohForeignFuture* pending, Method method) {
  // Wrapped before any other step, so the handle has an owner on every path. If the handler turns
  // out to be unknown, the closure below is destroyed unused and its reference goes with it.
  auto object = std::make_shared<Object>(unsafeFromHandle, objectHandle);
  Bytes peer = fromLibrary(authenticatedPeer);
  Bytes body = fromLibrary(request);
  runCall(table, handle, complete, callbackData, pending,
          [peer = std::move(peer), body = std::move(body), object = std::move(object),
           method](std::shared_ptr<Interface> handler) -> support::Task<Bytes> {
            std::string who = readString(peer);
            Bytes what = readBytes(body);
            // The method gets a reference of its own, while the closure keeps `object` until the
            // call is over.
            std::shared_ptr<Object> handed = object;
            co_await (handler.get()->*method)(std::move(who), std::move(what), std::move(handed));
            co_return Bytes{};
          });
}

void subscriptionSubscribe(std::uint64_t handle, VarnNetIrohBuffer authenticatedPeer, VarnNetIrohBuffer request,
                           std::uint64_t output, VarnNetIrohForeignComplete complete, std::uint64_t callbackData,
                           VarnNetIrohForeignFuture* pending) {
  runObjectCall<SubscriptionHandler, SubscriptionOutput>(subscriptionTable(), handle, authenticatedPeer, request,
                                                         output, complete, callbackData, pending,
                                                         &SubscriptionHandler::subscribe);
}

void duplexRelease(std::uint64_t handle) { releaseEntry(duplexTable(), handle); }
std::uint64_t duplexClone(std::uint64_t handle) { return cloneEntry(duplexTable(), handle); }

void duplexExchange(std::uint64_t handle, VarnNetIrohBuffer authenticatedPeer, VarnNetIrohBuffer request,
                    std::uint64_t stream, VarnNetIrohForeignComplete complete, std::uint64_t callbackData,
                    VarnNetIrohForeignFuture* pending) {
  runObjectCall<DuplexHandler, PeerDuplex>(duplexTable(), handle, authenticatedPeer, request, stream, complete,
                                           callbackData, pending, &DuplexHandler::exchange);
}

// The members are given by position: release, clone, then the interface's methods. The tables have
// static storage, so the pointers passed in `registerCallbackTables` stay valid.
const VarnNetIrohRequestHandlerVTable kRequestTable{&requestRelease, &requestClone, &requestHandle,
                                                    &requestResponseWrite};
const VarnNetIrohSubscriptionHandlerVTable kSubscriptionTable{&subscriptionRelease, &subscriptionClone,
                                                              &subscriptionSubscribe};
const VarnNetIrohDuplexHandlerVTable kDuplexTable{&duplexRelease, &duplexClone, &duplexExchange};

// A proxy already stands for a library object, so the library gets a clone of that handle and its
// calls need not pass through this process. Any other handler gets a new entry each time: handing
// the same one over twice gives two handles, to be released separately.
template <class Interface, class Proxy>
std::uint64_t handOverTo(HandlerTable<Interface>& table, const std::shared_ptr<Interface>& handler,
                         const support::Executor& executor) {
  if (const auto proxy = std::dynamic_pointer_cast<Proxy>(handler)) return proxy->cloneHandle();
  return table.add(Registered<Interface>{handler, executor});
}

template <class Interface, class Proxy>
std::shared_ptr<Interface> fromLibraryIn(HandlerTable<Interface>& table, std::uint64_t handle) {
  // The lowest bit decides: 6 is a library handle and gets a new proxy, 7 is looked up in the
  // table.
  if ((handle & 1) == 0) return std::make_shared<Proxy>(unsafeFromHandle, handle);
  auto entry = table.find(handle);
  if (!entry) failBinding(BindingInternalError::unexpectedStaleHandle, "no " + std::string(table.name()) + " handle");
  // The entry stays in the table; finding a handler here does not count as releasing its handle.
  return entry->object;
}

}  // namespace

void registerCallbackTables() {
  varn_net_iroh_init_callback_vtable_duplex_handler(&kDuplexTable);
  varn_net_iroh_init_callback_vtable_request_handler(&kRequestTable);
  varn_net_iroh_init_callback_vtable_subscription_handler(&kSubscriptionTable);
}

std::uint64_t handOver(const std::shared_ptr<RequestHandler>& handler, const support::Executor& executor) {
  return handOverTo<RequestHandler, RequestHandlerImpl>(requestTable(), handler, executor);
}
std::uint64_t handOver(const std::shared_ptr<SubscriptionHandler>& handler, const support::Executor& executor) {
  return handOverTo<SubscriptionHandler, SubscriptionHandlerImpl>(subscriptionTable(), handler, executor);
}
std::uint64_t handOver(const std::shared_ptr<DuplexHandler>& handler, const support::Executor& executor) {
  return handOverTo<DuplexHandler, DuplexHandlerImpl>(duplexTable(), handler, executor);
}

std::shared_ptr<RequestHandler> requestHandlerFromLibrary(std::uint64_t handle) {
  return fromLibraryIn<RequestHandler, RequestHandlerImpl>(requestTable(), handle);
}
std::shared_ptr<SubscriptionHandler> subscriptionHandlerFromLibrary(std::uint64_t handle) {
  return fromLibraryIn<SubscriptionHandler, SubscriptionHandlerImpl>(subscriptionTable(), handle);
}
std::shared_ptr<DuplexHandler> duplexHandlerFromLibrary(std::uint64_t handle) {
  return fromLibraryIn<DuplexHandler, DuplexHandlerImpl>(duplexTable(), handle);
}

// Each size is read under its own table's lock, one after the other, so the three numbers need not
// belong to the same instant.
RegisteredHandlers registeredHandlers() {
  return RegisteredHandlers{requestTable().size(), subscriptionTable().size(), duplexTable().size()};
}

const VarnNetIrohRequestHandlerVTable& requestHandlerTable() { return kRequestTable; }
const VarnNetIrohSubscriptionHandlerVTable& subscriptionHandlerTable() { return kSubscriptionTable; }
const VarnNetIrohDuplexHandlerVTable& duplexHandlerTable() { return kDuplexTable; }

}  // namespace varn::peer_bindings::detail
