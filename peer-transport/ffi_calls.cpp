/*
 * Carries calls across the C boundary in both directions. A call from the host becomes a task on
 * the runtime whose result is parked in a Future; the host polls it by handle, then collects the
 * result once. A call into the host registers a waiter under an id, hands the host a completion
 * function, and suspends until that id is completed. Objects, futures and waiters live in
 * process-wide tables, each with its own mutex. Buffers change owner as they cross, and wakeups
 * run with no lock held.
 */
#include "peer-transport/ffi_calls.h"

#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "peer-transport/runtime.h"
#include "support/error.h"

namespace varn::peer_transport::ffi {

using support::Task;

// --- handles ---

Handles& Handles::instance() {
  // Never deleted, so code that runs during static destruction still finds a live mutex and map.
  static Handles* const handles = new Handles();  // used until the process ends
  return *handles;
}

// Handles run 2, 4, 6 and so on, which leaves 0 free to mean "none" in clone(). The kind is stored
// beside the object because take() casts from void without a check of its own; the kind comparison
// is what makes that cast valid.
std::uint64_t Handles::add(ObjectKind kind, std::shared_ptr<void> object) {
  std::lock_guard lock(mutex_);
  const std::uint64_t handle = next_;
  next_ += 2;
  objects_.emplace(handle, std::pair{kind, std::move(object)});
  return handle;
}

// The copy is a separate handle to the same object, and each of the two has to be released or
// taken on its own.
std::uint64_t Handles::clone(std::uint64_t handle, ObjectKind kind) {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(handle);
  if (found == objects_.end() || found->second.first != kind) return 0;
  const std::uint64_t copy = next_;
  next_ += 2;
  objects_.emplace(copy, found->second);
  return copy;
}

bool Handles::release(std::uint64_t handle, ObjectKind kind) {
  return takeAny(handle, kind) != nullptr;
}

std::shared_ptr<void> Handles::takeAny(std::uint64_t handle, ObjectKind kind) {
  std::shared_ptr<void> object;
  {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(handle);
    // A handle of another kind is left in the table untouched.
    if (found == objects_.end() || found->second.first != kind) return nullptr;
    // Moved out so that erasing the entry does not destroy the object under the lock. A destructor
    // that releases another handle would otherwise deadlock, as the mutex is not recursive.
    object = std::move(found->second.second);
    objects_.erase(found);
  }
  return object;  // the object may go here, outside the lock
}

// --- buffers and statuses ---

VarnNetIrohBuffer toBuffer(ByteView bytes) {
  VarnNetIrohBuffer buffer{0, 0, nullptr};
  // Empty input allocates nothing and gives a null pointer, which freeBuffer accepts because free
  // ignores null.
  if (bytes.empty()) return buffer;
  // Has to be malloc, since freeBuffer releases the memory with free.
  buffer.data = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  if (buffer.data == nullptr) throw std::bad_alloc();
  std::memcpy(buffer.data, bytes.data(), bytes.size());
  buffer.capacity = buffer.len = bytes.size();
  return buffer;
}

// Takes ownership: the buffer is freed even when its length is 0, and the caller must not touch it
// afterwards.
Bytes consume(VarnNetIrohBuffer buffer) {
  Bytes bytes;
  if (buffer.data != nullptr && buffer.len > 0) bytes.assign(buffer.data, buffer.data + buffer.len);
  freeBuffer(buffer);
  return bytes;
}

void freeBuffer(VarnNetIrohBuffer buffer) { std::free(buffer.data); }

void setSuccess(VarnNetIrohCallStatus* status) {
  status->code = VARN_NET_IROH_CALL_SUCCESS;
  status->error_buf = VarnNetIrohBuffer{0, 0, nullptr};
}

void setError(VarnNetIrohCallStatus* status, TransportError error) {
  status->code = VARN_NET_IROH_CALL_ERROR;
  status->error_buf = toBuffer(encodeTransportError(error));
}

void setUnexpected(VarnNetIrohCallStatus* status, std::string_view message) {
  status->code = VARN_NET_IROH_CALL_UNEXPECTED_ERROR;
  status->error_buf = toBuffer(support::asBytes(message));
}

// --- pending calls ---

struct Future {
  std::mutex mutex;  // guards everything below
  // Set once, by finish(), and never cleared; code, value and error are meaningful only after
  // that.
  bool ready = false;
  std::int8_t code = VARN_NET_IROH_CALL_SUCCESS;
  Bytes value;
  Bytes error;
  // Set only while a poll is waiting; data is the host's value to pass back with it.
  VarnNetIrohFutureContinuation continuation = nullptr;
  std::uint64_t data = 0;
  // Filled in by startCall after the spawn; stays empty for a call that was finished from the
  // start.
  support::TaskHandle<void> task;
  // When false, cancelling settles the future but lets the task run on.
  bool abortable = true;
  bool collected = false;

