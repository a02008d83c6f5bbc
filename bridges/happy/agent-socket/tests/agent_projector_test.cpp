/*
 * Pins how daemon snapshots and journal entries become a list of changes for the app.
 * State::make() seeds a state from a snapshot; applySnapshot() and applyEnvelope() then update
 * that state in place and return the changes, so the result of a call depends on the calls before
 * it. Tests compare the order of change names first and then look into single changes. The last
 * group calls the value builders directly, without a state.
 */
#include <gtest/gtest.h>

#include "bridges/happy/agent-socket/agent_projector.h"
#include "domain/project_identity.h"

namespace varn::happy {
namespace agent_projector_test {

using namespace domain;
namespace P = AgentProjector;

// Throws on text that does not parse, so a typo in a fixture shows its own text instead of
// dereferencing an empty optional.
AgentJSON json(std::string_view text) {
  std::optional<AgentJSON> parsed = AgentJSON::parse(text, kAgentDocument);
  if (!parsed) throw std::invalid_argument(std::string(text));
  return *parsed;
}

AgentSnapshot snapshot(std::string_view text) { return AgentSnapshot::from(json(text)); }

// Fills the envelope directly instead of going through AgentEventEnvelope::make(), so these tests
// cover the projector alone.
AgentEventEnvelope entry(std::string cursor, std::string type, std::string_view payload) {
  return AgentEventEnvelope{std::move(cursor), std::move(type), std::nullopt, json(payload)};
}

std::vector<std::string> caseNames(const std::vector<TolmChange>& changes) {
  std::vector<std::string> names;
  for (const TolmChange& change : changes) names.emplace_back(change.caseName());
  return names;
}

// Returns the change at `index` as the wanted case. A missing index or another case throws, the
// latter with the actual case name. The reference points into the vector, so do not keep one taken
// from a temporary.
template <class Case>
const Case& only(const std::vector<TolmChange>& changes, std::size_t index = 0) {
  const Case* found = changes.at(index).as<Case>();
  if (!found) throw std::logic_error("unexpected change " + std::string(changes.at(index).caseName()));
  return *found;
}

// Workspace w1 holds three agents: b has an empty title, a has a blank one and a workspace that
// does not exist, and z is archived with a question still pending.
const char* const kTwoAgents = R"({"cursor":"c1","projects":[{"id":"w1","name":"Alpha","agents":[
    {"id":"b","title":"","status":"running_tools","workspaceId":"w1","updatedAt":2000,"version":"v1"},
    {"id":"a","title":" ","status":"Working","workspaceId":"nowhere","pendingQuestionId":"q1"},
    {"id":"z","status":"idle","archivedAt":1,"pendingQuestionId":"q9"}]}]})";

