// Payload ingest: agents, directory, permissions, controls, turns, step groups
// and the transcript message events.

#include <gtest/gtest.h>

#include "store/recent_id_window.h"
#include "store/tests/tolm_store_fixture.h"

namespace varn::store {
namespace tolm_store_ingest_test {

using namespace testing;

// Applies sync events to a store with no host attached and checks both what the store then holds
// and what it publishes. A typical test applies its starting events, calls collectChanges so that
// the set-up is not counted, then applies the events under test. Each apply pumps the context
// before returning, so the collected list can be checked right after it and cleared between steps.
// Counting changes is how the tests tell an ignored event from one that was published without
// altering anything.
SyncEvent appended(ChatMessage message) { return sync_event::MessageAppended{std::move(message)}; }

// Sits at s:1 like other results of this helper, so a second message in the same test needs its
// own position. The streaming state and the turn id are what a finished turn acts on.
ChatMessage streamingText(std::string id, std::string text, std::string turnID = "t1") {
  ChatMessage m = textAt(std::move(id), 1, std::move(text));
  m.state = MessageState::streaming;
  m.turnID = std::move(turnID);
  return m;
}

// A user message with an inline image. With a source id an echo can be matched through that id;
// without one, the echo has to name this message's own id as its client id.
ChatMessage inlineImageMessage(std::string id, std::optional<std::string> sourceMessageID) {
  ChatMessage m = message(std::move(id), "a1", MessageRole::user);
  FilePart file;
  file.name = "photo.jpg";
  file.mimeType = "image/jpeg";
  file.presentation = FilePresentation::inlineSquare;
  m.parts = {MessagePart::text("look"), MessagePart::file(file)};
  m.sourceMessageID = std::move(sourceMessageID);
  return m;
}

TEST(RecentIDWindow, KeepsTheNewestIDs) {
  RecentIDWindow window(3);
  EXPECT_TRUE(window.insert("a"));
  // A repeat answers false and takes no slot; otherwise "c" would already have pushed "a" out.
  EXPECT_FALSE(window.insert("a"));
  window.insert("b");
  window.insert("c");
  window.insert("d");  // "a" leaves
  EXPECT_FALSE(window.contains("a"));
  EXPECT_TRUE(window.contains("b") && window.contains("d"));
  EXPECT_EQ(window.size(), 3u);
  // An id that has left counts as new again, so duplicates are recognised only as far back as the
  // window reaches.
  EXPECT_TRUE(window.insert("a"));
}

TEST(TolmStoreIngest, AgentsKeepTheirProjectAndDirectoryListingsPruneOnlyIdleOldAgents) {
  StoreFixture f(600s);
  AgentSummary withDirectory = agent("a1");
  withDirectory.projectDirectory = "/work/p";
  f.apply(sync_event::AgentChanged{withDirectory});
  auto changes = f.collectChanges();
  f.apply(sync_event::AgentChanged{agent("a1")});  // no directory: the stored one stays
  EXPECT_EQ(f.snapshot().agents.front().projectDirectory, "/work/p");
  EXPECT_EQ(caseNames(*changes), std::vector<std::string>{"agentsChanged"});

  changes->clear();
  f.apply(sync_event::AgentRemoved{"ghost"});  // unknown: published all the same
  // Removing an agent the store never held still publishes both changes, so a listener can't
  // assume that it knew the agent.
  EXPECT_EQ(caseNames(*changes), (std::vector<std::string>{"controlChanged", "directoryChanged"}));

  f.apply(sync_event::AgentChanged{agent("talking")});
  // The message is the only difference from "idle", which is pruned below. It arrives before the
  // clock moves, so it is the stored transcript and not recent activity that keeps this agent.
  f.apply(appended(textAt("m1", 1, "x", "talking")));
  f.apply(sync_event::AgentChanged{agent("idle")});
  // One second past the 600s grace. At the listing, a1 and idle have been held for 601s and
  // "recent" for 0s. All of them carry the same updatedAt of 10, so the age is not taken from that
  // field.
  f.clock->advance(601s);
  f.apply(sync_event::AgentChanged{agent("recent")});
  changes->clear();
  // The listing is empty, so an agent that survives does so by an exemption and not by being
  // listed.
  f.apply(sync_event::DirectoryComplete{{}});
  std::vector<std::string> ids;
  for (const AgentSummary& a : f.snapshot().agents) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"talking", "recent"}));  // a1 and idle were old and quiet
  const auto* complete = changes->back().as<change::DirectoryChanged>();
  ASSERT_NE(complete, nullptr);
  // The change carries the agents that remain after pruning, not the empty listing that came in.
  EXPECT_EQ(complete->change, DirectoryChange::complete(TextSet{"talking", "recent"}));
}

