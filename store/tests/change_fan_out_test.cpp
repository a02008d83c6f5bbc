/*
 * Checks how one published change reaches a store's routes, the persistence batch and the streams
 * of those who watch. The fixture wires a fan-out to routes that record their calls, and readers
 * on one io_context collect what the streams yield. Conversation consumers get a wake signal and
 * then take their changes in chunks, while host transcript watchers receive numbered updates per
 * agent directly. Both are bounded: a consumer that falls too far behind is ended instead of being
 * fed without limit.
 */
#include "store/change_fan_out.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <string>
#include <vector>

#include "domain/tests/transcript_builders.h"
#include "store/tests/stream_reader.h"

namespace varn::store {
namespace change_fan_out_test {

using namespace domain::testing;
using testing::StreamReader;

// Live is the default because a change from a history page does not reach host transcript
// watchers.
TolmChange upserted(std::vector<ChatMessage> messages, MessageSource source = MessageSource::live) {
  return change::MessagesUpserted{std::move(messages), source};
}

TolmChange turnOf(std::string id, std::string agentID) {
  ChatTurn turn;
  turn.id = std::move(id);
  turn.agentID = std::move(agentID);
  return change::TurnChanged{std::move(turn)};
}

// A fan-out whose store routes record what they get; removals run on the next
// pump, as the store runs them on its strand later.
struct FanOut : ::testing::Test {
  boost::asio::io_context ioc;
  PersistenceBatcher persistence;
  std::vector<std::string> routed;  // "<route>:<case>"
  std::vector<CanonicalIDSet> holding;
  // Declared last because the routes capture this and use the members above, which are therefore
  // built before the fan-out and destroyed after it.
  ChangeFanOut fanOut{persistence, routes()};