TEST(AgentProjectorSnapshot, SeedsSummariesAndReportsThemWithTheCursor) {
  P::State state = P::State::make(snapshot(kTwoAgents), "h");
  ASSERT_EQ(state.agents.size(), 3u);  // a, b and the container w1; the archived z is left out
  EXPECT_FALSE(state.agents.contains("z"));
  // The question of an archived agent is left out along with the agent, or it would point at an
  // agent the state does not hold.
  EXPECT_FALSE(state.questionAgents.contains("q9"));
  EXPECT_EQ(state.questionAgents.at("q1"), "a");
  EXPECT_EQ(state.pendingQuestions.at("a"), std::set<std::string>{"q1"});
  const AgentSummary& b = state.agents.at("b");
  // Only an empty title gets the placeholder; the blank title of agent a is kept as it is, further
  // down.
  EXPECT_EQ(b.title, "(untitled)");
  EXPECT_EQ(b.status, AgentStatus::working);
  // Daemon times are in milliseconds: 2000 becomes 2 seconds. A missing time becomes the epoch, as
  // agent a shows.
  EXPECT_EQ(b.updatedAt, support::Date::fromUnixSeconds(2));
  const auto* known = std::get_if<ProjectAssociationKnown>(&*b.projectAssociation);
  ASSERT_NE(known, nullptr);
  // The key is built from the workspace's name "Alpha", not from its id "w1".
  EXPECT_EQ(known->key, (ProjectKey{"h", "happy-agent-socket", ProjectIdentityProjectID{"Alpha"}, std::nullopt}));
  const AgentSummary& a = state.agents.at("a");
  EXPECT_EQ(a.title, " ");
  // Status names are case-sensitive: "Working" is not recognised, though "running_tools" and
  // "thinking" count as working.
  EXPECT_EQ(a.status, AgentStatus::unknown);
  EXPECT_EQ(a.updatedAt, support::Date::fromUnixSeconds(0));
  EXPECT_FALSE(a.projectAssociation);  // an unknown workspace on an agent
  // The container names itself by its own id; without a workspace it is explicitly none.
  EXPECT_TRUE(std::holds_alternative<ProjectAssociationKnown>(*state.agents.at("w1").projectAssociation));

  const std::vector<TolmChange> first = P::initialChanges(state);
  EXPECT_EQ(caseNames(first), (std::vector<std::string>{"agentsChanged", "cursorAdvanced"}));
  // Agents come out in id order, so a precedes b although the snapshot lists b first.
  EXPECT_EQ(only<change::AgentsChanged>(first).agents.front().id, "a");
  EXPECT_EQ(only<change::CursorAdvanced>(first, 1).cursor.opaque, "c1");
  // A snapshot without agents still reports agentsChanged, which lets a receiver replace an older
  // list with an empty one.
  EXPECT_EQ(caseNames(P::initialChanges(P::State::make(snapshot(R"({"cursor":"c"})"), "h"))),
            (std::vector<std::string>{"agentsChanged", "cursorAdvanced"}));

  // With "bots" in the last field, an unknown workspace gives an explicit none, whereas agent a
  // above got no association at all.
  const AgentSnapshotAgent bot{"bot", {}, {}, std::string("unknown-ws"), false, {}, {}, {}, std::string("bots")};
  EXPECT_TRUE(std::holds_alternative<ProjectAssociationExplicitNone>(*P::association(bot, "h", {})));
  EXPECT_EQ(P::agentStatus("idle"), AgentStatus::idle);
  EXPECT_EQ(P::agentStatus("thinking"), AgentStatus::working);
  EXPECT_EQ(P::agentStatus("blocked"), AgentStatus::unknown);
  EXPECT_EQ(P::agentStatus(std::nullopt), AgentStatus::unknown);
}

TEST(AgentProjectorSnapshot, ALaterSnapshotClosesRunsOfIdleAgentsAndKeepsTheCursorForward) {
  P::State state = P::State::make(snapshot(R"({"cursor":"c5","projects":[{"id":"w1","agents":[
      {"id":"a","status":"working","workspaceId":"w1"},{"id":"b","status":"working","workspaceId":"w1"}]}]})"),
                                  "h");
  // The snapshot fixtures carry no runs, so the open ones are put into the state by hand.
  state.activeRuns["a"] = {"r2", "r1"};
  state.activeRuns["b"] = {"r3"};
  const AgentSnapshot later = snapshot(R"({"cursor":"c4","projects":[{"id":"w1","agents":[
      {"id":"a","status":"idle","workspaceId":"w1"},{"id":"b","status":"working","workspaceId":"w2"}]}],
      "workspaces":[{"id":"w2","name":"Two"}]})");
  const std::vector<TolmChange> changes = P::applySnapshot(later, state);
  // "c4" sorts before "c5", so the applied cursor stays put and older journal entries are not
  // applied again. The change still reports the snapshot's own cursor.
  EXPECT_EQ(state.appliedCursor, "c5");
  EXPECT_EQ(only<change::CursorAdvanced>(changes, 1).cursor.opaque, "c4");
  EXPECT_FALSE(only<change::AgentsChanged>(changes).agents[1].projectAssociation);  // w2 is new in this snapshot
  // Agent a is now idle, so its open runs are closed in id order. The snapshot does not tell how
  // they ended, hence the status unknown.
  EXPECT_EQ(only<change::TurnChanged>(changes, 2).turn.id, "r1");
  EXPECT_EQ(only<change::TurnChanged>(changes, 3).turn.id, "r2");
  EXPECT_EQ(only<change::TurnChanged>(changes, 3).turn.status, TurnStatus::unknown);
  EXPECT_TRUE(state.activeRuns.at("a").empty());
  // Agent b is still working, so its run stays open.
  EXPECT_EQ(state.activeRuns.at("b"), std::set<std::string>{"r3"});
  // Controls come after the turns, so they already show the run sets with the closed runs removed.
  const auto& controlA = only<change::ControlChanged>(changes, 4);
  EXPECT_EQ(controlA.agentID, "a");
  EXPECT_EQ(controlA.state.activeTurnIDs, TextSet{});
  EXPECT_EQ(only<change::ControlChanged>(changes, 5).state.activeTurnIDs, (TextSet{"r3"}));
  // The same snapshot again: no control is reported twice; now w2 is known.
  const std::vector<TolmChange> again = P::applySnapshot(later, state);
  EXPECT_EQ(caseNames(again), (std::vector<std::string>{"agentsChanged", "cursorAdvanced"}));
  EXPECT_TRUE(only<change::AgentsChanged>(again).agents[1].projectAssociation);

  // Asked for z before y, it reports y first: controls are ordered by agent id.
  const std::vector<TolmChange> ordered = P::controlChanges({"z", "y"}, state);
  EXPECT_EQ(only<change::ControlChanged>(ordered).agentID, "y");
}

