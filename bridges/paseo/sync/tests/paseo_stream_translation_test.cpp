/*
 * Sends stream messages of agent a through a SyncFixture and checks the sync events that come
 * back. The model remembers the epoch, the last sequence number, the current turn and the open
 * message between sends, so the messages of a test build on each other and their order matters.
 * Checks compare the event kinds in order with kinds(), or pick events of one type with only<>()
 * and read their fields. A new fixture starts without any of that state, which is why some tests
 * use two or three.
 */
#include <gtest/gtest.h>

#include "bridges/paseo/sync/tests/sync_test_support.h"
#include "domain/chat_turn.h"

namespace varn::paseo {
namespace paseo_stream_translation_test {

using namespace sync_testing;
using domain::MessageState;
using domain::ToolCallState;
using domain::TurnStatus;

// A turn of agent a in epoch e: started at seq 1, a reply m1 in two chunks.
Events streamedTurn(SyncFixture& f, std::string turn = "t1") {
  // The numbers 1, 2 and 3 leave no gap, which a proven final reply depends on; callers go on from
  // 4. The events of the last chunk alone are returned, so the caller sees the delta for "lo" and
  // not the append for "Hel".
  f.send(Stream("a", "turn_started", 1).epoch("e").turn(turn));
  f.send(Stream("a", "timeline", 2).epoch("e").turn(turn).item("assistant_message", "Hel", "m1"));
  return f.send(Stream("a", "timeline", 3).epoch("e").turn(turn).item("assistant_message", "lo", "m1"));
}

// An equal number passes and a lower one fails: after 5, another 5 gives seq but 4 gives failed.
TEST(PaseoStreamTranslation, SequenceChecks) {
  SyncFixture f;
  // This message alone names the epoch; the later ones carry none and are still accepted for the
  // same agent.
  f.send(Stream("a", "timeline", 5).epoch("e"));
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 5))), std::vector<std::string>{"seq"});
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 4))), std::vector<std::string>{"failed"});
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 6))), std::vector<std::string>{"seq"});  // 5 was kept as last
  // The opaque text is the agent id and the sequence number joined by a colon.
  EXPECT_EQ(only<se::SequenceAdvanced>(f.send(Stream("a", "timeline", 7))).front().opaque, "a:7");
}

TEST(PaseoStreamTranslation, ACompletedTurnNamesItsFinalReply) {
  SyncFixture f;
  const Events chunk = streamedTurn(f);
  ASSERT_EQ(only<se::MessageDelta>(chunk).size(), 1u);
  // The agent and the epoch each go into the id with their length in front: "1:a", then "1:e",
  // then "id:" and the message id m1.
  EXPECT_EQ(only<se::MessageDelta>(chunk).front().messageID, "p:1:a:1:e:id:m1");
  // Number 4 directly follows the last chunk at 3, so nothing can lie between the reply and the
  // end of the turn.
  const Events done = f.send(Stream("a", "turn_completed", 4).turn("t1").usage({{"inputTokens", 3}}));
  // The order counts: the state event for the open reply comes before the turn event that names
  // this reply as final.
  EXPECT_EQ(kinds(done), (std::vector<std::string>{"seq", "state", "turn", "control", "facts"}));
  const domain::ChatTurn turn = only<se::TurnChanged>(done).front().turn;
  EXPECT_EQ(turn.id, domain::ChatTurn::scopedID("paseo", "a", "t1"));
  EXPECT_EQ(turn.status, TurnStatus::completed);
  EXPECT_EQ(turn.finalReplyMessageID, "p:1:a:1:e:id:m1");
  EXPECT_EQ(turn.usage->inputTokens, 3);
  const domain::AttentionFact fact = only<se::AttentionFacts>(done).front().facts.front();
  // The fact is versioned by the completion at 4, while the reply it points to is placed at 2,
  // where m1 began, not at 3, where its last chunk came.
  EXPECT_EQ(fact.source.version, (domain::TranscriptCoordinate{"e", 4}));
  const auto& reply = std::get<domain::AttentionTargetReply>(fact.target);
  EXPECT_EQ(reply.message.position, (domain::TranscriptCoordinate{"e", 2}));
  // A chunk for the finished turn is ignored.
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 5).turn("t1").item("assistant_message", "late", "m2"))),
            std::vector<std::string>{"seq"});
}