  ChangeFanOut::Routes routes() {
    ChangeFanOut::Routes r;
    // The returned termination only posts the removal, so the entry goes when the io_context next
    // runs and not in the middle of the stream's ending. Both lambdas hold a copy of remove, which
    // has to outlive this call.
    r.later = [this](std::function<void(ChangeFanOut&)> remove) -> ChangeFanOut::Termination {
      return [this, remove](support::StreamTermination) {
        boost::asio::post(ioc, [this, remove] { remove(fanOut); });
      };
    };
    r.conversations = [this](const TolmChange& change, const CanonicalIDSet& held) {
      routed.push_back("conversations:" + std::string(change.caseName()));
      holding.push_back(held);
      // The route hands the change back to the fan-out; this call fills the conversation batches
      // that the tests take.
      fanOut.enqueueConversationChange(change);
    };
    r.directory = [this](const TolmChange& change) { routed.push_back("directory:" + std::string(change.caseName())); };
    r.timelines = [this](const TolmChange& change) { routed.push_back("timelines:" + std::string(change.caseName())); };
    return r;
  }
};

TEST_F(FanOut, EveryConsumerGetsTheChangeInOrder) {
  StreamReader<ProjectionBatch> batches(ioc, persistence.openStream({}));
  StreamReader<TolmChange> everything(ioc, fanOut.subscribe());
  StreamReader<HostTranscriptUpdate> transcript(ioc, fanOut.watchHostTranscript({"a1"}).updates);

  // The change is published between open and close, so it is expected in exactly one batch.
  persistence.open();
  const TolmChange change = upserted({message("m1")});
  fanOut.publish(change, CanonicalIDSet{"m1"});
  persistence.close(support::Uuid::random(), std::nullopt, false);

  EXPECT_EQ(routed,
            (std::vector<std::string>{"conversations:messagesUpserted", "directory:messagesUpserted",
                                      "timelines:messagesUpserted"}));
  ASSERT_EQ(holding.size(), 1u);
  EXPECT_TRUE(holding.front().contains("m1"));
  ASSERT_EQ(batches.read().size(), 1u);
  EXPECT_EQ(batches.read().front().changes, std::vector<TolmChange>{change});
  EXPECT_EQ(everything.read(), std::vector<TolmChange>{change});
  ASSERT_EQ(transcript.read().size(), 1u);
  EXPECT_EQ(transcript.read().front().change, change);
}

TEST_F(FanOut, ConversationBatchesGetTheirConversationsShareInChunks) {
  ChatMessage mine = message("m1", "a1");
  ChatMessage other = message("m2", "a2");
  StepGroup group;
  group.id = "g1";
  group.agentID = "a2";
  TranscriptHistoryReplacement marker;
  marker.agentID = "a1";
  ChangeFanOut::ConversationBatches batches = fanOut.openConversation("a1", {change::HistoryReplaced{marker}});
  StreamReader<std::monostate> wakes(ioc, std::move(batches.ready));
  EXPECT_EQ(wakes.read().size(), 1u);  // the markers wait at once

  // Of this upsert only m1 belongs to a1. The turn and the step group of a2 are left out whole,
  // while the connection change names no agent and is passed on.
  fanOut.publish(upserted({mine, other}));
  fanOut.publish(turnOf("t2", "a2"));
  fanOut.publish(change::StepGroupsChanged{{group}});
  fanOut.publish(change::ConnectionChanged{ConnectionState::online});
  const std::vector<TolmChange> taken = fanOut.takeConversationChanges(batches.id);
  EXPECT_EQ(taken, (std::vector<TolmChange>{change::HistoryReplaced{marker}, upserted({mine}),
                                            change::ConnectionChanged{ConnectionState::online}}));

  // The sizes below add up only for a chunk of 20 to 39: under 20 the second take would leave a
  // rest, and from 40 on there would be no rest to wake for.
  for (int i = 0; i < 40; ++i) fanOut.publish(turnOf("t" + std::to_string(i), "a1"));
  const std::size_t wakesBefore = wakes.read().size();
  EXPECT_EQ(fanOut.takeConversationChanges(batches.id).size(), ChangeFanOut::kConversationChunk);
  EXPECT_EQ(wakes.read().size(), wakesBefore + 1);  // the rest waits: the consumer is woken again
  EXPECT_EQ(fanOut.takeConversationChanges(batches.id).size(), 40 - ChangeFanOut::kConversationChunk);

  // Ending the wake stream removes the conversation; a take with its old id then answers an empty
  // list.
  wakes.stop();
  EXPECT_EQ(fanOut.conversationCount(), 0u);
  EXPECT_TRUE(fanOut.takeConversationChanges(batches.id).empty());
}

TEST_F(FanOut, AConversationBatchLeftUntakenEndsInsteadOfGrowing) {
  ChangeFanOut::ConversationBatches batches = fanOut.openConversation("a1", {});
  StreamReader<std::monostate> wakes(ioc, std::move(batches.ready));
  ChangeFanOut::ConversationBatches other = fanOut.openConversation("a2", {});
  // Exactly the backlog still fits, and one more change ends this batch. The a1 turns do not count
  // against the batch of a2.
  for (std::size_t i = 0; i < ChangeFanOut::kConversationBacklog; ++i) {
    fanOut.publish(turnOf("t" + std::to_string(i), "a1"));
  }
  EXPECT_FALSE(wakes.finished());
  EXPECT_EQ(fanOut.conversationCount(), 2u);

  fanOut.publish(turnOf("over", "a1"));
  EXPECT_TRUE(wakes.finished());
  EXPECT_EQ(fanOut.conversationCount(), 1u);  // the other conversation's batch goes on
  EXPECT_TRUE(fanOut.takeConversationChanges(batches.id).empty());
  fanOut.publish(turnOf("t", "a2"));
  EXPECT_EQ(fanOut.takeConversationChanges(other.id).size(), 1u);
}

TEST_F(FanOut, HostTranscriptRevisionsRiseAndAResetStartsANewLineage) {
  auto watch = fanOut.watchHostTranscript({"a1", "a2"});
  EXPECT_EQ(watch.revisions.at("a1").version, 0u);
  StreamReader<HostTranscriptUpdate> updates(ioc, std::move(watch.updates));
  // One upsert splits into an update per agent: a1 gets m1 and m3 at version 1, a2 gets m2. The
  // turn raises a1 to version 2 and is the third and last update, as the history page and the
  // resolved permission add none.
  fanOut.publish(upserted({message("m1", "a1"), message("m2", "a2"), message("m3", "a1")}));
  fanOut.publish(turnOf("t1", "a1"));
  fanOut.publish(upserted({message("m4", "a1")}, MessageSource::historyPage));  // not part of the log
  fanOut.publish(change::PermissionsResolved{{"p1"}});

  ASSERT_EQ(updates.read().size(), 3u);
  EXPECT_EQ(updates.read()[0].agentID, "a1");
  EXPECT_EQ(updates.read()[0].change, upserted({message("m1", "a1"), message("m3", "a1")}));
  EXPECT_EQ(updates.read()[1].agentID, "a2");
  EXPECT_EQ(updates.read()[2].revision.version, 2u);
  EXPECT_EQ(fanOut.hostTranscriptRevision("a1").version, 2u);
  const support::Uuid lineage = fanOut.hostTranscriptRevision("a1").source;

  // Versions restart at 0 after this, so they can be compared only within one source; the old
  // version 2 says nothing about the new lineage.
  fanOut.publish(change::ConnectionChanged{ConnectionState::offline});
  EXPECT_TRUE(updates.finished());
  EXPECT_NE(fanOut.hostTranscriptRevision("a1").source, lineage);
  EXPECT_EQ(fanOut.hostTranscriptRevision("a1").version, 0u);
}

TEST_F(FanOut, AHostTranscriptWatchThatFallsBehindIsEnded) {
  auto watch = fanOut.watchHostTranscript({"a1"});  // read only later
  auto kept = fanOut.watchHostTranscript({"a1"});
  StreamReader<HostTranscriptUpdate> reading(ioc, std::move(kept.updates));
  // The bound publishes one change more than the buffer holds. The first watch is not read
  // meanwhile and overflows; the second is drained in each round and gets them all.
  for (std::size_t i = 0; i <= ChangeFanOut::kHostTranscriptBuffer; ++i) {
    fanOut.publish(turnOf("t", "a1"));  // one more than it buffers
    reading.read();
  }
  StreamReader<HostTranscriptUpdate> late(ioc, std::move(watch.updates));
  EXPECT_TRUE(late.finished());
  // What was buffered before the end is still delivered; only the overflowing change is missing.
  EXPECT_EQ(late.read().size(), ChangeFanOut::kHostTranscriptBuffer);
  EXPECT_FALSE(reading.finished());
  EXPECT_EQ(reading.read().size(), ChangeFanOut::kHostTranscriptBuffer + 1);
}

}  // namespace change_fan_out_test
}  // namespace varn::store