// A projector state plus a shortcut for applying entries to it. The state starts at cursor "10"
// with the idle agent a1 at version "4", so cursors passed to apply() must rise in string order
// from there; letters sort after digits, which is why most tests use "a", "b" and so on.
struct Journal {
  P::State state = P::State::make(snapshot(R"({"cursor":"10","projects":[{"id":"w1","agents":[
      {"id":"a1","status":"idle","workspaceId":"w1","version":"4"}]}]})"),
                                  "h");
  std::vector<TolmChange> apply(std::string cursor, std::string type, std::string_view payload) {
    return P::applyEnvelope(entry(std::move(cursor), std::move(type), payload), state);
  }
};

TEST(AgentProjectorEvents, AppliesOnlyEntriesAfterTheCursorInStringOrder) {
  Journal j;
  // The cursor already applied and an older one are both ignored, without even a cursorAdvanced.
  EXPECT_TRUE(j.apply("10", "x", "{}").empty());
  EXPECT_TRUE(j.apply("1", "x", "{}").empty());
  // As strings "9" follows "10", so the entry counts as new. Its unknown type changes nothing but
  // still moves the cursor; otherwise the same entry would count as new again.
  EXPECT_EQ(caseNames(j.apply("9", "some.unknown.type", "{}")), std::vector<std::string>{"cursorAdvanced"});
  EXPECT_EQ(j.state.appliedCursor, "9");
  EXPECT_EQ(caseNames(j.apply("91", "daemon.draining", "[]")),
            (std::vector<std::string>{"connectionChanged", "cursorAdvanced"}));
}

