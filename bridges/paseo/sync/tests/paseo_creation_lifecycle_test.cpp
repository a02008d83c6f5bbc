/*
 * Feeds creation records to the lifecycle and checks what it stores, what it refuses and what its
 * watchers receive. Records go straight into record, without a daemon; only the watcher tests need
 * the io_context, which they pump by hand after each step. The last test replays stored fuzzing
 * inputs through the decoder that the fuzzer uses.
 */
#include "bridges/paseo/sync/paseo_creation_lifecycle.h"
#include "support/json_library.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridges/paseo/sync/fuzz/daemon_replies.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::paseo {
namespace paseo_creation_lifecycle_test {

using Phase = domain::ThreadCreationStatus::Phase;
using support::Json;

// Builds a well-formed agent record; the extra fields are merged last and so can add to or replace
// the basic ones.
Json update(const std::string& operation, std::int64_t revision, const std::string& phase, Json extra = Json::object()) {
  Json out{{"kind", "agent"}, {"idempotencyKey", operation}, {"revision", revision}, {"phase", phase}};
  out.update(extra);
  return out;
}

// True only for the malformedResponse error. Returning normally or raising another support::Error
// gives false, and an exception of another type escapes and fails the test.
bool malformed(const std::function<void()>& action) {
  try {
    action();
  } catch (const support::Error& e) {
    return e.is(PaseoCreationError::malformedResponse);
  }
  return false;
}

struct Fixture {
  boost::asio::io_context ioc;
  std::shared_ptr<PaseoCreationLifecycle> lifecycle = std::make_shared<PaseoCreationLifecycle>(ioc.get_executor());