  // The task and cancelFuture may both get here; the first outcome wins and later ones are
  // dropped.
  void finish(std::int8_t outcome, Bytes result, Bytes failure) {
    VarnNetIrohFutureContinuation wake = nullptr;
    std::uint64_t wakeData = 0;
    {
      std::lock_guard lock(mutex);
      if (ready) return;
      ready = true;
      code = outcome;
      value = std::move(result);
      error = std::move(failure);
      // Taking the continuation out makes it fire at most once per poll. It is called after the
      // lock is gone, because the host may collect the result from inside it, and completeFuture
      // locks the same mutex.
      wake = std::exchange(continuation, nullptr);
      wakeData = data;
    }
    if (wake != nullptr) wake(wakeData, VARN_NET_IROH_POLL_READY);
  }
};

namespace {

// Pending calls by handle, counted from 1. Removing an entry does not end a running task, which
// holds its own reference to the Future.
class Futures {
 public:
  static Futures& instance() {
    static Futures* const futures = new Futures();
    return *futures;
  }
  std::uint64_t add(std::shared_ptr<Future> future) {
    std::lock_guard lock(mutex_);
    const std::uint64_t handle = next_++;
    futures_.emplace(handle, std::move(future));
    return handle;
  }
  std::shared_ptr<Future> get(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    const auto found = futures_.find(handle);
    return found == futures_.end() ? nullptr : found->second;
  }
  std::shared_ptr<Future> remove(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    const auto found = futures_.find(handle);
    if (found == futures_.end()) return nullptr;
    auto future = std::move(found->second);
    futures_.erase(found);
    return future;
  }

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Future>> futures_;
};

}  // namespace

// Gives the host an ordinary handle for a call that never started, so it polls and collects a
// failure just as it would any other result. The first poll finds it ready.
std::uint64_t finishedCall(std::int8_t code, Bytes error) {
  auto future = std::make_shared<Future>();
  future->finish(code, {}, std::move(error));
  return Futures::instance().add(std::move(future));
}

std::uint64_t startCall(std::function<Task<Bytes>()> body, bool abortable) {
  Runtime* runtime = Runtime::get();
  if (runtime == nullptr) {
    // Without a runtime nothing can be spawned, so the failure is delivered through a finished
    // future.
    return finishedCall(VARN_NET_IROH_CALL_ERROR, encodeTransportError(TransportError::Endpoint));
  }
  auto future = std::make_shared<Future>();
  future->abortable = abortable;
  const std::uint64_t handle = Futures::instance().add(future);
  // A new strand for each call: the handlers of one call do not run at the same time as each
  // other, while separate calls can run in parallel.
  const support::Executor strand = boost::asio::make_strand(runtime->executor());
  auto task = support::spawn(strand, [future, body = std::move(body)]() -> Task<void> {
    try {
      // The body is called inside the try so that an exception thrown while making the task is
      // also turned into an outcome.
      auto pending = body();
      Bytes value = co_await std::move(pending);
      future->finish(VARN_NET_IROH_CALL_SUCCESS, std::move(value), {});
    } catch (const support::Error& error) {
      // An error that carries no TransportError is reported as Endpoint.
      const auto declared = error.as<TransportError>();
      future->finish(VARN_NET_IROH_CALL_ERROR, {}, encodeTransportError(declared.value_or(TransportError::Endpoint)));
    } catch (const std::exception& error) {
      if (support::isCancellation(error)) {
        // After cancelFuture the future is usually settled already, and then this does nothing.
        future->finish(VARN_NET_IROH_CALL_CANCELLED, {}, {});
      } else {
        // The task faulted: this call fails, the runtime goes on.
        future->finish(VARN_NET_IROH_CALL_ERROR, {}, encodeTransportError(TransportError::Endpoint));
      }
    }
  });
  {
    // The task may already be running on another thread, or be done, by now. The host does not
    // have the handle until this function returns, so it cannot cancel before the task is stored.
    std::lock_guard lock(future->mutex);
    future->task = task;
  }
  return handle;
}

// --- calls into the host ---

namespace {

// Shared by the waiting coroutine and the host's completion, so whichever ends last frees it.
struct ForeignCall {
  std::mutex mutex;  // guards done and outcome
  bool done = false;
  ForeignOutcome outcome;
  Wakeup wakeup;
};

class ForeignCalls {
 public:
  static ForeignCalls& instance() {
    static ForeignCalls* const calls = new ForeignCalls();
    return *calls;
  }
  std::uint64_t add(std::shared_ptr<ForeignCall> call) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    calls_.emplace(id, std::move(call));
    return id;
  }
  // Removes the entry as it returns it, so a second completion with the same id finds nothing.
  std::shared_ptr<ForeignCall> take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto found = calls_.find(id);
    if (found == calls_.end()) return nullptr;
    auto call = std::move(found->second);
    calls_.erase(found);
    return call;
  }

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<ForeignCall>> calls_;
};