TEST(AgentProjectorEvents, BuildsStreamsAndForgetsMessages) {
  Journal j;
  // A message with an empty id is dropped, while the cursor moves on.
  EXPECT_EQ(caseNames(j.apply("a", "message.created", R"({"agentId":"a1","message":{"id":""}})")),
            std::vector<std::string>{"cursorAdvanced"});
  // A delta for a message not built yet is dropped.
  EXPECT_EQ(caseNames(j.apply("b", "message.delta",
                              R"({"agentId":"a1","messageId":"m1","blockIndex":0,"offset":0,"append":"x"})")),
            std::vector<std::string>{"cursorAdvanced"});
  const auto created = j.apply(
      "c", "message.created",
      R"({"agentId":"a1","runId":"r1","message":{"id":"m1","role":"assistant","content":[{"type":"text","text":"He"}]}})");
  // The message has no run of its own and takes the one given beside it in the payload.
  EXPECT_EQ(only<change::MessagesUpserted>(created).messages.front().turnID, "r1");
  // Offset 2 is the length of "He", so the piece fits exactly. The change carries the whole
  // message "Hello", not just the added piece.
  const auto delta = j.apply("d", "message.delta",
                             R"({"agentId":"a1","messageId":"m1","blockIndex":0,"offset":2,"append":"llo"})");
  EXPECT_EQ(only<change::MessagesUpserted>(delta).messages.front().parts.front().asText()->content, "Hello");
  // A rejected delta disables deltas until the whole message comes again.
  EXPECT_EQ(caseNames(j.apply("e", "message.delta",
                              R"({"agentId":"a1","messageId":"m1","blockIndex":0,"offset":9,"append":"x"})")),
            std::vector<std::string>{"cursorAdvanced"});
  // Offset 5 would fit "Hello", but the entry before it asked for offset 9, beyond the end, and
  // that rejection still blocks the message.
  EXPECT_EQ(caseNames(j.apply("f", "message.delta",
                              R"({"agentId":"a1","messageId":"m1","blockIndex":0,"offset":5,"append":"!"})")),
            std::vector<std::string>{"cursorAdvanced"});
  (void)j.apply("g", "message.updated",
                R"({"agentId":"a1","message":{"id":"m1","content":[{"type":"text","text":"Hello"}]}})");
  // The same delta as in entry "f" goes through now, because message.updated supplied the whole
  // text again.
  EXPECT_EQ(caseNames(j.apply("h", "message.delta",
                              R"({"agentId":"a1","messageId":"m1","blockIndex":0,"offset":5,"append":"!"})")),
            (std::vector<std::string>{"messagesUpserted", "cursorAdvanced"}));
  EXPECT_EQ(caseNames(j.apply("i", "message.deleted", R"({"messageId":"m1"})")), std::vector<std::string>{"cursorAdvanced"});
  // Deletion yields no change of its own; the message only leaves the state.
  EXPECT_FALSE(j.state.messages.contains("m1"));
}

TEST(AgentProjectorEvents, OpensAndClosesRunsAndAdoptsAcceptedMessages) {
  Journal j;
  (void)j.apply("a", "message.created", R"({"agentId":"a1","message":{"id":"m1","role":"user"}})");
  // The list of accepted messages also holds a number and the unknown id "m2"; both are skipped,
  // and only m1 is assigned to the run.
  const auto started = j.apply("b", "run.started",
                               R"({"agentId":"a1","run":{"id":"r1","status":"done"},"acceptedMessageIds":["m1",5,"m2"]})");
  EXPECT_EQ(caseNames(started),
            (std::vector<std::string>{"messagesUpserted", "turnChanged", "controlChanged", "cursorAdvanced"}));
  EXPECT_EQ(only<change::MessagesUpserted>(started).messages.front().turnID, "r1");
  // A started run is active whatever its payload says; the "done" here is overruled.
  EXPECT_EQ(only<change::TurnChanged>(started, 1).turn.status, TurnStatus::active);
  EXPECT_EQ(only<change::ControlChanged>(started, 2).state.activeTurnIDs, (TextSet{"r1"}));

  // One entry closes r1 and opens r2. It gives two turn changes but a single control change, which
  // already shows r2 alone, so no state without an active run is reported in between.
  const auto boundary = j.apply("c", "run.boundary",
                                R"({"agentId":"a1","finishedRun":{"id":"r1","status":"completed","endedAt":5},"startedRun":{"id":"r2"}})");
  EXPECT_EQ(caseNames(boundary),
            (std::vector<std::string>{"turnChanged", "turnChanged", "controlChanged", "cursorAdvanced"}));
  // endedAt is 5 milliseconds, that is 0.005 seconds.
  EXPECT_EQ(only<change::TurnChanged>(boundary).turn.endedAt, support::Date::fromUnixSeconds(0.005));
  EXPECT_EQ(only<change::ControlChanged>(boundary, 2).state.activeTurnIDs, (TextSet{"r2"}));

  // A run that never started still reports its turn; the control is unchanged.
  EXPECT_EQ(caseNames(j.apply("d", "run.finished", R"({"agentId":"a1","run":{"id":"r9","status":"canceled"}})")),
            (std::vector<std::string>{"turnChanged", "cursorAdvanced"}));
}

