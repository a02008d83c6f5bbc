// The turn-diff loading pass over a scripted host whose answers arrive in an
// order each test chooses: what is stored, what is dropped as stale, when the
// reader's anchor is kept, and the retry.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "diff/turn_diff_loader.h"
#include "support/parked_task.h"
#include "support/tests/async_test_support.h"

namespace turn_diff_loader_test {

using namespace varn::diff;
using varn::domain::ConversationKey;
using varn::support::ParkedTask;
using varn::support::Task;
using varn::support::Uuid;

// What the host answers for a read, looked up by its first tool id.
struct Reply {
  std::optional<TimelineTurnDiff> answer;
  bool fails = false;
};

// A host whose reads wait until the test releases them.
struct ScriptedHost {
  std::map<std::string, Reply> replies;
  std::vector<std::vector<std::string>> reads;  // the tool ids of each read, in order
  std::deque<ParkedTask> waiting;

  TimelineTurnDiffSource::Read read() {
    return [this](std::vector<std::string> toolIDs) -> Task<std::optional<TimelineTurnDiff>> {
      reads.push_back(toolIDs);
      co_await varn::support::parkTask([this](ParkedTask parked) { waiting.push_back(std::move(parked)); });
      const Reply reply = replies[toolIDs.front()];
      if (reply.fails) throw std::runtime_error("host unreachable");
      co_return reply.answer;
    };
  }

  // Lets the oldest waiting read return.
  void releaseOne() {
    ASSERT_FALSE(waiting.empty());
    ParkedTask parked = std::move(waiting.front());
    waiting.pop_front();
    std::move(parked).resume();
  }
};

const char* const kPatch =
    "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1,2 @@\n a\n+b\n";

TimelineTurnDiff answerWith(std::string patch) {
  TimelineTurnDiff diff;
  diff.patch = std::move(patch);
  diff.toolFiles["p1"] = {{"a.txt", "@@ -1 +1,2 @@\n a\n+b\n"}};
  diff.commandKinds["s1"] = "read";
  return diff;
}

class TurnDiffLoaderTest : public ::testing::Test {
 protected:
  TurnDiffLoaderTest() {
    loader_ = std::make_unique<TurnDiffLoader>(
        main_.get_executor(), background_.get_executor(),
        TurnDiffLoader::Hooks{[this] { ++anchorsKept_; }, [this] { ++changes_; }});
  }

  // Runs both executors until neither has anything ready.
  void settle() {
    while (varn::support::testing::pump(main_) + varn::support::testing::pump(background_) > 0) {
    }
  }

  TimelineTurnDiffSource source(std::optional<Uuid> connection) {
    return TimelineTurnDiffSource(scope_, connection, host_.read());
  }

  const TimelineTurnDiffProjection* stored(const TimelineTurnDiffLookup& lookup) const {
    return loader_->cache().projection(scope_, lookup);
  }

  boost::asio::io_context main_;
  boost::asio::io_context background_;
  ScriptedHost host_;
  ConversationKey scope_{"host", "agent"};
  Uuid connection_ = Uuid::random();
  int anchorsKept_ = 0;
  int changes_ = 0;
  std::unique_ptr<TurnDiffLoader> loader_;
  const TimelineTurnDiffLookup first_{"m1", {"p1"}};
  const TimelineTurnDiffLookup second_{"m2", {"p2"}};
};

TEST_F(TurnDiffLoaderTest, ReadsEachVisibleLookupInTurnAndStoresItsShape) {
  host_.replies["p1"] = Reply{answerWith(kPatch)};
  host_.replies["p2"] = Reply{std::nullopt};
  loader_->setSource(source(connection_));
  loader_->setVisible({first_, second_});
  settle();
  ASSERT_EQ(host_.reads, (std::vector<std::vector<std::string>>{{"p1"}}));  // one read at a time

  host_.releaseOne();
  settle();
  const TimelineTurnDiffProjection* answer = stored(first_);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->hasResult);
  ASSERT_EQ(answer->finalFiles.size(), 1u);
  EXPECT_EQ(answer->finalFiles[0].path, "a.txt");
  EXPECT_EQ(answer->finalFiles[0].additions, 1);
  EXPECT_EQ(answer->commandKinds.at("s1"), "read");
  EXPECT_EQ(anchorsKept_, 1);
  ASSERT_EQ(host_.reads.size(), 2u);

