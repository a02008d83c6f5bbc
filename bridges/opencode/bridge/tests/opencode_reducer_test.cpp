/*
 * Feeds event JSON straight into an OpenCodeReducer and checks the domain events it returns, with
 * no server or connection in between. The reducer remembers sessions, turns, messages, parts and
 * permissions from one call to the next, so the order of calls within a test is part of what it
 * checks. Sessions become known through an applied snapshot, and after that live events for them
 * yield results. The last tests cover the other way in: whole listings mapped to messages, and
 * control state reconciled against a sequence marker.
 */
#include <gtest/gtest.h>

#include "bridges/opencode/bridge/opencode_reducer.h"
#include "bridges/opencode/bridge/tests/opencode_test_support.h"

namespace varn::opencode {
namespace opencode_reducer_test {

using namespace opencode_test_support;
namespace se = domain::sync_event;
using domain::SyncEvent;

// Holds one reducer with its accumulated state. Results that a test ignores, such as a bare
// status("busy"), still move that state and shape what later calls return.
struct Reducer {
  // Must stay declared above the reducer: members are initialized in declaration order, and the
  // reducer's initializer reads this pointer.
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  OpenCodeReducer reducer{clock};

  // Without a known s1, the events sent by the helpers below would be dropped and yield nothing.
  Reducer() { known({"s1"}); }
  void known(const std::vector<std::string>& sessions) {
    domain::TolmSnapshot snapshot;
    for (const auto& id : sessions) {
      OCSession session;
      session.id = id;
      session.title = "title " + id;
      snapshot.agents.push_back(OpenCodeReducer::mapSession(session, "host"));
    }
    reducer.apply(snapshot);
  }
  // The session goes in as an argument beside the JSON, so a test for another session has to name
  // it in both places.
  std::vector<SyncEvent> apply(const std::string& json, const std::string& session = "s1") {
    return reducer.apply(decodeOCEventText(json), session);
  }
  std::vector<SyncEvent> status(const std::string& type, const std::string& session = "s1") {
    // For status("busy") the pieces join to {"sessionID":"s1","status":{"type":"busy"}}.
    return apply(eventJSON("session.status", R"({"sessionID":")" + session + R"(","status":{"type":")" + type + "\"}}"),
                 session);
  }
  // The extra text is raw JSON that continues an object, so it has to begin with a comma, as in
  // ,"agent":"plan". The session is fixed to s1.
  std::vector<SyncEvent> message(const std::string& id, const std::string& role, const std::string& extra = "") {
    return apply(eventJSON("message.updated", "{\"info\":" + messageJSON(id, "s1", role, extra) + "}"));
  }
  std::vector<SyncEvent> part(const std::string& id, const std::string& messageID, const std::string& type,
                              const std::string& extra) {
    return apply(eventJSON("message.part.updated", "{\"part\":" + partJSON(id, messageID, "s1", type, extra) + "}"));
  }
};

TEST(OpenCodeReducer, EventsOfUnknownSessionsAreDropped) {
  Reducer r;
  EXPECT_TRUE(r.apply(eventJSON("permission.asked", R"({"id":"p","sessionID":"zz","permission":"x","patterns":[]})"),
                      "zz")
                  .empty());
  EXPECT_TRUE(r.status("busy", "zz").empty());
}

TEST(OpenCodeReducer, TurnsFollowBusyAndIdle) {
  Reducer r;
  auto opened = r.status("busy");
  ASSERT_EQ(opened.size(), 3u);  // agent working, turn, control
  EXPECT_EQ(opened[0].as<se::AgentChanged>()->agent.status, domain::AgentStatus::working);
  // The id is built from the session and a counter per session: the first turn of s1 ends in 1,
  // and the one opened by the retry below ends in 2.
  EXPECT_EQ(opened[1].as<se::TurnChanged>()->turn.id, "octurn-s1-1");
  EXPECT_EQ(opened[2].as<se::ControlObserved>()->state.activeTurnIDs, domain::TextSet{"octurn-s1-1"});
  // A second busy while the turn is open changes nothing, so no event comes out.
  EXPECT_TRUE(r.status("busy").empty());
  EXPECT_TRUE(r.apply(eventJSON("session.idle", R"({"sessionID":"s1"})")).size() == 1);  // idle, turn stays open
  const auto closed = r.status("idle");
  // Two events rather than three: session.idle has already reported the agent as idle, which
  // leaves the turn's end and the new control state.
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0].as<se::TurnChanged>()->turn.status, domain::TurnStatus::completed);
  // An empty set says that no turn is active. It differs from an unset one, which says that the
  // turns are not known.
  EXPECT_EQ(closed[1].as<se::ControlObserved>()->state.activeTurnIDs, domain::TextSet{});
  // A retry opens a turn as busy does, but shows the agent as blocked.
  const auto retry = r.status("retry");
  EXPECT_EQ(retry[0].as<se::AgentChanged>()->agent.status, domain::AgentStatus::blocked);
  EXPECT_EQ(retry[1].as<se::TurnChanged>()->turn.id, "octurn-s1-2");
}