TEST(AgentProjectorEvents, ReportsQuestionsOnceAndResolvesThemOnce) {
  Journal j;
  // A question that arrives already answered is not reported or remembered, so the update after it
  // finds nothing to resolve.
  EXPECT_EQ(caseNames(j.apply("a", "question.created",
                              R"({"question":{"id":"q2","agentId":"a1","status":"answered"}})")),
            std::vector<std::string>{"cursorAdvanced"});
  EXPECT_EQ(caseNames(j.apply("b", "question.updated", R"({"questionId":"q2","changes":{"status":"done"}})")),
            std::vector<std::string>{"cursorAdvanced"});
  // Without a status the question counts as open.
  const auto asked = j.apply("c", "question.created", R"({"question":{"id":"q1","agentId":"a1"}})");
  EXPECT_EQ(caseNames(asked), (std::vector<std::string>{"permissionsAdded", "controlChanged", "cursorAdvanced"}));
  const auto answered = j.apply("d", "question.updated", R"({"questionId":"q1","changes":{"status":"answered"}})");
  EXPECT_EQ(caseNames(answered),
            (std::vector<std::string>{"permissionsResolved", "controlChanged", "cursorAdvanced"}));
  EXPECT_EQ(only<change::ControlChanged>(answered, 1).state.pendingPermissionIDs, TextSet{});
  // The first answer removed the question from the state, so a repeated one only moves the cursor.
  EXPECT_EQ(caseNames(j.apply("e", "question.updated", R"({"questionId":"q1","changes":{"status":"answered"}})")),
            std::vector<std::string>{"cursorAdvanced"});
}

// Versions are compared as strings: "40" follows "4" and is applied, while "30" then comes too
// late. An update without a version is applied without that check.
TEST(AgentProjectorEvents, UpdatesAgentsOnlyWithNewerVersions) {
  Journal j;
  const struct {
    std::string_view payload;
    bool changes;
  } updates[] = {
      {R"({"agentId":"a1","version":"3","changes":{"title":"x"}})", false},   // older
      {R"({"agentId":"a1","version":"4","changes":{"title":"x"}})", false},   // repeated
      {R"({"agentId":"nobody","version":"9"})", false},
      {R"({"agentId":"a1","version":"40","changes":{"title":"New","status":"working"}})", true},
      {R"({"agentId":"a1","version":"30","changes":{"title":"Old"}})", false},  // "30" sorts before "40"
      {R"({"agentId":"a1","changes":{"title":""}})", true},
  };
  // The entries take the cursors "a" to "f"; the later "z", "zz" and "zzz" keep rising in string
  // order.
  char cursor = 'a';
  for (const auto& u : updates) {
    const auto changes = j.apply(std::string(1, cursor++), "agent.updated", u.payload);
    // An accepted entry yields at least cursorAdvanced, so only a second change shows that the
    // agent was updated.
    EXPECT_EQ(changes.size() > 1, u.changes) << u.payload;
  }
  // The last update carried an empty title. It was reported as a change, but it did not replace
  // "New".
  EXPECT_EQ(j.state.agents.at("a1").title, "New");
  EXPECT_EQ(j.state.agents.at("a1").status, AgentStatus::working);
  EXPECT_EQ(j.state.agents.at("a1").updatedAt, support::Date::fromUnixSeconds(0));  // a status without updatedAt
  // As strings "5" follows "40", so this update is applied. Its question reaches the control as
  // well as the agent.
  const auto pending = j.apply("z", "agent.updated", R"({"agentId":"a1","version":"5","changes":{"pendingQuestionId":"q7"}})");
  EXPECT_EQ(caseNames(pending), (std::vector<std::string>{"agentsChanged", "controlChanged", "cursorAdvanced"}));
  EXPECT_EQ(j.state.questionAgents.at("q7"), "a1");
  // A new agent with a pending question changes its control at once; an archived one, below, is
  // not added.
  const auto created = j.apply("zz", "agent.created", R"({"agent":{"id":"a2","workspaceId":"w1","pendingQuestionId":"q8"}})");
  EXPECT_EQ(caseNames(created), (std::vector<std::string>{"agentsChanged", "controlChanged", "cursorAdvanced"}));
  EXPECT_EQ(caseNames(j.apply("zzz", "agent.created", R"({"agent":{"id":"a3","archivedAt":1}})")),
            std::vector<std::string>{"cursorAdvanced"});
}