// Chunk 9 comes right after 2, so 3 to 8 were not seen and could have held other parts of the
// reply or other messages.
TEST(PaseoStreamTranslation, AGapLeavesTheReplyUnproven) {
  SyncFixture f;
  f.send(Stream("a", "turn_started", 1).epoch("e").turn("t1"));
  f.send(Stream("a", "timeline", 2).epoch("e").turn("t1").item("assistant_message", "x", "m1"));
  f.send(Stream("a", "timeline", 9).epoch("e").turn("t1").item("assistant_message", "y", "m1"));
  // Number 10 follows 9 directly, so it is the earlier gap between the chunks, not one before the
  // completion, that costs the turn its final reply.
  const Events done = f.send(Stream("a", "turn_completed", 10).turn("t1"));
  EXPECT_FALSE(only<se::TurnChanged>(done).front().turn.finalReplyMessageID);
  // The unproven reply is reported as an issue, so a reader can tell it from a turn that had
  // nothing to point to.
  ASSERT_EQ(only<se::AttentionIssues>(done).size(), 1u);
  EXPECT_EQ(only<se::AttentionIssues>(done).front().issues.front().code, domain::AttentionIssueCode::sourceUnavailable);
}

TEST(PaseoStreamTranslation, CompletionWithoutSeqUsesTheStreamsLastChunkOnlyWhenNothingFollowed) {
  SyncFixture f;
  streamedTurn(f);
  // The completion has no number of its own. The last number seen is 3, which is also that of the
  // last chunk, so m1 still counts as the final reply.
  EXPECT_EQ(only<se::TurnChanged>(f.send(Stream("a", "turn_completed").turn("t1"))).front().turn.finalReplyMessageID,
            "p:1:a:1:e:id:m1");
  SyncFixture g;
  streamedTurn(g);
  g.send(Stream("a", "timeline", 4).turn("t1"));  // something sequenced after the last chunk
  // The last number seen is now 4 while the last chunk is at 3. They differ, so the reply is no
  // longer proven.
  EXPECT_FALSE(only<se::TurnChanged>(g.send(Stream("a", "turn_completed").turn("t1"))).front().turn.finalReplyMessageID);
  SyncFixture h;
  streamedTurn(h);
  // No turn id: the turn resolves, but no final sequence number is derived.
  const Events done = h.send(Stream("a", "turn_completed"));
  // The turn is taken from the agent's current one, which streamedTurn set to t1.
  EXPECT_EQ(only<se::TurnChanged>(done).front().turn.id, domain::ChatTurn::scopedID("paseo", "a", "t1"));
  EXPECT_FALSE(only<se::TurnChanged>(done).front().turn.finalReplyMessageID);
}

TEST(PaseoStreamTranslation, TurnStartsAndOccurrences) {
  SyncFixture f;
  streamedTurn(f);
  // The same turn on the same connection keeps the stream and its start time.
  const Events again = f.send(Stream("a", "turn_started", 4).turn("t1"));
  // There is no state event here: m1 stays open, and so the chunk at 5 is a delta to it and not a
  // new message.
  EXPECT_EQ(kinds(again), (std::vector<std::string>{"seq", "turn", "control"}));
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 5).turn("t1").item("assistant_message", "!", "m1"))),
            (std::vector<std::string>{"seq", "delta"}));
  // Over another connection the same turn id starts anew.
  const Events moved = f.model.translate(Stream("a", "turn_started", 6).turn("opencode-turn-3"), 2);
  // The same turn id starts, completes and starts again within one epoch. Both runs need ids of
  // their own, or the second would overwrite the first.
  SyncFixture g;
  const Events first = g.send(Stream("a", "turn_started", 1).epoch("e").turn("opencode-turn-3"));
  g.send(Stream("a", "turn_completed", 2).turn("opencode-turn-3"));
  const Events second = g.send(Stream("a", "turn_started", 3).turn("opencode-turn-3"));
  const std::string firstID = only<se::TurnChanged>(first).front().turn.id;
  const std::string secondID = only<se::TurnChanged>(second).front().turn.id;
  EXPECT_TRUE(firstID.starts_with("paseo-occurrence:"));
  EXPECT_NE(firstID, secondID);
  // The occurrence id can be traced back to the plain scoped id, which is the same as for an
  // ordinary turn.
  EXPECT_EQ(domain::ChatTurn::paseoNativeID(firstID), domain::ChatTurn::scopedID("paseo", "a", "opencode-turn-3"));
  // Without a number after the last dash the id does not count as a repeating one and gets the
  // plain scoped id.
  EXPECT_EQ(only<se::TurnChanged>(g.send(Stream("a", "turn_started", 4).turn("opencode-turn-"))).front().turn.id,
            domain::ChatTurn::scopedID("paseo", "a", "opencode-turn-"));
  EXPECT_FALSE(moved.empty());
}