TEST(OpenCodeReducer, MessagesAreAnnouncedOnceAndChangeState) {
  Reducer r;
  r.status("busy");
  const auto first = r.message("m1", "assistant", R"(,"agent":"plan")");
  ASSERT_EQ(first.size(), 3u);
  // The agent named by the message is carried over to the session's agent, and that change comes
  // before the message itself.
  EXPECT_EQ(first[0].as<se::AgentChanged>()->agent.openCodeAgent, "plan");
  const auto* appended = first[1].as<se::MessageAppended>();
  ASSERT_NE(appended, nullptr);
  // The message takes the turn that status("busy") opened; the event itself names none.
  EXPECT_EQ(appended->message.turnID, "octurn-s1-1");
  EXPECT_EQ(appended->message.state, domain::MessageState::streaming);
  EXPECT_EQ(r.reducer.lastSequenceAdvance(), "m1");
  // An identical update is absorbed: the message is known, and neither its agent nor its state has
  // changed.
  EXPECT_TRUE(r.message("m1", "assistant", R"(,"agent":"plan")").empty());
  const auto done = r.message("m1", "assistant", R"(,"agent":"plan","time":{"created":1,"completed":2})");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].as<se::MessageStateChanged>()->state, domain::MessageState::done);
  // A user message is done at once, without a completion time. The state change is read with
  // back() because it follows the announcement.
  EXPECT_EQ(r.message("u1", "user").back().as<se::MessageStateChanged>()->state, domain::MessageState::done);
  // An error outranks the role: the same user message without it would be done.
  EXPECT_EQ(r.message("e1", "user", R"(,"error":{"name":"x","data":{"message":"m","statusCode":1,"isRetryable":false}})")
                .back()
                .as<se::MessageStateChanged>()
                ->state,
            domain::MessageState::failed);
}

TEST(OpenCodeReducer, TextTravelsAsAppendsWhileItGrowsAndWholeOtherwise) {
  Reducer r;
  // No message.updated for m1 came first; the part is reported all the same.
  const auto first = r.part("p1", "m1", "text", R"(,"text":"Hel")");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].as<se::PartAppended>()->part, domain::MessagePart::text("Hel"));
  const auto grown = r.part("p1", "m1", "text", R"(,"text":"Hello")");
  ASSERT_EQ(grown.size(), 1u);
  // "Hello" begins with the stored "Hel", so just the missing "lo" is sent.
  EXPECT_EQ(grown[0].as<se::MessageDelta>()->delta, domain::TextDelta::append("lo"));
  EXPECT_TRUE(r.part("p1", "m1", "text", R"(,"text":"Hello")").empty());
  const auto rewritten = r.part("p1", "m1", "text", R"(,"text":"Bye")");
  // "Bye" does not continue "Hello", so the whole text replaces the old one.
  EXPECT_EQ(rewritten[0].as<se::MessageDelta>()->delta, domain::TextDelta::replace("Bye"));
  const auto thinking = r.part("p2", "m1", "reasoning", R"(,"text":"hmm")");
  EXPECT_EQ(thinking[0].as<se::PartAppended>()->part, domain::MessagePart::text("hmm", true));
  // Indexes count the parts reported for the message: p1 took 0, so p2 has 1.
  EXPECT_EQ(r.part("p2", "m1", "reasoning", R"(,"text":"hmm!")")[0].as<se::MessageDelta>()->partIndex, 1);
  // A tool part without subagent metadata, a step and a text part with no text all yield nothing.
  EXPECT_TRUE(r.part("p3", "m1", "tool", R"(,"name":"bash")").empty());
  EXPECT_TRUE(r.part("p4", "m1", "step", "").empty());
  EXPECT_TRUE(r.part("p5", "m1", "text", "").empty());
  // The second dialect's text end: part "txt-<ordinal>" of the named message.
  const auto ended = r.apply(eventJSON(
      "message.part.updated", R"({"sessionID":"s1","assistantMessageID":"m9","ordinal":3,"text":"done"})"));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].as<se::PartAppended>()->messageID, "m9");
  // Ordinal 3 gives the part id txt-3, and that id, not the message's, is the sequence advance
  // here.
  EXPECT_EQ(r.reducer.lastSequenceAdvance(), "txt-3");
}