// The completion function given to the host. Both buffers are consumed before the lookup so that
// they are freed even when nobody waits any more. The outcome is stored before notify(), so the
// woken coroutine finds it.
void completeForeign(std::uint64_t id, VarnNetIrohForeignResult result) {
  Bytes value = consume(result.return_value);
  Bytes error = consume(result.call_status.error_buf);
  auto call = ForeignCalls::instance().take(id);
  if (!call) return;  // the library stopped waiting: the completion is ignored
  {
    std::lock_guard lock(call->mutex);
    call->done = true;
    call->outcome = ForeignOutcome{result.call_status.code, std::move(value), std::move(error)};
  }
  call->wakeup.notify();
}

// Only the pointers are kept, so a registered table must stay valid for as long as calls or
// proxies use it.
std::atomic<const VarnNetIrohRequestHandlerVTable*> requestTable{nullptr};
std::atomic<const VarnNetIrohSubscriptionHandlerVTable*> subscriptionTable{nullptr};
std::atomic<const VarnNetIrohDuplexHandlerVTable*> duplexTable{nullptr};

}  // namespace

Task<ForeignOutcome> callForeign(ForeignInvoke invoke) {
  auto call = std::make_shared<ForeignCall>();
  const std::uint64_t id = ForeignCalls::instance().add(call);
  // Filled in by the host during invoke. It is declared before the guard, which refers to it, so
  // it is destroyed after the guard.
  VarnNetIrohForeignFuture pending{0, nullptr};
  // Cleans up on every way out: a normal return, an exception from invoke, or destruction of the
  // suspended coroutine. It must exist before invoke is called.
  struct Release {
    std::uint64_t id;
    VarnNetIrohForeignFuture& pending;
    ~Release() {
      ForeignCalls::instance().take(id);  // a later completion finds nothing
      // A null free function means that the host left nothing to release.
      if (pending.free != nullptr) pending.free(pending.handle);
    }
  } release{id, pending};
  // The host may complete the call before invoke returns; the first pass of the loop then finds it
  // done and does not suspend.
  invoke(&completeForeign, id, &pending);
  for (;;) {
    // Read before done is checked. A completion that lands between the check and the wait then
    // makes the version differ from seen, and the wakeup is not lost.
    const std::uint64_t seen = call->wakeup.version();
    {
      std::lock_guard lock(call->mutex);
      if (call->done) co_return std::move(call->outcome);
    }
    // The lock's scope has ended by here. Holding it while suspended would block completeForeign,
    // and the coroutine could resume on another thread, which may not unlock the mutex.
    co_await call->wakeup.changed(seen);
  }
}