TEST(TolmStoreIngest, PermissionsAndControls) {
  StoreFixture f;
  auto changes = f.collectChanges();
  f.apply(sync_event::PermissionAdded{permission("p1")});
  f.apply(sync_event::PermissionAdded{permission("p1")});  // equal: ignored
  f.apply(sync_event::PermissionResolved{"nope"});         // unknown: published
  // Three events give two changes: the equal request is dropped, while resolving an unknown id is
  // still passed on.
  EXPECT_EQ(caseNames(*changes), (std::vector<std::string>{"permissionsAdded", "permissionsResolved"}));

  changes->clear();
  ThreadControlState active;
  active.activeTurnIDs = TextSet{"t1"};
  f.apply(sync_event::ControlObserved{"a1", active});
  // Leaves the active turns absent, which says nothing about them. The merge therefore keeps
  // {"t1"} and adds {"p1"}.
  ThreadControlState pending;
  pending.pendingPermissionIDs = TextSet{"p1"};
  f.apply(sync_event::ControlObserved{"a1", pending});  // merged onto the active turns
  f.apply(sync_event::ControlObserved{"a1", pending});  // unchanged: ignored
  // The third observation differs from the stored state as an event, since it lacks the turns, but
  // merging it changes nothing. Equality is judged after the merge.
  EXPECT_EQ(changes->size(), 2u);
  const ThreadControlState stored = f.sync(f.store->controls()).at("a1");
  EXPECT_EQ(stored.activeTurnIDs, TextSet{"t1"});
  EXPECT_EQ(stored.pendingPermissionIDs, TextSet{"p1"});
}

TEST(TolmStoreIngest, TurnsSettleTheirMessagesAndNeverReopen) {
  StoreFixture f;
  f.apply(sync_event::TurnChanged{turn("t1", TurnStatus::active)});
  f.apply(appended(streamingText("m1", "a")));
  // Built in place to move m2 to s:2, because the helper puts both messages at s:1.
  f.apply(appended([] {
    ChatMessage m = streamingText("m2", "b");
    m.position = at("s", 2);
    return m;
  }()));
  auto changes = f.collectChanges();
  f.apply(sync_event::TurnChanged{turn("t1", TurnStatus::completed)});
  // The turn's change comes before its messages' change, and one upsert carries both messages
  // instead of one upsert each.
  ASSERT_EQ(caseNames(*changes), (std::vector<std::string>{"turnChanged", "messagesUpserted"}));
  EXPECT_EQ(changes->back().as<change::MessagesUpserted>()->messages.size(), 2u);
  for (const ChatMessage& m : f.snapshot().messages) EXPECT_EQ(m.state, MessageState::done);

  changes->clear();
  f.apply(sync_event::TurnChanged{turn("t1", TurnStatus::active)});
  // A late active report for a completed turn is dropped whole: nothing is published and the
  // messages stay done.
  EXPECT_TRUE(changes->empty());

  // A terminal scoped turn ends the active bare turn it names, first.
  f.apply(sync_event::TurnChanged{turn("native", TurnStatus::active)});
  changes->clear();
  // The scoped id contains "native", the id of the bare turn that is still active. Two changes
  // follow, first the end of the bare turn and then the scoped turn itself.
  f.apply(sync_event::TurnChanged{turn(ChatTurn::scopedID("paseo", "a1", "native"), TurnStatus::completed)});
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_EQ(changes->at(0).as<change::TurnChanged>()->turn.id, "native");
  EXPECT_EQ(changes->at(0).as<change::TurnChanged>()->turn.status, TurnStatus::completed);

  // An active occurrence turn demotes the agent's other active turns.
  f.apply(sync_event::TurnChanged{turn("other", TurnStatus::active)});
  changes->clear();
  const std::string occurrence = ChatTurn::paseoOccurrenceID("paseo-turn:x", support::Uuid::random());
  f.apply(sync_event::TurnChanged{turn(occurrence, TurnStatus::active)});
  // Only "other" is demoted. t1 and native have already completed, and touching them would publish
  // more than two changes. The demoted turn becomes unknown, not completed, as no end was reported
  // for it.
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_EQ(changes->at(0).as<change::TurnChanged>()->turn.status, TurnStatus::unknown);
  EXPECT_EQ(changes->at(1).as<change::TurnChanged>()->turn.id, occurrence);
}

