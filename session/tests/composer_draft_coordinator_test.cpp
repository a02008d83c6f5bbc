/*
 * Drives the draft coordinator against a fake store whose writes can be held or made to fail, on
 * an `io_context` that the tests pump by hand. A save queues a write and returns a handle. The
 * store logs each write as "draft:" plus its text when the write begins, before any hold, so
 * `writes` shows what has started and the handles show what has finished. Between the two, tests
 * check `unsavedDraft`, reads and attachment merges, which share one order of work per thread.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <stdexcept>

#include "session/composer_draft_coordinator.h"
#include "session/tests/fake_session_store.h"
#include "support/tests/async_test_support.h"

namespace composer_draft_coordinator_test {

using namespace varn::domain;
using namespace varn::session;
using varn::session::fake_session_store::FakeSessionStore;
using varn::support::Date;
using varn::support::TaskHandle;
using varn::support::testing::finishedValue;
using varn::support::testing::pump;

const ConversationKey kA{"h", "a"};
const ConversationKey kB{"h", "b"};

// The date is fixed, so two calls with the same arguments make equal drafts; the test that saves
// one draft twice relies on this.
ComposerDraft draftOf(const ConversationKey& key, std::string text, std::string revision = "r1",
                      std::vector<InputAttachment> attachments = {}) {
  return ComposerDraft(key, std::move(text), std::move(attachments), Date{100}, std::move(revision), std::nullopt, {});
}

// A merge matches on `id` and `outboxKey` together; `byteSize` is what tells the replaced
// attachment from the one it replaces.
InputAttachment attachment(std::string id, std::string outboxKey, std::int64_t byteSize) {
  InputAttachment a;
  a.id = std::move(id);
  a.outboxKey = std::move(outboxKey);
  a.mimeType = "image/png";
  a.byteSize = byteSize;
  return a;
}

// `ioc` is declared first because the coordinator is built from its executor, and so it is also
// destroyed last.
struct DraftCoordinator : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<FakeSessionStore> store = std::make_shared<FakeSessionStore>();
  std::shared_ptr<ComposerDraftCoordinator> coordinator = ComposerDraftCoordinator::make(store, ioc.get_executor());

  template <class T>
  TaskHandle<T> start(varn::support::Task<T> task) {
    auto handle = varn::support::spawn(ioc.get_executor(), std::move(task));
    // Pumping here lets the task take its place in the thread's queue before the test makes its
    // next call.
    pump(ioc);
    return handle;
  }
};

TEST_F(DraftCoordinator, DraftsOfOneThreadAreWrittenInCallOrderAndTheNewestStaysUnsavedUntilWritten) {
  store->holdWrites = true;
  coordinator->save(draftOf(kA, "A"));
  coordinator->save(draftOf(kA, "B"));
  const auto c = coordinator->save(draftOf(kA, "C"));
  pump(ioc);
  // Three saves are queued, but B and C don't begin until A's write ends.
  EXPECT_EQ(store->writes, std::vector<std::string>{"draft:A"});
  store->release();
  pump(ioc);
  store->release();
  pump(ioc);
  // C's write has begun but is still held, so C still counts as unsaved.
  EXPECT_EQ(coordinator->unsavedDraft(kA)->text, "C");
  store->release();
  finishedValue(ioc, c);
  EXPECT_EQ(store->writes, (std::vector<std::string>{"draft:A", "draft:B", "draft:C"}));
  EXPECT_FALSE(coordinator->unsavedDraft(kA));
  EXPECT_EQ(store->drafts.at(kA).text, "C");
}

TEST_F(DraftCoordinator, AnEqualDraftSavedTwiceIsClearedByTheFirstWriteAndWrittenTwice) {
  store->holdWrites = true;
  coordinator->save(draftOf(kA, "A"));
  const auto second = coordinator->save(draftOf(kA, "A"));
  pump(ioc);
  store->release();
  pump(ioc);
  // The first write clears the unsaved draft because its draft equals the newest one, though the
  // second write is still held.
  EXPECT_FALSE(coordinator->unsavedDraft(kA));
  store->release();
  finishedValue(ioc, second);
  EXPECT_EQ(store->writes.size(), 2u);
}

TEST_F(DraftCoordinator, ThreadsWriteIndependentlyAndAFailureStaysWithItsThread) {
  store->holdWrites = true;
  store->failing = {"draft:a1"};
  const auto a = coordinator->save(draftOf(kA, "a1"));
  const auto b = coordinator->save(draftOf(kB, "b1"));
  pump(ioc);
  EXPECT_EQ(store->writes, (std::vector<std::string>{"draft:a1", "draft:b1"}));
  // Taking a1's hold out of the queue makes the next `release` open b1's, so the later write
  // finishes first.
  auto aHold = store->held.front();
  store->held.pop_front();
  store->release();
  finishedValue(ioc, b);
  EXPECT_FALSE(a.isDone());
  aHold->open();
  EXPECT_THROW(finishedValue(ioc, a), std::runtime_error);
  // A failed write leaves its draft unsaved, so the text can still be recovered.
  EXPECT_EQ(coordinator->unsavedDraft(kA)->text, "a1");
  EXPECT_FALSE(coordinator->unsavedDraft(kB));
  EXPECT_EQ(finishedValue(ioc, start(coordinator->draft(kB)))->text, "b1");
}

TEST_F(DraftCoordinator, AReadAfterAFailedWriteFailsUntilTheNextWriteSucceeds) {
  store->failing = {"draft:bad"};
  EXPECT_THROW(finishedValue(ioc, coordinator->save(draftOf(kA, "bad"))), std::runtime_error);
  EXPECT_THROW(finishedValue(ioc, start(coordinator->draft(kA))), std::runtime_error);
  // The first failing read doesn't use up the error, and neither read reaches the store.
  EXPECT_THROW(finishedValue(ioc, start(coordinator->draft(kA))), std::runtime_error);
  EXPECT_EQ(store->reads, 0);
  finishedValue(ioc, coordinator->save(draftOf(kA, "good")));
  EXPECT_EQ(finishedValue(ioc, start(coordinator->draft(kA)))->text, "good");
}

TEST_F(DraftCoordinator, AcceptingADraftForgetsItOnlyUnderItsRevision) {
  store->holdWrites = true;
  const auto save = coordinator->save(draftOf(kA, "A", "r7"));
  coordinator->didAcceptDraft(kA, std::nullopt);
  coordinator->didAcceptDraft(kA, "r6");
  EXPECT_TRUE(coordinator->unsavedDraft(kA));
  coordinator->didAcceptDraft(kA, "r7");
  EXPECT_FALSE(coordinator->unsavedDraft(kA));
  pump(ioc);
  store->release();
  finishedValue(ioc, save);
  // Forgetting the draft doesn't cancel its write, which was already queued.
  EXPECT_EQ(store->writes, std::vector<std::string>{"draft:A"});
}

TEST_F(DraftCoordinator, AMergeWithoutAMatchingStoredAttachmentWritesNothing) {
  EXPECT_FALSE(finishedValue(ioc, start(coordinator->mergeAttachment(attachment("x", "k1", 5), kA))));
  finishedValue(ioc, coordinator->save(draftOf(kA, "A", "r1", {attachment("x", "k1", 1)})));
  // Same id but another outbox key, so nothing matches.
  EXPECT_FALSE(finishedValue(ioc, start(coordinator->mergeAttachment(attachment("x", "k2", 5), kA))));
  EXPECT_EQ(store->writes, std::vector<std::string>{"draft:A"});
}

TEST_F(DraftCoordinator, AMergeReplacesTheFirstMatchingAttachmentOfTheStoredDraftOnly) {
  ComposerDraft stored = draftOf(kA, "A", "r3", {attachment("x", "k1", 1), attachment("x", "k1", 2)});
  finishedValue(ioc, coordinator->save(stored));
  // The unsaved draft is not consulted: the merge works on the stored one.
  store->holdWrites = true;
  coordinator->save(draftOf(kA, "B", "r4", {attachment("x", "k1", 1), attachment("x", "k1", 2)}));
  const auto merged = start(coordinator->mergeAttachment(attachment("x", "k1", 99), kA));
  // C becomes the newest unsaved draft while the merge waits behind B, yet the merge result below
  // carries B's revision, r4.
  const auto after = coordinator->save(draftOf(kA, "C", "r5"));
  pump(ioc);
  EXPECT_EQ(store->writes.back(), "draft:B");
  store->release();  // B
  pump(ioc);
  EXPECT_EQ(store->writes.back(), "draft:B");  // the merge's write is "draft:B" too
  store->release();  // the merge's write
  const auto result = finishedValue(ioc, merged);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->attachments[0].byteSize, 99);
  // Both stored attachments match, with sizes 1 and 2; only the first becomes 99.
  EXPECT_EQ(result->attachments[1].byteSize, 2);
  EXPECT_EQ(result->revision, "r4");
  EXPECT_EQ(result->updatedAt, Date{100});
  // The save after the merge waited for it.
  pump(ioc);
  EXPECT_EQ(store->writes, (std::vector<std::string>{"draft:A", "draft:B", "draft:B", "draft:C"}));
  store->release();
  finishedValue(ioc, after);
  EXPECT_EQ(coordinator->unsavedDraft(kA), std::nullopt);
}

TEST_F(DraftCoordinator, AFailedMergeFailsTheNextRead) {
  finishedValue(ioc, coordinator->save(draftOf(kA, "A", "r1", {attachment("x", "k1", 1)})));
  // Set after the save has succeeded; a merge keeps the text, so its write is also "draft:A" and
  // fails.
  store->failing = {"draft:A"};
  EXPECT_THROW(finishedValue(ioc, start(coordinator->mergeAttachment(attachment("x", "k1", 5), kA))),
               std::runtime_error);
  EXPECT_THROW(finishedValue(ioc, start(coordinator->draft(kA))), std::runtime_error);
}

}  // namespace composer_draft_coordinator_test