// Sorts host outcomes into three: success returns, a declared error is rethrown as a
// TransportError, and anything else is a HostContractBreach. That last group includes a cancelled
// code and an error whose bytes do not decode.
void checkForeign(const ForeignOutcome& outcome, std::string_view method) {
  switch (outcome.code) {
    case VARN_NET_IROH_CALL_SUCCESS:
      return;
    case VARN_NET_IROH_CALL_ERROR: {
      TransportError error = TransportError::Endpoint;
      try {
        error = decodeTransportError(outcome.error);
      } catch (const DecodeFailure&) {
        throw HostContractBreach(std::string(method) + " failed with an unreadable error");
      }
      // Leaves by throwing, which is why no break follows.
      support::raise(error);
    }
    default:
      // Here the error bytes are read as message text, not as an encoded TransportError.
      throw HostContractBreach(std::string(method) + " failed: " + std::string(outcome.error.begin(), outcome.error.end()));
  }
}

// Loads and stores use the default sequentially consistent order, so a thread that sees a table
// pointer also sees what was written to the table before it was registered.
const VarnNetIrohRequestHandlerVTable* requestHandlerTable() { return requestTable.load(); }
const VarnNetIrohSubscriptionHandlerVTable* subscriptionHandlerTable() { return subscriptionTable.load(); }
const VarnNetIrohDuplexHandlerVTable* duplexHandlerTable() { return duplexTable.load(); }
void registerTable(const VarnNetIrohRequestHandlerVTable* table) { requestTable.store(table); }
void registerTable(const VarnNetIrohSubscriptionHandlerVTable* table) { subscriptionTable.store(table); }
void registerTable(const VarnNetIrohDuplexHandlerVTable* table) { duplexTable.store(table); }

namespace {

// A proxy of a host object of one callback interface: it holds the host's
// handle, calls the table's methods with it, and releases it when it goes.
template <class Interface, class Table>
class ForeignHandler : public Interface {
 public:
  ForeignHandler(std::uint64_t handle, const Table* table) : handle_(handle), table_(table) {}
  // Copying is deleted because two proxies with one handle would release it twice.
  ~ForeignHandler() override { table_->release(handle_); }
  ForeignHandler(const ForeignHandler&) = delete;
  ForeignHandler& operator=(const ForeignHandler&) = delete;

 protected:
  // Calls the host's asynchronous `function` with the authenticated peer, the
  // request and the library handles `objects` makes when the call is made
  // (none, or one), and throws for a failed outcome.
  template <class Function, class Objects>
  Task<ForeignOutcome> invoke(std::string_view method, Function Table::*function, std::string peer, Bytes request,
                              Objects objects) {
    // The lambda works on copies and never touches the proxy through this. The copies do not
    // extend the handle's life: the proxy's destructor still releases it.
    const std::uint64_t handle = handle_;
    const Table* table = table_;
    auto pending = callForeign([handle, table, function, peer = std::move(peer), request = std::move(request),
                                objects = std::move(objects)](VarnNetIrohForeignComplete complete, std::uint64_t data,
                                                              VarnNetIrohForeignFuture* out) {
      // Unpacks the tuple between the request and the completion arguments: an empty tuple adds
      // nothing, a tuple of one adds one handle. Because objects() runs only here, a call that is
      // never made leaves no handle behind in the table.
      std::apply(
          [&](auto... made) {
            (table->*function)(handle, toBuffer(encodeString(peer)), toBuffer(encodeBytes(request)), made..., complete,
                               data, out);
          },
          objects());
    });
    ForeignOutcome outcome = co_await std::move(pending);
    // Throws for a failed outcome, so callers get only successful ones and need not look at the
    // code.
    checkForeign(outcome, method);
    co_return outcome;
  }