TEST(TolmStoreIngest, StepGroupsMergeOntoTheStoredGroup) {
  StoreFixture f;
  auto changes = f.collectChanges();
  StepGroup group = stepGroup("g1");
  group.title = "Reading";
  f.apply(sync_event::StepChanged{group});
  StepGroup ended = stepGroup("g1");
  // A later start than the stored 50. The merge must keep 50, take the end of 70, and keep the
  // title "Reading", which this event leaves out.
  ended.startedAt = support::Date{99};
  ended.endedAt = support::Date{70};
  f.apply(sync_event::StepChanged{ended});
  f.apply(sync_event::StepChanged{ended});  // unchanged: published once
  // The same group id under another agent must not merge into a1's group. Four events thus give
  // two changes.
  f.apply(sync_event::StepChanged{stepGroup("g1", "someone-else")});
  ASSERT_EQ(changes->size(), 2u);
  const StepGroup stored = f.snapshot().stepGroups->front();
  EXPECT_EQ(stored.startedAt, support::Date{50});
  EXPECT_EQ(stored.endedAt, support::Date{70});
  EXPECT_EQ(stored.title, "Reading");
}

TEST(TolmStoreIngest, StreamedTextFollowsVersions) {
  StoreFixture f;
  ChatMessage m = streamingText("m1", "Hel");
  m.version = at("s", 1);
  f.apply(appended(m));
  auto changes = f.collectChanges();

  // Of these four deltas two apply: "Hel" becomes "Hello" at s:2, the repeat of s:2 is dropped (it
  // would give "Hellolo"), and the delta without a version adds "!" and leaves the version at s:2.
  // The one for part 5 is ignored.
  f.apply(sync_event::MessageDelta{"m1", 0, TextDelta::append("lo"), at("s", 2)});
  f.apply(sync_event::MessageDelta{"m1", 0, TextDelta::append("lo"), at("s", 2)});  // the same revision again
  f.apply(sync_event::MessageDelta{"m1", 0, TextDelta::append("!"), std::nullopt});
  f.apply(sync_event::MessageDelta{"m1", 5, TextDelta::append("?"), std::nullopt});  // no such part
  EXPECT_EQ(f.snapshot().messages.front().parts.front().asText()->content, "Hello!");
  EXPECT_EQ(f.snapshot().messages.front().version, at("s", 2));
  EXPECT_EQ(changes->size(), 2u);

  // A version from another sequence can't be ordered against s:2, however large its number. The
  // text stays as it was and the mismatch is recorded as an issue, not thrown to the caller.
  f.apply(sync_event::MessageDelta{"m1", 0, TextDelta::replace("New"), at("other", 9)});
  EXPECT_EQ(f.snapshot().messages.front().parts.front().asText()->content, "Hello!");
  const auto issues = f.sync(f.store->syncIssues());
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0], (SynchronizationIssue{"a1", "m1", TranscriptSyncError::versionConflict}));
}

TEST(TolmStoreIngest, PartsAndStatesOfStoredMessages) {
  StoreFixture f;
  ChatMessage tool = toolMessage("tool", toolCall("c1", "shell", ToolCallState::running));
  tool.state = MessageState::streaming;
  f.apply(appended(tool));
  ChatMessage failed = textAt("failed", 2);
  failed.state = MessageState::failed;
  f.apply(appended(failed));
  auto changes = f.collectChanges();

  // A failed message takes no further parts, and the attempt publishes nothing.
  f.apply(sync_event::PartAppended{"failed", MessagePart::text("more")});  // closed for content
  f.apply(sync_event::PartStateChanged{"tool", 0, ToolCallState::running, std::nullopt});  // changes nothing
  EXPECT_TRUE(changes->empty());
  f.apply(sync_event::PartStateChanged{"tool", 0, ToolCallState::done, std::nullopt});
  // Unlike a part state that changes nothing, a repeated message state is published. That is the
  // second of the two changes counted below.
  f.apply(sync_event::MessageStateChanged{"failed", MessageState::failed});  // the same state: still published
  EXPECT_EQ(changes->size(), 2u);
  EXPECT_EQ(f.snapshot().messages.front().parts.front().asToolCall()->state, ToolCallState::done);
}