TEST(OpenCodeReducer, SubagentsOnlyOnMessagesOfAnOpenTurn) {
  Reducer r;
  const std::string tool =
      R"(,"name":"subagent","state":{"metadata":{"childId":"c1","nickname":"scout","spawnSucceeded":true}})";
  // This message arrives before any turn is open, so the tool part that works on m1 below yields
  // nothing on m0.
  r.message("m0", "assistant");
  EXPECT_TRUE(r.part("t0", "m0", "tool", tool).empty());
  r.status("busy");
  r.message("m1", "assistant");
  const auto appended = r.part("t1", "m1", "tool", tool);
  ASSERT_EQ(appended.size(), 1u);
  EXPECT_EQ(appended[0].as<se::PartAppended>()->part.asSubagent()->displayName, "scout");
  // The same part id with a terminal state updates the reference already appended instead of
  // adding a second one.
  const auto changed = r.part(
      "t1", "m1", "tool",
      R"(,"name":"subagent","state":{"metadata":{"childId":"c1","nickname":"scout","spawnSucceeded":true,"terminal":"completed"}})");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].as<se::SubagentRefChanged>()->ref.terminal, domain::SubagentTerminal::completed);
}

TEST(OpenCodeReducer, DiffsBecomeFileEditsOnTheMessageThatTouchedThem) {
  Reducer r;
  r.message("a1", "assistant");
  r.message("a2", "assistant");
  r.part("pt", "a1", "patch", R"(,"files":["/work/src/x.cpp"])");
  const std::string diff = R"({"sessionID":"s1","diff":[{"file":"src/x.cpp","after":"1","status":"modified"},
                              {"file":"other.txt","after":"2","status":"added"}]})";
  const auto edits = r.apply(eventJSON("session.diff", diff));
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].as<se::PartAppended>()->messageID, "a1");  // the patch's message
  // No patch names other.txt, so it falls to a2, the newer of the two replies.
  EXPECT_EQ(edits[1].as<se::PartAppended>()->messageID, "a2");  // the latest assistant message
  // A diff is reported in full each time, so edits already placed must not be appended again.
  EXPECT_TRUE(r.apply(eventJSON("session.diff", diff)).empty());

  Reducer none;
  EXPECT_TRUE(none.apply(eventJSON("session.diff", R"({"sessionID":"s1","diff":[{"file":"f","after":"1"}]})")).empty());
  // The reply comes too late: an edit first seen with no message to carry it is not attached when
  // the same diff is repeated.
  none.message("late", "assistant");
  EXPECT_TRUE(none.apply(eventJSON("session.diff", R"({"sessionID":"s1","diff":[{"file":"f","after":"1"}]})")).empty());
}

TEST(OpenCodeReducer, PermissionsAndTheirAnswers) {
  Reducer r;
  const std::string asked = eventJSON("permission.asked", R"({"id":"p1","sessionID":"s1","permission":"bash","patterns":["ls","pwd"]})");
  const auto first = r.apply(asked);
  ASSERT_EQ(first.size(), 2u);
  const auto& request = first[0].as<se::PermissionAdded>()->request;
  EXPECT_EQ(request.title, "bash");
  // The patterns are joined with line breaks, one per line.
  EXPECT_EQ(request.detailText, "ls\npwd");
  ASSERT_EQ(request.actions.size(), 3u);
  EXPECT_EQ(request.actions[0].id, "once");
  EXPECT_EQ(request.actions[2].id, "reject");
  EXPECT_EQ(request.actions[2].style, domain::PermissionActionStyle::deny);
  const auto sequence = r.reducer.controlSequence();
  EXPECT_EQ(r.apply(asked).size(), 2u);
  // Asking again returns both events but leaves the sequence where it was, so a repeat does not
  // look like a newer live change to reconciliation.
  EXPECT_EQ(r.reducer.controlSequence(), sequence);
  // The second dialect's record.
  EXPECT_EQ(r.apply(eventJSON("permission.asked", R"({"id":"p2","sessionID":"s1","action":"edit","resources":["a"]})"))
                .size(),
            2u);
  const auto replied = r.reducer.permissionReplied("p1");
  ASSERT_EQ(replied.size(), 1u);
  // The control state carries the full remaining set, not the removed id: p1 and p2 were pending,
  // so p2 is left.
  EXPECT_EQ(replied[0].as<se::ControlObserved>()->state.pendingPermissionIDs, domain::TextSet{"p2"});
  EXPECT_TRUE(r.reducer.permissionReplied("nope").empty());
}

