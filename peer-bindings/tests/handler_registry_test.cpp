// The handler registries and callback tables, driven as the library drives
// them: handlers handed over and released, calls completed with their result
// or failure, a stale handle, a dropped call, and a clone of a handler the
// application owns.

#include "peer-bindings/handler_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <map>
#include <mutex>

#include "peer-bindings/contract.h"
#include "peer-bindings/library_calls.h"
#include "peer-bindings/library_values.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-transport/ffi_values.h"
#include "support/clock.h"

namespace varn::peer_bindings {
namespace handler_registry_test {

using support::Bytes;
using support::Task;
namespace ffi = peer_transport::ffi;

// Completions the bindings made, by the callback data the "library" gave.
struct Completed {
  // Decides how the buffers are read: on success `value` holds the encoded reply, on a declared
  // error `error` holds an encoded TransportError, and on an unexpected error it holds plain text.
  std::int8_t code = 0;
  Bytes value;
  Bytes error;
};
// Guards `completed`. Entries are not erased between tests, so each call in this file uses a data
// number of its own; a repeated one could make awaitCompletion() return an earlier result.
std::mutex completedMutex;
std::map<std::uint64_t, Completed> completed;

// Handed to the request table as the completion callback. The buffers are converted before the
// lock is taken, so the mutex covers no more than the map update. A second completion with the
// same data would replace the first.
void recordCompletion(std::uint64_t data, VarnNetIrohForeignResult result) {
  Completed c{result.call_status.code, detail::fromLibrary(result.return_value),
              detail::fromLibrary(result.call_status.error_buf)};
  std::lock_guard lock(completedMutex);
  completed[data] = std::move(c);
}

// Returns a copy made under the lock, so the caller holds no reference into the map while another
// completion changes it.
std::optional<Completed> completionOf(std::uint64_t data) {
  std::lock_guard lock(completedMutex);
  const auto found = completed.find(data);
  if (found == completed.end()) return std::nullopt;
  return found->second;
}

// A handler whose behaviour is whatever the test puts in `body`. It must be set before the first
// call, since an empty std::function throws when it is called.
struct Echo final : RequestHandler {
  std::function<Task<HandlerReply>(std::string, Bytes)> body;
  Task<HandlerReply> handle(std::string authenticatedPeer, Bytes request) override {
    co_return co_await body(std::move(authenticatedPeer), std::move(request));
  }
  void responseWrite(const ResponseWriteTiming&) override {}
};

class HandlerRegistryTest : public ::testing::Test {
 protected:
  // The tests go straight to the callback tables and not through a binding operation, so the
  // bindings are made ready here first.
  void SetUp() override { ensureReady(); }

  // Plays the library: calls `handle` of the request table and gives the
  // pending work it got back.
  VarnNetIrohForeignFuture call(std::uint64_t handle, std::uint64_t data, const Bytes& body) {
    // The table gives the pending work back through the last argument. To drop or finish with it,
    // a test passes its handle to its own free function.
    VarnNetIrohForeignFuture pending{0, nullptr};
    detail::requestHandlerTable().handle(handle, detail::toLibrary(ffi::encodeString("peer-id")),
                                         detail::toLibrary(ffi::encodeBytes(body)), &recordCompletion, data, &pending);
    return pending;
  }

  // Handler tasks run on `io`, so the wait has to drive it. On a timeout the expectation fails and
  // an empty Completed comes back, which lets the test go on without reading an empty optional.
  Completed awaitCompletion(std::uint64_t data) {
    EXPECT_TRUE(testing::runUntil(io, [&] { return completionOf(data).has_value(); }));
    return completionOf(data).value_or(Completed{});
  }