  const std::uint64_t handle_;
  const Table* const table_;
};

// No library object goes with the call.
std::tuple<> noObjects() { return {}; }

class ForeignRequestHandler final : public ForeignHandler<RequestHandler, VarnNetIrohRequestHandlerVTable> {
 public:
  using ForeignHandler::ForeignHandler;

  Task<HandlerReply> handle(std::string peer, Bytes request) override {
    auto pending = invoke("RequestHandler.handle", &VarnNetIrohRequestHandlerVTable::handle, std::move(peer),
                          std::move(request), &noObjects);
    const ForeignOutcome outcome = co_await std::move(pending);
    try {
      // A success code is not enough: a reply that does not decode counts as a breach too.
      co_return decodeHandlerReply(outcome.value);
    } catch (const DecodeFailure& error) {
      throw HostContractBreach(std::string("RequestHandler.handle answered an unreadable reply: ") + error.what());
    }
  }

  // A synchronous host call: no future and no completion, just a status the host fills in. It
  // starts as success, so a host that writes nothing reports no failure.
  void responseWrite(const ResponseWriteTiming& timing) override {
    VarnNetIrohCallStatus status{VARN_NET_IROH_CALL_SUCCESS, {0, 0, nullptr}};
    table_->response_write(handle_, toBuffer(encodeResponseWriteTiming(timing)), nullptr, &status);
    // Consumed before the code is looked at, so the buffer is freed on success as well.
    const Bytes message = consume(status.error_buf);
    if (status.code != VARN_NET_IROH_CALL_SUCCESS) {
      throw HostContractBreach("RequestHandler.responseWrite failed: " + std::string(message.begin(), message.end()));
    }
  }
};

class ForeignSubscriptionHandler final
    : public ForeignHandler<SubscriptionHandler, VarnNetIrohSubscriptionHandlerVTable> {
 public:
  using ForeignHandler::ForeignHandler;

  Task<void> subscribe(std::string peer, Bytes request, std::shared_ptr<SubscriptionOutput> output) override {
    // The handle is a further reference to the output, owned by the host from the moment of the
    // call. The host has to release it, or the output stays alive in the table.
    auto outputHandle = [output] {
      return std::tuple{Handles::instance().add(ObjectKind::subscriptionOutput, output)};
    };
    auto pending = invoke("SubscriptionHandler.subscribe", &VarnNetIrohSubscriptionHandlerVTable::subscribe,
                          std::move(peer), std::move(request), std::move(outputHandle));
    // A successful outcome carries nothing of use here; only a failure matters, and that arrives
    // as an exception.
    co_await std::move(pending);
  }
};

class ForeignDuplexHandler final : public ForeignHandler<DuplexHandler, VarnNetIrohDuplexHandlerVTable> {
 public:
  using ForeignHandler::ForeignHandler;

  Task<void> exchange(std::string peer, Bytes request, std::shared_ptr<PeerDuplex> stream) override {
    // As with a subscription's output, the host gets its own reference to the stream under a new
    // handle.
    auto streamHandle = [stream] { return std::tuple{Handles::instance().add(ObjectKind::peerDuplex, stream)}; };
    auto pending = invoke("DuplexHandler.exchange", &VarnNetIrohDuplexHandlerVTable::exchange, std::move(peer),
                          std::move(request), std::move(streamHandle));
    co_await std::move(pending);
  }
};

}  // namespace