TEST(OpenCodeReducer, SnapshotMessagesPutSummaryDiffsOnTheReplies) {
  // The prompt u lists the changed files, while its replies r1 and r2 have to show them. The third
  // diff has an empty file name and r3 belongs to another session, so neither may lead to an edit.
  const auto entries = decodeOCMessageEntries(R"([
    {"info":{"id":"u","role":"user","sessionID":"s1","time":{"created":1},"agent":"a",
             "summary":{"diffs":[{"file":"a.txt","after":"A"},{"file":"b.txt","after":"B"},{"file":"","after":"C"}]}},
     "parts":[{"id":"x","type":"text","text":"go","messageID":"u","sessionID":"s1"}]},
    {"info":{"id":"r1","parentID":"u","role":"assistant","sessionID":"s1","time":{"created":2},"agent":"a"},
     "parts":[{"id":"pp","type":"patch","files":["/work/a.txt"],"messageID":"r1","sessionID":"s1"}]},
    {"info":{"id":"r2","parentID":"u","role":"assistant","sessionID":"s1","time":{"created":3},"agent":"a"},"parts":[]},
    {"info":{"id":"r3","parentID":"u","role":"assistant","sessionID":"other","time":{"created":4},"agent":"a"},"parts":[]}])");
  const auto messages = OpenCodeReducer::mapSnapshotMessages(entries, "/work");
  ASSERT_EQ(messages.size(), 4u);
  // The patch part is not shown itself; it decides that a.txt belongs to r1.
  ASSERT_EQ(messages[1].parts.size(), 1u);
  EXPECT_EQ(messages[1].parts[0].asFileEdit()->path, "a.txt");
  // No patch claims b.txt, so it goes to r2, the last reply to u within the session; r3 is later
  // but lies outside it.
  ASSERT_EQ(messages[2].parts.size(), 1u);
  EXPECT_EQ(messages[2].parts[0].asFileEdit()->path, "b.txt");
  EXPECT_TRUE(messages[3].parts.empty());

  // A snapshot that already shows an edit: the same diff later adds nothing.
  Reducer r;
  domain::TolmSnapshot snapshot;
  snapshot.agents.push_back(OpenCodeReducer::mapSession(OCSession{"s1", "", "", "p", "/work", "t", {}}, "h"));
  snapshot.messages = messages;
  r.reducer.apply(snapshot);
  // Known from the snapshot: not announced again, but a state change still is.
  const auto again = r.message("r1", "assistant");
  ASSERT_FALSE(again.empty());
  for (const auto& event : again) EXPECT_EQ(event.as<se::MessageAppended>(), nullptr);
  EXPECT_NE(again.back().as<se::MessageStateChanged>(), nullptr);
  // Ties a.txt to r1 again, so the diff below meets the edit that the snapshot already holds
  // there.
  r.part("pp", "r1", "patch", R"(,"files":["/work/a.txt"])");
  EXPECT_TRUE(r.apply(eventJSON("session.diff", R"({"sessionID":"s1","diff":[{"file":"a.txt","after":"A"}]})")).empty());
}

TEST(OpenCodeReducer, ReconciliationLeavesNewerLiveSessionsAlone) {
  Reducer r;
  r.known({"s1", "s2", "s3"});
  r.status("busy", "s3");
  // Taken before the permission on s2 arrives, as a pass would do before its reads. Whatever
  // changes a session's control after this point is newer than the listing.
  const auto marker = r.reducer.controlSequence();
  r.apply(eventJSON("permission.asked", R"({"id":"live","sessionID":"s2","permission":"x","patterns":[]})"), "s2");
  const std::vector<OCPermissionRequest> listed{{"old", "s1", "x", {}}};
  const auto outcome = r.reducer.reconcileSnapshotControl({"s1", "s2", "s3"}, {"s1", "s3"}, listed, true, true, marker);
  // The listing knows nothing of the permission "live", so applying it to s2 would wipe out a
  // newer fact.
  EXPECT_EQ(outcome.skippedSessionIDs, (std::set<std::string>{"s2"}));
  EXPECT_EQ(outcome.turnIDBySessionID.at("s3"), "octurn-s3-1");  // kept its open turn
  EXPECT_EQ(outcome.turnIDBySessionID.at("s1"), "octurn-s1-1");  // a new one
  // A skipped session is still reported, with its live state.
  EXPECT_EQ(outcome.controls.at("s2").pendingPermissionIDs, domain::TextSet{"live"});
  EXPECT_EQ(outcome.controls.at("s1").pendingPermissionIDs, domain::TextSet{"old"});
  EXPECT_EQ(r.reducer.controlSequence(), marker + 1);  // reconciliation counts as no live change

  // With both flags false the lists carry no knowledge, so both sets come back unset although s1
  // has an open turn by now.
  const auto blind = r.reducer.reconcileSnapshotControl({"s1"}, {}, {}, false, false, marker);
  EXPECT_FALSE(blind.controls.at("s1").activeTurnIDs);
  EXPECT_FALSE(blind.controls.at("s1").pendingPermissionIDs);
}

}  // namespace opencode_reducer_test
}  // namespace varn::opencode
