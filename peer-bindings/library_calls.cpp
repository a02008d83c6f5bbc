#include "peer-bindings/library_calls.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>

#include "peer-bindings/binding_error.h"
#include "peer-bindings/contract.h"
#include "peer-bindings/library_values.h"
#include "support/detail/pending_handler.h"

namespace varn::peer_bindings::detail {

VarnNetIrohBuffer toLibrary(support::ByteView bytes) {
  VarnNetIrohCallStatus status = emptyStatus();
  VarnNetIrohBuffer buffer = varn_net_iroh_buffer_from_bytes(bytes.data(), bytes.size(), &status);
  const support::Bytes message = fromLibrary(status.error_buf);
  if (status.code != VARN_NET_IROH_CALL_SUCCESS) {
    failBinding(BindingInternalError::libraryPanic, "no buffer: " + support::toString(message));
  }
  return buffer;
}

support::Bytes fromLibrary(VarnNetIrohBuffer buffer) {
  support::Bytes bytes;
  if (buffer.data != nullptr && buffer.len > 0) bytes.assign(buffer.data, buffer.data + buffer.len);
  if (buffer.data != nullptr) {
    VarnNetIrohCallStatus status = emptyStatus();
    varn_net_iroh_buffer_free(buffer, &status);
  }
  return bytes;
}

void checkStatus(VarnNetIrohCallStatus& status, bool declaresError) {
  const support::Bytes error = fromLibrary(std::exchange(status.error_buf, VarnNetIrohBuffer{0, 0, nullptr}));
  switch (status.code) {
    case VARN_NET_IROH_CALL_SUCCESS:
      return;
    case VARN_NET_IROH_CALL_ERROR: {
      if (!declaresError) failBinding(BindingInternalError::unexpectedCallError);
      const TransportError declared = readTransportError(error);
      support::raise(declared, describe(declared));
    }
    case VARN_NET_IROH_CALL_UNEXPECTED_ERROR:
      failBinding(BindingInternalError::libraryPanic,
                  error.empty() ? "the peer library failed without a message" : support::toString(error));
    case VARN_NET_IROH_CALL_CANCELLED:
      failBinding(BindingInternalError::cancelledCall);
    default:
      failBinding(BindingInternalError::unexpectedCallStatusCode,
                  "a call ended with the status " + std::to_string(status.code));
  }
}

support::Bytes callSync(bool declaresError, const std::function<VarnNetIrohBuffer(VarnNetIrohCallStatus*)>& call) {
  ensureReady();
  VarnNetIrohCallStatus status = emptyStatus();
  support::Bytes value = fromLibrary(call(&status));
  checkStatus(status, declaresError);
  return value;
}

namespace {

// What a pending call's continuation reaches: the parked completion of the
// awaiting task, which posts to that task's executor.
struct PendingCall {
  std::uint64_t future = 0;
  support::detail::PendingHandler<void(std::exception_ptr)> waiter;
};

void onCallReady(std::uint64_t data, std::int8_t pollResult) {
  auto* shared = reinterpret_cast<std::shared_ptr<PendingCall>*>(data);
  if (pollResult != VARN_NET_IROH_POLL_READY) {
    varn_net_iroh_future_poll((*shared)->future, &onCallReady, data);
    return;
  }
  const std::unique_ptr<std::shared_ptr<PendingCall>> owned(shared);
  (*owned)->waiter.complete(nullptr);
}

}  // namespace

support::Task<support::Bytes> callAsync(bool declaresError, std::function<std::uint64_t()> start) {
  ensureReady();
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  std::uint64_t future = 0;
  // A failure to start comes back as the completion's exception, rethrown here.
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [&](auto handler) {
        auto pending = std::make_shared<PendingCall>();
        pending->waiter = support::detail::PendingHandler<void(std::exception_ptr)>(std::move(handler), executor);
        try {
          future = start();
        } catch (...) {
          pending->waiter.complete(std::current_exception());
          return;
        }
        pending->future = future;
        auto* data = new std::shared_ptr<PendingCall>(std::move(pending));
        varn_net_iroh_future_poll(future, &onCallReady, reinterpret_cast<std::uint64_t>(data));
      },
      boost::asio::use_awaitable);
  VarnNetIrohCallStatus status = emptyStatus();
  support::Bytes value = fromLibrary(varn_net_iroh_future_complete(future, &status));
  varn_net_iroh_future_free(future);
  checkStatus(status, declaresError);
  co_return value;
}

support::Task<support::Bytes> callMethod(const LibraryObject& object,
                                         std::function<std::uint64_t(CallReference& self)> start, bool declaresError) {
  CallReference self(object);
  std::function<std::uint64_t()> begin = [&] { return start(self); };
  co_return co_await callAsync(declaresError, begin);
}

support::Task<support::Bytes> callMethod(const LibraryObject& object, PlainMethod method) {
  const std::function<std::uint64_t(CallReference&)> start = [method](CallReference& self) {
    return method(self.take());
  };
  co_return co_await callMethod(object, start);
}

support::Task<support::Bytes> callMethod(const LibraryObject& object, TimedMethod method, std::uint64_t timeoutMs) {
  const std::function<std::uint64_t(CallReference&)> start = [method, timeoutMs](CallReference& self) {
    return method(self.take(), timeoutMs);
  };
  co_return co_await callMethod(object, start);
}

support::Task<support::Bytes> callMethod(const LibraryObject& object, ArgumentMethod method, support::Bytes argument) {
  const std::function<std::uint64_t(CallReference&)> start = [method, &argument](CallReference& self) {
    VarnNetIrohBuffer buffer = toLibrary(argument);
    return method(self.take(), buffer);
  };
  co_return co_await callMethod(object, start);
}

support::Task<support::Bytes> callMethod(const LibraryObject& object, TimedArgumentMethod method,
                                         support::Bytes argument, std::uint64_t timeoutMs) {
  const std::function<std::uint64_t(CallReference&)> start = [method, &argument, timeoutMs](CallReference& self) {
    VarnNetIrohBuffer buffer = toLibrary(argument);
    return method(self.take(), buffer, timeoutMs);
  };
  co_return co_await callMethod(object, start);
}

void callSyncMethod(const LibraryObject& object, void (*method)(std::uint64_t, VarnNetIrohCallStatus*)) {
  CallReference self(object);
  callSync(false, [&](VarnNetIrohCallStatus* status) {
    method(self.take(), status);
    return VarnNetIrohBuffer{0, 0, nullptr};
  });
}

CallReference::~CallReference() {
  if (handle_ != 0) releaseReference(*kind_, handle_);
}

}  // namespace varn::peer_bindings::detail