TEST(TolmStoreIngest, NewMessagesTakeTheirPlaceAndEchoesAdoptLocalMessages) {
  StoreFixture f;
  f.apply(appended(textAt("m1", 1)));
  f.apply(appended(textAt("m3", 3)));
  f.apply(appended(textAt("m2", 2)));  // placed in the middle
  // Checks the lookup by id after the insertion. m3 moved from index 1 to 2 when m2 took its
  // place, so an outdated index would append the "!" to m2.
  f.apply(sync_event::MessageDelta{"m3", 0, TextDelta::append("!"), std::nullopt});
  std::vector<std::string> ids;
  for (const ChatMessage& m : f.snapshot().messages) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(f.snapshot().messages.back().parts.front().asText()->content, "hello!");

  // A local message with an inline image, then the host's echo of it.
  f.sync(f.store->seedMissingImageInputs({inlineImageMessage("local", std::nullopt)}));
  ChatMessage echo = message("host-id", "a1", MessageRole::user);
  // Names the local message's own id, which is how the echo finds it although the host uses a
  // different id.
  echo.clientMessageID = "local";
  echo.parts = {MessagePart::text("look")};
  echo.position = at("s", 4);
  f.apply(appended(echo));
  const ChatMessage adopted = f.snapshot().messages.back();
  // The adopted message keeps the local id, so references to it stay valid, and takes the host's
  // position.
  EXPECT_EQ(adopted.id, "local");
  EXPECT_EQ(adopted.position, at("s", 4));
  EXPECT_EQ(adopted.parts.size(), 2u);  // the local file part stays

  // An echo that two local messages could be: refused.
  f.sync(f.store->seedMissingImageInputs({inlineImageMessage("twin1", "x"), inlineImageMessage("twin2", "x")}));
  ChatMessage ambiguous = message("amb", "a1", MessageRole::user);
  // Both twins carry the source id "x", so nothing tells which one the echo belongs to. The store
  // records an identity conflict and does not pick one.
  ambiguous.sourceMessageID = "x";
  ambiguous.parts = {MessagePart::text("?")};
  ambiguous.state = MessageState::done;
  f.apply(appended(ambiguous));
  const auto issues = f.sync(f.store->syncIssues());
  ASSERT_FALSE(issues.empty());
  EXPECT_EQ(issues.back(), (SynchronizationIssue{"a1", "amb", TranscriptSyncError::identityConflict}));
}

TEST(TolmStoreIngest, ACopyThatDiffersOnlyInItsTurnMovesTheStoredMessage) {
  StoreFixture f;
  ChatMessage m = textAt("m1", 1);
  m.turnID = "t1";
  f.apply(appended(m));
  auto changes = f.collectChanges();
  // The copy now differs from the stored message in its turn alone, the one difference that a
  // repeated append carries over here.
  m.turnID = "t2";
  f.apply(appended(m));
  EXPECT_EQ(f.snapshot().messages.front().turnID, "t2");
  m.parts = {MessagePart::text("different")};
  f.apply(appended(m));  // another difference: nothing
  // The single change is the move to t2. The later copy already has that turn but a different
  // text, and appending again does not rewrite stored text.
  EXPECT_EQ(changes->size(), 1u);
  EXPECT_EQ(f.snapshot().messages.front().parts.front().asText()->content, "hello");
}

TEST(TolmStoreIngest, LocalMessagesAreRetractedWithOneChange) {
  StoreFixture f;
  f.apply(appended(textAt("m1", 1)));
  f.apply(appended(textAt("m2", 2)));
  auto changes = f.collectChanges();
  f.sync(f.store->retractLocalMessage("none"));
  f.sync(f.store->retractLocalMessage("m1"));
  // Retracting the unknown id "none" publishes nothing, so the list holds m1's retraction alone.
  EXPECT_EQ(caseNames(*changes), std::vector<std::string>{"localMessageRetracted"});
  // The change names the message's thread: ids are unique only per thread.
  EXPECT_EQ(changes->front(), TolmChange(change::LocalMessageRetracted{"m1", f.snapshot().messages.front().agentID}));
  ASSERT_EQ(f.snapshot().messages.size(), 1u);
  // Removing m1 moves m2 from index 1 to 0. With an outdated index the delta would point past the
  // end of a list of one.
  f.apply(sync_event::MessageDelta{"m2", 0, TextDelta::append("?"), std::nullopt});  // the index followed
  EXPECT_EQ(f.snapshot().messages.front().parts.front().asText()->content, "hello?");
}

}  // namespace tolm_store_ingest_test
}  // namespace varn::store