TEST(AgentProjectorValues, BuildsMessagesPartsTurnsUsageAndRequests) {
  // Covers the block kinds in one message. No run is passed in, and 5000 is the time in
  // milliseconds used because the message has no date of its own.
  const auto message = P::message(json(R"({"id":"m","role":"assistant","runId":"own","content":[
      {"type":"reasoning"},{"type":"error","text":"{\"error\":{\"message\":\"boom\"}}"},{"type":"error","text":"plain"},
      {"type":"error"},{"type":"tool_call","status":"success"},{"type":"image"},"text",
      {"type":"tool_call","id":"c1","name":"bash","status":"completed","arguments":{"b":[1],"a":"x\ny","n":2}}]})"),
                                  "a1", std::nullopt, 5000);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->role, MessageRole::agent);
  // Without a status an agent's message counts as still streaming, whereas the user's message
  // further down is done.
  EXPECT_EQ(message->state, MessageState::streaming);
  EXPECT_EQ(message->turnID, "own");
  EXPECT_EQ(message->createdAt, support::Date::fromUnixSeconds(5));
  EXPECT_EQ(message->sourceMessageID, "m");
  const auto& parts = message->parts;
  EXPECT_EQ(parts[0], MessagePart::text("", true));
  // An error text that is itself JSON is reduced to its inner message, other text is kept, and a
  // missing text becomes "error".
  EXPECT_EQ(parts[1], MessagePart::text("boom"));
  EXPECT_EQ(parts[2], MessagePart::text("plain"));
  EXPECT_EQ(parts[3], MessagePart::text("error"));
  EXPECT_EQ(parts[4].asToolCall()->name, "tool");
  // Here "success" leaves the call running, whereas "completed" in the last block makes it done.
  EXPECT_EQ(parts[4].asToolCall()->state, ToolCallState::running);
  EXPECT_EQ(parts[5], MessagePart::status("image"));
  // An unhandled kind shows its own name, and a block that is not an object shows as "block".
  EXPECT_EQ(parts[6], MessagePart::status("block"));
  // The summary sorts the keys, drops the array under "b", writes 2 as 2.0 and keeps the line
  // break escaped.
  EXPECT_EQ(parts[7].asToolCall()->argsSummary, R"({"a":"x\ny","n":2.0})");
  EXPECT_EQ(parts[7].asToolCall()->state, ToolCallState::done);
  const auto user = P::message(json(R"({"id":"u","role":"user"})"), "a1", "r", std::nullopt);
  EXPECT_EQ(user->state, MessageState::done);
  EXPECT_EQ(user->createdAt, support::Date::fromUnixSeconds(0));

  EXPECT_EQ(P::compactJSON(json(R"({"z":true,"a":1.5})")), R"({"a":1.5,"z":true})");
  // When no scalar value is left the result is empty rather than "{}".
  EXPECT_FALSE(P::compactJSON(json(R"({"only":[1]})")));
  EXPECT_FALSE(P::compactJSON(json("{}")));
  EXPECT_EQ(jsonEscaped("\t\"中\\\r\n"), "\\u0009\\\"中\\\\\\u000d\\n");

  EXPECT_EQ(P::turn(json(R"({"id":"r","status":"canceled"})"), "a", std::nullopt)->status, TurnStatus::cancelled);
  EXPECT_EQ(P::turn(json(R"({"id":"r","status":"done"})"), "a", std::nullopt)->status, TurnStatus::unknown);
  // A status passed in overrides the one in the payload, which is how a started run becomes
  // active.
  EXPECT_EQ(P::turn(json(R"({"id":"r","status":"failed"})"), "a", TurnStatus::active)->status, TurnStatus::active);
  EXPECT_FALSE(P::turn(json(R"({"id":""})"), "a", std::nullopt));

  const AgentJSON a = json(R"({"input_tokens":10,"output":5})");
  EXPECT_EQ(P::usage(&a)->inputTokens, 10);
  EXPECT_EQ(P::usage(&a)->outputTokens, 5);
  const AgentJSON b = json(R"({"inputTokens":10})");
  // Usage needs both an input and an output count; one alone gives none.
  EXPECT_FALSE(P::usage(&b));
  // A count given as text is not accepted, so "inputTokens" is passed over and the number under
  // "input" is used.
  const AgentJSON c = json(R"({"inputTokens":"10","input":10,"outputTokens":5,"cache_read_tokens":3})");
  EXPECT_EQ(P::usage(&c)->inputTokens, 10);
  EXPECT_EQ(P::usage(&c)->cacheReadTokens, 3);

  // Without questions the title falls back to "Question" and two standard actions are offered,
  // approval first.
  const auto plain = P::permission(json(R"({"id":"q","agentId":"a"})"));
  EXPECT_EQ(plain->title, "Question");
  EXPECT_EQ(plain->actions.size(), 2u);
  EXPECT_EQ(plain->actions[0].style, PermissionActionStyle::approve);
  const auto labelled = P::permission(json(
      R"({"id":"q","agentId":"a","questions":[{"header":"H","question":"Q?","options":[{"label":"Yes"},{"x":1},{"label":"No"}]}]})"));
  EXPECT_EQ(labelled->title, "H");
  EXPECT_EQ(labelled->detailText, "Q?");
  // The option without a label is skipped, so three options give two actions, and the label fills
  // both text fields of an action.
  ASSERT_EQ(labelled->actions.size(), 2u);
  EXPECT_EQ(labelled->actions[1], (PermissionAction{"No", "No", PermissionActionStyle::neutral}));
  EXPECT_FALSE(P::permission(json(R"({"id":"q","agentId":""})")));
}