// Gives null when no table is registered yet. In that case no proxy exists and the host's handle
// is not released here. The two factories below behave the same way.
std::shared_ptr<RequestHandler> foreignRequestHandler(std::uint64_t handle) {
  const auto* table = requestHandlerTable();
  if (table == nullptr) return nullptr;
  return std::make_shared<ForeignRequestHandler>(handle, table);
}

std::shared_ptr<SubscriptionHandler> foreignSubscriptionHandler(std::uint64_t handle) {
  const auto* table = subscriptionHandlerTable();
  if (table == nullptr) return nullptr;
  return std::make_shared<ForeignSubscriptionHandler>(handle, table);
}

std::shared_ptr<DuplexHandler> foreignDuplexHandler(std::uint64_t handle) {
  const auto* table = duplexHandlerTable();
  if (table == nullptr) return nullptr;
  return std::make_shared<ForeignDuplexHandler>(handle, table);
}

std::shared_ptr<Future> futureOf(std::uint64_t handle) { return Futures::instance().get(handle); }
std::shared_ptr<Future> removeFuture(std::uint64_t handle) { return Futures::instance().remove(handle); }

// Never blocks. The test of ready and the storing of the continuation share the lock that finish()
// takes, so an outcome cannot slip in between them unnoticed.
void pollFuture(const std::shared_ptr<Future>& future, VarnNetIrohFutureContinuation continuation,
                std::uint64_t data) {
  {
    std::lock_guard lock(future->mutex);
    if (!future->ready) {
      // Only one continuation is kept: a second poll before the outcome replaces the first.
      future->continuation = continuation;
      future->data = data;
      return;
    }
  }
  // Called on the polling thread, after the lock is released, because the continuation may collect
  // the result at once.
  continuation(data, VARN_NET_IROH_POLL_READY);
}

// Does nothing to a call that is already finished, whose result stays collectable. Otherwise the
// host is woken at once with a cancelled outcome and does not wait for the task to stop.
void cancelFuture(const std::shared_ptr<Future>& future) {
  support::TaskHandle<void> task;
  bool abortable = false;
  {
    std::lock_guard lock(future->mutex);
    if (future->ready) return;
    task = future->task;
    abortable = future->abortable;
  }
  if (abortable) task.cancel();
  // Takes the mutex itself, so it has to come after the locked scope. When the task of a call that
  // is not abortable ends later, its result is dropped.
  future->finish(VARN_NET_IROH_CALL_CANCELLED, {}, {});
}

// Hands the result over without waiting; the host must have been told that the call is ready.
// Asking too early is reported in the status and leaves the future usable.
Bytes completeFuture(const std::shared_ptr<Future>& future, VarnNetIrohCallStatus* status) {
  std::lock_guard lock(future->mutex);
  if (!future->ready) {
    setUnexpected(status, "the call is not ready");
    return {};
  }
  if (future->collected) {
    setUnexpected(status, "the call's result was already collected");
    return {};
  }
  // The value is moved out below, so without this mark a second collection would look like a
  // success with an empty result.
  future->collected = true;
  status->code = future->code;
  status->error_buf = VarnNetIrohBuffer{0, 0, nullptr};
  if (future->code != VARN_NET_IROH_CALL_SUCCESS) {
    // A cancelled call has no error bytes, so its buffer comes out null.
    status->error_buf = toBuffer(future->error);
    return {};
  }
  return std::move(future->value);
}

// For a host that no longer wants the result. Clearing the continuation means that a later
// finish() wakes nobody.
void abandonFuture(const std::shared_ptr<Future>& future) {
  std::lock_guard lock(future->mutex);
  if (!future->ready && future->abortable) future->task.cancel();
  future->continuation = nullptr;
}

}  // namespace varn::peer_transport::ffi