TEST(PaseoStreamTranslation, MessagesOfTheStream) {
  SyncFixture f;
  streamedTurn(f);
  const Events next = f.send(Stream("a", "timeline", 4).turn("t1").item("assistant_message", "new", "m2"));
  // A chunk with another message id closes m1 first and then opens m2, so state stands before
  // appended.
  EXPECT_EQ(kinds(next), (std::vector<std::string>{"seq", "state", "appended"}));
  EXPECT_EQ(only<se::MessageStateChanged>(next).front().state, MessageState::done);
  // A user message made up of a system reminder uses up its number but yields no message. It does
  // not close the open m2 either, since no state event comes.
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 5)
                             .turn("t1")
                             .item("user_message", "<system-reminder>\nx\n</system-reminder>", "u1"))),
            std::vector<std::string>{"seq"});
  const Events user = f.send(Stream("a", "timeline", 6).turn("t1").item("user_message", "hi", "u2"));
  EXPECT_EQ(only<se::MessageAppended>(user).front().message.sourceMessageID, "u2");
  const Events reasoning = f.send(Stream("a", "timeline", 7).turn("t1").item("reasoning", "think"));
  // Reasoning arrives without a message id, so its identity is built from the sequence number of
  // its first chunk, here 7.
  EXPECT_EQ(only<se::MessageAppended>(reasoning).front().message.id, "p:1:a:1:e:seq:7");
  // The chunk at 8 extends the reasoning begun at 7 and does not start a message "seq:8".
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 8).turn("t1").item("reasoning", " more"))),
            (std::vector<std::string>{"seq", "delta"}));
  // Another turn's chunk: an identity conflict issue, nothing appended (and
  // the open reasoning of turn t1 stays open).
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 9).turn("t2").item("assistant_message", "x", "m9"))),
            (std::vector<std::string>{"seq", "issues"}));
}

// Call c1 is still running when the turn is cancelled, while c2 has already completed.
TEST(PaseoStreamTranslation, EndedTurnsCloseTheirTools) {
  SyncFixture f;
  f.send(Stream("a", "turn_started", 1).epoch("e").turn("t1"));
  f.send(Stream("a", "timeline", 2).turn("t1").item("tool_call").tool(R"({"name":"shell","callId":"c1","status":"running"})"));
  f.send(Stream("a", "timeline", 3).turn("t1").item("tool_call").tool(R"({"name":"shell","callId":"c2","status":"completed"})"));
  const Events cancelled = f.send(Stream("a", "turn_canceled", 4).turn("t1"));
  const auto closed = only<se::MessageAppended>(cancelled);
  // One message, not two: c2 keeps its own ending and is not sent again, while c1 is sent once
  // more as interrupted.
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed.front().message.parts.front().asToolCall()->state, ToolCallState::interrupted);
}

TEST(PaseoStreamTranslation, AReportedFailureNeedsTheAgentsConfirmation) {
  SyncFixture f;
  // This gives the model a known status time of 12:00:00 with t1 active, against which the later
  // statuses are measured.
  f.send(inbound::AgentStatus{"a", agentEntry(R"({"id":"a","status":"running","activeTurn":{"turnId":"t1"},"updatedAt":"2024-05-01T12:00:00.000Z"})")});
  f.send(Stream("a", "turn_started", 1).epoch("e").turn("t1"));
  // The failure report moves the sequence number on but leaves the turn as it is.
  EXPECT_EQ(kinds(f.send(Stream("a", "turn_failed", 2).turn("t1"))), std::vector<std::string>{"seq"});
  const auto status = [](std::string updated) {
    return inbound::AgentStatus{
        "a", agentEntry(R"({"id":"a","status":"error","activeTurn":null,"updatedAt":")" + updated + R"("})")};
  };
  // The time equals that of the status already known, so it does not prove that the agent failed
  // after the report. One second later it does.
  EXPECT_TRUE(only<se::TurnChanged>(f.send(status("2024-05-01T12:00:00.000Z"))).empty());
  const Events failed = f.send(status("2024-05-01T12:00:01.000Z"));
  ASSERT_EQ(only<se::TurnChanged>(failed).size(), 1u);
  EXPECT_EQ(only<se::TurnChanged>(failed).front().turn.status, TurnStatus::failed);
}