  // Every status the watcher receives, until its stream ends.
  struct Watched {
    // Shared with the coroutine, which keeps appending after the Watched value has been returned
    // to the test.
    std::shared_ptr<std::vector<domain::ThreadCreationStatus>> seen =
        std::make_shared<std::vector<domain::ThreadCreationStatus>>();
    support::TaskHandle<void> task;
  };
  Watched watch(const std::string& operation) {
    Watched out;
    out.task = support::spawn(ioc.get_executor(), [stream = std::make_shared<support::AsyncStream<domain::ThreadCreationStatus>>(
                                                        lifecycle->watch(operation)),
                                                    seen = out.seen]() -> support::Task<void> {
      while (auto status = co_await stream->next()) seen->push_back(std::move(*status));
    });
    // Runs the watcher up to its first wait, so it is already listening when the test records the
    // next update.
    support::testing::pump(ioc);
    return out;
  }
};

// Revision 2 is stored first, so another 2 and a later 1 are answered with the stored phase. Only
// 3 moves it on, and "prompt_started" is reported as agentReady.
TEST(PaseoCreationLifecycle, AnUpdateOfTheSameOrAnOlderRevisionChangesNothing) {
  Fixture f;
  EXPECT_EQ(f.lifecycle->record(update("op", 2, "workspace_ready"), "op", "h1").phase, Phase::workspaceReady);
  EXPECT_EQ(f.lifecycle->record(update("op", 2, "agent_ready"), "op", "h1").phase, Phase::workspaceReady);
  EXPECT_EQ(f.lifecycle->record(update("op", 1, "accepted"), "op", "h1").phase, Phase::workspaceReady);
  const domain::ThreadCreationStatus ready = f.lifecycle->record(update("op", 3, "prompt_started"), "op", "h1");
  EXPECT_EQ(ready.phase, Phase::agentReady);
  EXPECT_EQ(ready.revision, 3);
  EXPECT_TRUE(ready.supportsIdempotentStart);
}

TEST(PaseoCreationLifecycle, ATerminalStatusNeverChanges) {
  Fixture f;
  // The key joins the host passed to record with the agent id from the record: "h1" and "a9".
  const domain::ThreadCreationStatus done =
      f.lifecycle->record(update("op", 4, "completed", {{"agentId", "a9"}}), "op", "h1");
  EXPECT_EQ(done.phase, Phase::completed);
  EXPECT_EQ(done.key, (domain::ConversationKey{"h1", "a9"}));
  // A higher revision, 9 after 4, does not reopen a finished creation.
  EXPECT_EQ(f.lifecycle->record(update("op", 9, "failed"), "op", "h1").phase, Phase::completed);
}

TEST(PaseoCreationLifecycle, FailuresCarryACleanCode) {
  Fixture f;
  EXPECT_EQ(f.lifecycle->record(update("a", 1, "failed", {{"errorCode", "quota_exceeded"}}), "a", "h1").failureCode,
            "quota_exceeded");
  // A code with a space and an exclamation mark is not passed on; the general "create-failed"
  // takes its place.
  EXPECT_EQ(f.lifecycle->record(update("b", 1, "failed", {{"errorCode", "bad code!"}}), "b", "h1").failureCode,
            "create-failed");
  // With outcomeUnknown set, a "failed" record does not prove that nothing was created, so the
  // phase is unknown and not failed.
  EXPECT_EQ(f.lifecycle->record(update("c", 1, "failed", {{"outcomeUnknown", true}}), "c", "h1").phase, Phase::unknown);
}

TEST(PaseoCreationLifecycle, ARecordOfAnotherOperationOrMalformedIsRefused) {
  Fixture f;
  // The record names "other" while the caller expects "op", so a valid record must not be stored
  // under the wrong operation.
  EXPECT_TRUE(malformed([&] { f.lifecycle->record(update("other", 1, "accepted"), "op", "h1"); }));
  EXPECT_TRUE(malformed([&] { f.lifecycle->record(update("op", -1, "accepted"), "op", "h1"); }));
  EXPECT_TRUE(malformed([&] { f.lifecycle->record(update("op", 1, "dancing"), "op", "h1"); }));
  // The same phase is accepted above with an agentId; without one there is no conversation to
  // point to.
  EXPECT_TRUE(malformed([&] { f.lifecycle->record(update("op", 1, "completed"), "op", "h1"); }));
  EXPECT_TRUE(malformed([&] { f.lifecycle->record(Json{{"kind", "thread"}}, "op", "h1"); }));
  EXPECT_TRUE(malformed([&] { f.lifecycle->record(Json::object(), "op", "h1"); }));
  // Revisions written as floating-point numbers: whole, not negative, within
  // 64 bits (a huge negative one must not reach the integer conversion).
  for (const double revision : {-1e300, -1.0, 1.5, 1e19}) {
    Json record = update("op", 1, "accepted");
    record["revision"] = revision;
    EXPECT_TRUE(malformed([&] { f.lifecycle->record(record, "op", "h1"); })) << revision;
  }
  // None of the refused records left anything behind under "op".
  EXPECT_EQ(f.lifecycle->status("op"), std::nullopt);
}

TEST(PaseoCreationLifecycle, WatchersFollowUntilTheEndWhileSupportIsOn) {
  Fixture f;
  // Without support, a watch gives what is stored and ends.
  f.lifecycle->record(update("op", 1, "accepted"), "op", "h1");
  Fixture::Watched early = f.watch("op");
  EXPECT_TRUE(early.task.isDone());
  ASSERT_EQ(early.seen->size(), 1u);

  // From here on a watch stays open after giving the stored status, until the creation ends or
  // support is turned off.
  f.lifecycle->negotiate(true);
  Fixture::Watched watched = f.watch("op");
  EXPECT_EQ(f.lifecycle->observerCount("op"), 1u);
  f.lifecycle->record(update("op", 2, "workspace_ready"), "op", "h1");
  // Pumped between the two records, so the watcher takes revision 2 before revision 3 arrives.
  support::testing::pump(f.ioc);
  f.lifecycle->record(update("op", 3, "completed", {{"agentId", "a1"}}), "op", "h1");
  support::testing::pump(f.ioc);
  EXPECT_TRUE(watched.task.isDone());
  // The three are the stored revision 1, then 2 and 3 as they were recorded.
  ASSERT_EQ(watched.seen->size(), 3u);
  EXPECT_EQ(watched.seen->back().phase, Phase::completed);
  EXPECT_EQ(f.lifecycle->observerCount("op"), 0u);

  // Turning support off ends the watchers of running creations.
  Fixture::Watched other = f.watch("next");
  EXPECT_FALSE(other.task.isDone());
  f.lifecycle->negotiate(false);
  support::testing::pump(f.ioc);
  EXPECT_TRUE(other.task.isDone());
}

TEST(PaseoCreationLifecycle, OnlyTheNewestOperationsAreKept) {
  Fixture f;
  // The bound is inclusive, so one operation more than the limit is recorded and exactly the
  // oldest, "op0", has to go.
  for (std::size_t i = 0; i <= PaseoCreationLifecycle::kMaxOperations; ++i) {
    const std::string operation = "op" + std::to_string(i);
    f.lifecycle->record(update(operation, 1, "accepted"), operation, "h1");
  }
  EXPECT_EQ(f.lifecycle->status("op0"), std::nullopt);
  EXPECT_TRUE(f.lifecycle->status("op1").has_value());
  EXPECT_TRUE(f.lifecycle->status("op256").has_value());
}

// The fuzzing corpus (fuzz/daemon_replies.h), replayed: each file's
// records are stored or refused cleanly, in order, and each daemon reply is
// read or refused as its reader's properties say.
TEST(PaseoCreationLifecycle, TheRecordCorpusIsReadOrRefusedCleanly) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VARN_PASEO_SYNC_SOURCE_DIR) /
                                                               "tests/corpus_creation")) {
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const support::Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NO_THROW(fuzzing::decode(input)) << entry.path();
  }
  // Guards against a corpus directory that is empty or has lost files, with which the loop would
  // pass without testing much.
  EXPECT_GE(files, 18);
}

}  // namespace paseo_creation_lifecycle_test
}  // namespace varn::paseo