  // Handlers are handed over with this context's executor, so their tasks make progress only while
  // a test runs it.
  boost::asio::io_context io;
};

TEST_F(HandlerRegistryTest, AHandlerHandedOverTwiceHasTwoHandlesAndOutlivesEitherRelease) {
  auto echo = std::make_shared<Echo>();
  echo->body = [](std::string peer, Bytes request) -> Task<HandlerReply> {
    // The reply is the peer's identity followed by the request: "peer-id" and '!' give "peer-id!",
    // which shows that both arguments arrived.
    Bytes reply = support::toBytes(peer);
    reply.insert(reply.end(), request.begin(), request.end());
    co_return HandlerReply{reply, "attempt"};
  };
  // The registry is shared by the whole process, so the counts are compared with this starting
  // value and not with zero.
  const auto before = detail::registeredHandlers().requests;
  const std::uint64_t first = detail::handOver(std::shared_ptr<RequestHandler>(echo), io.get_executor());
  const std::uint64_t second = detail::handOver(std::shared_ptr<RequestHandler>(echo), io.get_executor());
  EXPECT_NE(first, second);
  EXPECT_EQ(first % 2, 1u);
  EXPECT_EQ(second % 2, 1u);
  EXPECT_EQ(detail::registeredHandlers().requests, before + 2);

  // Ends one registration of the shared handler. The call through `second` below must still reach
  // the same object.
  detail::requestHandlerTable().release(first);
  EXPECT_EQ(detail::registeredHandlers().requests, before + 1);
  const auto pending = call(second, 1, Bytes{'!'});
  const Completed done = awaitCompletion(1);
  EXPECT_EQ(done.code, VARN_NET_IROH_CALL_SUCCESS);
  EXPECT_EQ(ffi::decodeHandlerReply(done.value), (HandlerReply{support::toBytes("peer-id!"), "attempt"}));
  pending.free(pending.handle);

  // The clone adds a registration beside `second`, so two releases are needed to bring the count
  // back to `before`.
  const std::uint64_t third = detail::requestHandlerTable().clone(second);
  EXPECT_NE(third, second);
  detail::requestHandlerTable().release(second);
  detail::requestHandlerTable().release(third);
  EXPECT_EQ(detail::registeredHandlers().requests, before);
  EXPECT_EQ(detail::requestHandlerTable().clone(third), 0u) << "a released handle names nothing";
}

TEST_F(HandlerRegistryTest, FailuresCompleteAsDeclaredErrorsOrUnexpectedOnesWithTheirText) {
  auto failing = std::make_shared<Echo>();
  failing->body = [](std::string, Bytes request) -> Task<HandlerReply> {
    if (request == Bytes{'r'}) support::raise(TransportError::Remote);
    throw std::runtime_error("the handler broke");
    // Never reached, but co_return is what makes this lambda a coroutine. Without it the lambda
    // would be an ordinary function that throws when called, before there is a task.
    co_return HandlerReply{};
  };
  const std::uint64_t handle = detail::handOver(std::shared_ptr<RequestHandler>(failing), io.get_executor());
  // Both calls are pending on one handle at the same time, and the data numbers 10 and 11 tell
  // their completions apart.
  call(handle, 10, Bytes{'r'});
  call(handle, 11, Bytes{'x'});
  const Completed declared = awaitCompletion(10);
  EXPECT_EQ(declared.code, VARN_NET_IROH_CALL_ERROR);
  EXPECT_EQ(ffi::decodeTransportError(declared.error), TransportError::Remote);
  const Completed unexpected = awaitCompletion(11);
  EXPECT_EQ(unexpected.code, VARN_NET_IROH_CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(support::toString(unexpected.error), "the handler broke");

  // A handle that names nothing: the call completes at once as unexpected.
  call(handle + 1'000'000, 12, Bytes{});
  // Read without running the io_context: the completion must already be recorded when the call
  // returns.
  const auto stale = completionOf(12);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->code, VARN_NET_IROH_CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(support::toString(stale->error), describe(BindingInternalError::unexpectedStaleHandle));
  detail::requestHandlerTable().release(handle);
}

TEST_F(HandlerRegistryTest, ADroppedCallCancelsItsTask) {
  // Nothing advances this clock, so the hour never passes and cancellation is what can end the
  // sleep.
  support::ManualClock clock;
  std::atomic<bool> cancelled{false};
  auto slow = std::make_shared<Echo>();
  slow->body = [&](std::string, Bytes) -> Task<HandlerReply> {
    try {
      co_await clock.sleep(std::chrono::hours(1));
    } catch (const std::exception& error) {
      cancelled = support::isCancellation(error);
      // Rethrown so that the task itself ends as cancelled and does not go on to produce a reply.
      throw;
    }
    co_return HandlerReply{};
  };
  const std::uint64_t handle = detail::handOver(std::shared_ptr<RequestHandler>(slow), io.get_executor());
  const auto pending = call(handle, 20, Bytes{});
  // The handler must be asleep before the call is dropped. Freed earlier, the task could be
  // cancelled before it entered the try block, and `cancelled` would stay false.
  ASSERT_TRUE(testing::runUntil(io, [&] { return clock.pendingSleepers() == 1; }));
  pending.free(pending.handle);
  EXPECT_TRUE(testing::runUntil(io, [&] { return cancelled.load(); }));
  detail::requestHandlerTable().release(handle);
}

TEST_F(HandlerRegistryTest, AWriteTimingForAStaleHandleIsDroppedWithoutFailing) {
  // The status starts at 9, so a success code read back afterwards must have been written by the
  // table.
  VarnNetIrohCallStatus status{9, {0, 0, nullptr}};
  detail::requestHandlerTable().response_write(
      999'999'999, detail::toLibrary(ffi::encodeResponseWriteTiming({"ID", 1, 2, "submitted", 3, 4})), nullptr,
      &status);
  EXPECT_EQ(status.code, VARN_NET_IROH_CALL_SUCCESS);
}

}  // namespace handler_registry_test
}  // namespace varn::peer_bindings