TEST(PaseoStreamTranslation, ToolReportsMergeIntoOneMessage) {
  SyncFixture f;
  f.send(Stream("a", "turn_started", 1).epoch("e").turn("t1"));
  // The caller passes the sequence number, so that the reports run on from 2 without a gap.
  const auto report = [&](std::int64_t seq, std::string_view item) {
    return f.send(Stream("a", "timeline", seq).turn("t1").item("tool_call").tool(item));
  };
  const Events first = report(2, R"({"name":"shell","callId":"c","status":"running","detail":{"type":"shell","command":"ls"}})");
  // The id comes from the call id with "tool:" in front, not from the sequence number, so later
  // reports of call c reach the same message.
  EXPECT_EQ(only<se::MessageAppended>(first).front().message.id, "p:1:a:1:e:id:tool:c");
  // A report that changes nothing yields no message.
  EXPECT_TRUE(only<se::MessageAppended>(report(3, R"({"name":"shell","callId":"c","status":"running","detail":{"type":"shell","command":"ls"}})")).empty());
  const Events done = report(4, R"({"name":"shell","callId":"c","status":"completed","detail":{"type":"shell","exitCode":0}})");
  // The message is kept in a variable because the pointer from asToolCall() is used in the lines
  // after it.
  const domain::ChatMessage completed = only<se::MessageAppended>(done).front().message;
  const auto* part = completed.parts.front().asToolCall();
  // The completed report carries no command. It is kept from the first report, and the exit code
  // is added to it.
  EXPECT_EQ(part->shellCommand(), "ls");
  EXPECT_EQ(part->exitCode, 0);
  const Events after = report(5, R"({"name":"shell","callId":"c","status":"completed"})");
  // A report without any detail does not erase the exit code.
  EXPECT_EQ(only<se::MessageAppended>(after).front().message.parts.front().asToolCall()->exitCode, 0);
  report(6, R"({"name":"shell","callId":"d","status":"failed"})");
  // A call that has failed does not go back to running, even though this late report brings a new
  // summary.
  EXPECT_TRUE(only<se::MessageAppended>(report(7, R"({"name":"shell","callId":"d","status":"running","summary":"x"})")).empty());
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 8).turn("t1").item("tool_call").tool(R"({"name":"x"})"))),
            (std::vector<std::string>{"seq", "failed"}));  // no call id
}

TEST(PaseoStreamTranslation, CollaborationItemsAndTodoLists) {
  SyncFixture f;
  f.send(Stream("a", "turn_started", 1).epoch("e").turn("t1"));
  PaseoCollabFields spawn;
  spawn.childThreadId = "child";
  spawn.taskArgument = "look around";
  spawn.spawnStatus = "completed";
  const Events first = f.send(Stream("a", "timeline", 2).turn("t1").item("collab_agent", std::nullopt, "i1").collab(spawn));
  EXPECT_EQ(kinds(first), (std::vector<std::string>{"seq", "appended"}));
  spawn.agentNickname = "Scout";
  // The item id changes from i1 to i2, but the child thread is the same, so the message of i1 gets
  // a new reference and no second message appears.
  const Events second = f.send(Stream("a", "timeline", 3).turn("t1").item("collab_agent", std::nullopt, "i2").collab(spawn));
  ASSERT_EQ(only<se::SubagentRefChanged>(second).size(), 1u);
  EXPECT_EQ(only<se::SubagentRefChanged>(second).front().messageID, "p:1:a:1:e:id:i1");
  EXPECT_EQ(only<se::SubagentRefChanged>(second).front().ref.displayName, "Scout");

  EXPECT_EQ(kinds(f.send(Stream("a", "timeline").turn("t1").item("todo").tool(R"({"type":"todo"})"))),
            std::vector<std::string>{});
  const Events todo = f.send(Stream("a", "timeline", 4).turn("t1").item("todo").tool(R"({"type":"todo"})"));
  // The call id is built from the agent and the sequence number: a and 4 give "a-tl-4".
  EXPECT_EQ(only<se::MessageAppended>(todo).front().message.parts.front().asToolCall()->callID, "a-tl-4");
}

}  // namespace paseo_stream_translation_test
}  // namespace varn::paseo