  host_.releaseOne();
  settle();
  const TimelineTurnDiffProjection* none = stored(second_);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, TimelineTurnDiffProjection{});
  EXPECT_EQ(anchorsKept_, 1);  // a no-diff projection grows nothing

  // Answered lookups are not read again by a later pass.
  loader_->setVisible({second_, first_});
  settle();
  EXPECT_EQ(host_.reads.size(), 2u);
}

TEST_F(TurnDiffLoaderTest, AFailureIsStoredAndTheRetryReadsAgain) {
  host_.replies["p1"] = Reply{std::nullopt, true};
  loader_->setSource(source(connection_));
  loader_->setVisible({first_});
  settle();
  host_.releaseOne();
  settle();
  ASSERT_TRUE(stored(first_));
  EXPECT_TRUE(stored(first_)->readFailed);
  EXPECT_EQ(anchorsKept_, 1);

  host_.replies["p1"] = Reply{answerWith(kPatch)};
  EXPECT_TRUE(loader_->retry(first_));
  EXPECT_EQ(anchorsKept_, 2);
  EXPECT_EQ(loader_->batch().retry, 1);
  settle();
  host_.releaseOne();
  settle();
  EXPECT_TRUE(stored(first_)->hasResult);
  EXPECT_EQ(host_.reads.size(), 2u);
  // A result is no failure to retry.
  EXPECT_FALSE(loader_->retry(first_));
}

TEST_F(TurnDiffLoaderTest, AnAnswerForAnEarlierConnectionIsDropped) {
  host_.replies["p1"] = Reply{answerWith(kPatch)};
  loader_->setSource(source(connection_));
  loader_->setVisible({first_});
  settle();
  ASSERT_EQ(host_.waiting.size(), 1u);

  // The connection changes while the first read is out.
  const Uuid next = Uuid::random();
  loader_->setSource(source(next));
  settle();
  ASSERT_EQ(host_.waiting.size(), 2u);
  host_.replies["p1"] = Reply{std::nullopt};
  host_.releaseOne();  // the earlier pass's read returns first: dropped
  settle();
  EXPECT_FALSE(stored(first_));
  host_.releaseOne();
  settle();
  ASSERT_TRUE(stored(first_));
  EXPECT_FALSE(stored(first_)->hasResult);
  EXPECT_EQ(loader_->cache().connection(), next);
}

TEST_F(TurnDiffLoaderTest, ASplitThatFinishesAfterTheConversationChangedIsDropped) {
  host_.replies["p1"] = Reply{answerWith(kPatch)};
  loader_->setSource(source(connection_));
  loader_->setVisible({first_});
  settle();
  host_.releaseOne();
  varn::support::testing::pump(main_);  // the split is posted to the background executor
  loader_->setSource(TimelineTurnDiffSource(ConversationKey{"host", "other"}, connection_, host_.read()));
  settle();
  EXPECT_FALSE(loader_->cache().projection(scope_, first_));
  EXPECT_EQ(loader_->cache().size(), 0u);
  EXPECT_EQ(anchorsKept_, 0);
}

TEST_F(TurnDiffLoaderTest, NothingIsReadWithoutASourceOrAConnection) {
  loader_->setVisible({first_});
  settle();
  EXPECT_TRUE(host_.reads.empty());
  loader_->setSource(source(std::nullopt));
  settle();
  EXPECT_TRUE(host_.reads.empty());
  EXPECT_EQ(loader_->cache().scope(), scope_);  // activated all the same
  EXPECT_FALSE(loader_->retry(first_));
}

TEST_F(TurnDiffLoaderTest, ALoaderThatGoesAwayLeavesItsReadHarmless) {
  host_.replies["p1"] = Reply{answerWith(kPatch)};
  loader_->setSource(source(connection_));
  loader_->setVisible({first_});
  settle();
  loader_.reset();
  host_.releaseOne();
  settle();
  EXPECT_EQ(anchorsKept_, 0);
}

TEST_F(TurnDiffLoaderTest, AnUnchangedBatchDoesNotStartAgain) {
  host_.replies["p1"] = Reply{answerWith(kPatch)};
  loader_->setSource(source(connection_));
  loader_->setVisible({first_});
  loader_->setVisible({first_});
  loader_->setSource(source(connection_));  // same identity, a new read operation
  settle();
  EXPECT_EQ(host_.reads.size(), 1u);
}

}  // namespace turn_diff_loader_test
