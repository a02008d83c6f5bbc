/*
 * Tests the behaviour that source interfaces supply themselves: the inline image source, and the
 * defaults a thread creation source inherits. The coroutines run to completion on a private event
 * loop, so a test sees a plain value or the raised error. A small stub supplies the overrides, and
 * its recorded lookups show what the default status query asks for.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "domain/host_sources.h"
#include "support/error.h"
#include "support/tests/async_test_support.h"
#include "support/tests/expect_raises.h"

namespace varn::domain {
namespace host_sources_test {

using support::Task;
using support::testing::finishedValue;

// Turns an awaited call into a blocking one. The context is declared before the handle and so
// outlives it. The lambdas passed in capture test locals by reference, which means their work has
// to finish before this returns.
template <class T, class F>
T run(F factory) {
  boost::asio::io_context ioc;
  auto handle = support::spawn(ioc.get_executor(), std::move(factory));
  return finishedValue(ioc, handle);
}

TEST(InlineImageInputSource, PassesBytesThroughOrRefusesEmptyOnes) {
  InlineImageInputSource source;
  InputAttachment attachment;
  attachment.id = "att-1";
  attachment.mimeType = "image/heic";
  const support::Bytes bytes{1, 2, 3};
  const support::Bytes empty;
  // Arguments of an awaited call are named: g++ 12 destroys braced temporaries
  // in a co_await expression twice.
  const ConversationKey key{"h", "a"};
  // The payload takes its bytes from the caller, but its type and id from the attachment.
  const auto payload = run<PreparedImagePayload>(
      [&]() -> Task<PreparedImagePayload> { co_return co_await source.prepare(attachment, key, bytes); });
  EXPECT_EQ(payload, PreparedImagePayload{(PreparedImageInline{bytes, "image/heic", "att-1"})});
  // No bytes at all is treated as a missing file and does not produce an empty image.
  EXPECT_RAISES(AttachmentPreparationError::missingFile, {
    run<PreparedImagePayload>(
        [&]() -> Task<PreparedImagePayload> { co_return co_await source.prepare(attachment, key, empty); });
  });
}

// A source that implements only what has no default.
class LookupOnlySource final : public ThreadCreationSource {
 public:
  // The reply for the next lookups; while it is empty, lookup raises a conflict instead.
  std::optional<HostCreationResult> answer;
  std::vector<std::pair<std::string, std::optional<std::string>>> lookups;

  Task<HostCreationResult> create(std::string id, ThreadSelection selection) override {
    (void)id;
    (void)selection;
    co_return HostCreationUnknown{};
  }
  Task<HostCreationResult> lookup(std::string operationID, std::optional<std::string> remoteID) override {
    // Recorded before the possible raise, so a failing lookup leaves a trace too.
    lookups.emplace_back(operationID, remoteID);
    if (!answer) support::raise(ThreadCreationError::conflict);
    co_return *answer;
  }
  Task<HostCreationCancellationResult> cancel(std::string id, std::optional<std::string> remote) override {
    (void)id;
    (void)remote;
    co_return HostCreationCancellationResult::unsupported;
  }
  Task<HostCreationResult> resumePartial(std::string id, std::string resource, ThreadSelection selection) override {
    (void)id;
    (void)resource;
    (void)selection;
    co_return HostCreationUnknown{};
  }
};

TEST(ThreadCreationSource, Defaults) {
  LookupOnlySource source;
  // The inherited version must accept the call and do nothing that throws.
  source.setPendingCreateAgent("agent");
  EXPECT_FALSE(source.requiresConfigurationConfirmation(ThreadSelection{}));
  const ConversationKey key{"h", "a"};
  const ThreadSelection selection;
  const std::string op = "op";
  // A source that does not override confirmation refuses it by raising, so a caller cannot mistake
  // it for success. The `co_return true` merely gives the helper a value type.
  EXPECT_RAISES(ThreadCreationError::unverifiedCapability, {
    run<bool>([&]() -> Task<bool> {
      co_await source.confirmCreationConfiguration(op, key, selection);
      co_return true;
    });
  });

  // The default status is derived from a lookup: pending becomes the accepted phase. The remote id
  // "remote-1" does not appear in the expected status, and the lookup itself is made with the
  // operation id and no remote id.
  source.answer = HostCreationPending{"remote-1"};
  const auto status =
      run<ThreadCreationStatus>([&]() -> Task<ThreadCreationStatus> { const std::string id = "op-1";
    co_return co_await source.creationStatus(id); });
  EXPECT_EQ(status, (ThreadCreationStatus{"op-1", std::nullopt, ThreadCreationStatus::Phase::accepted, std::nullopt,
                                          std::nullopt, false}));
  // Stops the test if the count is wrong, because the next line indexes the vector.
  ASSERT_EQ(source.lookups.size(), 1u);
  EXPECT_EQ(source.lookups[0], (std::pair<std::string, std::optional<std::string>>{"op-1", std::nullopt}));

  // With no answer set the stub raises, and the default must neither swallow the error nor turn it
  // into a status.
  source.answer.reset();
  try {
    run<ThreadCreationStatus>([&]() -> Task<ThreadCreationStatus> { const std::string id = "op-2";
    co_return co_await source.creationStatus(id); });
    ADD_FAILURE();
  } catch (const support::Error& e) {
    EXPECT_TRUE(e.is(ThreadCreationError::conflict));  // passed on unchanged
  }
}

}  // namespace host_sources_test
}  // namespace varn::domain