// An offset may overlap the existing text. "lo!" at 3 in "Hello" repeats "lo" and adds only "!",
// plain "lo" adds nothing, and "p" contradicts the text and is rejected. So are a gap, a negative
// offset and a block that does not exist. In "é🎯" the units are 1 + 2 = 3, although UTF-8 needs 6
// bytes.
TEST(AgentProjectorValues, AppliesDeltasCountedInUtf16Units) {
  const struct {
    std::string text;
    std::int64_t block, offset;
    std::string append;
    P::DeltaOutcome outcome;
    std::string after;
  } cases[] = {
      {"Hello", 0, 5, " world", P::DeltaOutcome::applied, "Hello world"},
      {"Hello", 0, 3, "lo", P::DeltaOutcome::alreadyApplied, "Hello"},
      {"Hello", 0, 3, "lo!", P::DeltaOutcome::applied, "Hello!"},
      {"Hello", 0, 3, "p", P::DeltaOutcome::rejected, "Hello"},
      {"Hello", 0, 6, "x", P::DeltaOutcome::rejected, "Hello"},
      {"Hello", 0, -1, "x", P::DeltaOutcome::rejected, "Hello"},
      {"Hello", 1, 5, "x", P::DeltaOutcome::rejected, "Hello"},
      {"é🎯", 0, 3, "!", P::DeltaOutcome::applied, "é🎯!"},
  };
  for (const auto& c : cases) {
    ChatMessage message;
    message.parts = {MessagePart::text(c.text, true)};
    EXPECT_EQ(P::applyDelta(c.block, c.offset, c.append, message), c.outcome) << c.text << " " << c.offset;
    EXPECT_EQ(message.parts[0].asText()->content, c.after);
    // Appending must keep the thinking mark of the part.
    EXPECT_TRUE(message.parts[0].asText()->thinking);
  }
  ChatMessage tool;
  tool.parts = {MessagePart::status("x")};
  // Only text parts take deltas; a status part rejects one even at offset 0.
  EXPECT_EQ(P::applyDelta(0, 0, "a", tool), P::DeltaOutcome::rejected);
}

}  // namespace agent_projector_test
}  // namespace varn::happy
