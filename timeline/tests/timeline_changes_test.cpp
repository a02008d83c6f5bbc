/*
 * Tests how the timeline model turns snapshots, older pages and single changes into rows, turn
 * sections, step groups, unread counts and traces. Most tests feed a fresh model and compare the
 * resulting state. Others also compare the frame version and the recorded deliveries before and
 * after, which shows whether a change was taken up or ignored. The same messages are often sent by
 * several routes, because a full load, row by row updates and a prepended page must end in the
 * same sections.
 */
#include <gtest/gtest.h>

#include "domain/file_denial_alias_proof.h"
#include "domain/history_replacement.h"
#include "domain/tolm_snapshot.h"
#include "diff/tool_group_disclosure.h"
#include "renderer/display_store.h"
#include "renderer/reveal_buffer.h"
#include "timeline/tests/timeline_test_support.h"

namespace varn::timeline {
namespace timeline_changes_test {

using namespace test_support;
using Member = TimelineListModel::Member;
using Ids = std::vector<std::string>;

// Leaving `groups` out is not the same as passing a list: without it the model keeps the step
// groups it has, and with it they are replaced.
domain::TolmSnapshot snapshotOf(std::vector<ChatMessage> messages, std::vector<ChatTurn> turns = {},
                                std::optional<std::vector<StepGroup>> groups = std::nullopt) {
  domain::TolmSnapshot snapshot;
  snapshot.messages = std::move(messages);
  snapshot.turns = std::move(turns);
  snapshot.stepGroups = std::move(groups);
  return snapshot;
}

// --- replacing the display ---

TEST(TimelineDisplay, AnIdListedTwiceStandsWhereItCameFirstWithWhatItSaidLast) {
  ModelFixture f;
  f.model->apply(snapshotOf({agentMessage("a", {text("first")}), agentMessage("b", {text("b")}),
                             agentMessage("a", {text("last")})}),
                 false);
  EXPECT_EQ(f.model->messageIDs(), (Ids{"a", "b"}));
  EXPECT_EQ(f.model->display().order(), (Ids{"a", "b"}));
  EXPECT_EQ(f.model->display().entry("a")->display().nodes.at(0).asTextBlock()->content, "last");
}

// The source index reads each id from its message's slot. A load leaves the
// slots of an id listed twice and of another agent's row free; the rows that
// follow take those first, then grow the list (which moves every message).
// Every stored message is still found by its id, and only those.
TEST(TimelineDisplay, EveryStoredMessageIsFoundByItsIdAfterALoadAndTheRowsThatFollow) {
  const std::string longID(40, 'a');  // held out of line, unlike a short id
  ModelFixture f;
  f.model->apply(snapshotOf({agentMessage(longID, {text("first")}),
                             agentMessage("other", {text("other")}, std::nullopt, MessageState::done, "a2"),
                             agentMessage("b", {text("b")}), agentMessage(longID, {text("last")})}),
                 false);
  std::vector<std::pair<std::string, std::string>> stored = {{longID, "last"}, {"b", "b"}};
  // Forty rows are enough to pass through both paths: the load leaves two free slots out of four,
  // so the first two rows fill those and the other 38 make the list grow.
  for (int i = 0; i < 40; ++i) {
    const std::string id = longID + "-" + std::to_string(i);
    f.model->upsert(agentMessage(id, {text("row " + std::to_string(i))}), false, false);
    stored.emplace_back(id, "row " + std::to_string(i));
  }
  for (const auto& [id, content] : stored) {
    // Looked up anew for each id. A pointer taken before the upserts could dangle, since growth
    // moves the messages.
    const ChatMessage* message = f.model->sourceMessage(id);
    ASSERT_NE(message, nullptr) << id;
    EXPECT_EQ(message->id, id);
    EXPECT_EQ(std::string_view(message->parts.at(0).asText()->content), content) << id;
  }
  EXPECT_EQ(f.model->sourceMessage("other"), nullptr);
  EXPECT_EQ(f.model->sourceMessage(""), nullptr);  // a free slot's message has no id
  EXPECT_EQ(f.model->messageIDs().size(), stored.size());
}

TEST(TimelineDisplay, ALegacyDenialRowListedWithItsCanonicalRowIsDropped) {
  // The proof ties the two rows together: it names the legacy call, the legacy message and its
  // position 5 in scope "s". The legacy row built below matches all three.
  domain::FileDenialAliasProof proof;
  proof.canonicalCallID = "c1";
  proof.legacyCallID = "permission-c1";
  proof.sourcePosition = domain::TranscriptCoordinate{"s", 5};
  proof.legacyMessageIDs = {"legacy"};
  domain::ToolCallPart denied("c1", "apply_patch", "", "", std::nullopt, ToolCallState::failed, std::nullopt,
                              std::nullopt, std::nullopt, proof);
  const ChatMessage canonical = at(agentMessage("canonical", {MessagePart::toolCall(denied)}, "t1"), "s", 6);
  const ChatMessage legacy = at(agentMessage("legacy", {tool("permission-c1", "apply_patch", ToolCallState::failed)}, "t1"), "s", 5);
  ModelFixture f;
  f.model->apply(snapshotOf({legacy, agentMessage("x", {text("x")}, "t1"), canonical}), false);
  // The canonical row stays behind "x", where it was listed. It does not move up into the place of
  // the legacy row it stands for.
  EXPECT_EQ(f.model->messageIDs(), (Ids{"x", "canonical"}));
  EXPECT_EQ(f.model->sourceMessage("legacy"), nullptr);
}

TEST(TimelineDisplay, AnEmptyReplacementEmptiesEverythingAndStillTraces) {
  ModelFixture f;
  // Starts with a streaming message so that the replacement has a streaming tail to clear as well
  // as a row.
  f.model->upsert(agentMessage("m", {text("abc")}, "t1", MessageState::streaming), false, true);
  ASSERT_TRUE(f.model->isStreamingTail("m"));
  const std::int64_t frame = f.model->frameVersion();
  f.delivered.clear();
  f.model->apply(snapshotOf({}), false);
  EXPECT_TRUE(f.model->messageIDs().empty());
  EXPECT_TRUE(f.model->display().order().empty());
  EXPECT_TRUE(f.model->turnSections().empty());
  EXPECT_FALSE(f.model->isStreamingTail("m"));
  EXPECT_EQ(f.model->sourceMessage("m"), nullptr);
  // The whole replacement raises the frame once, however much it clears.
  EXPECT_EQ(f.model->frameVersion(), frame + 1);
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_TRUE(f.delivered[0].messageIDs.empty());
  EXPECT_TRUE(f.delivered[0].messages.empty());
}

TEST(TimelineDisplay, TheTypingRowShowsWhileAnActiveTurnHasNoAgentMessage) {
  ModelFixture f;
  EXPECT_FALSE(f.model->typing());
  f.model->apply(domain::TolmChange(domain::change::TurnChanged{turn("t1", TurnStatus::active, 120)}));
  ASSERT_TRUE(f.model->typing());
  EXPECT_EQ(f.model->typing()->phase, renderer::TypingIndicator::Phase::awaitingFirstToken);
  // The row counts from the start of the turn, 120, and not from the moment the change arrived.
  EXPECT_EQ(f.model->typing()->since, support::Date{120});
  // A user message of the turn does not hide it; an agent message does.
  f.upsertLive(userMessage("u", "go", "t1"));
  EXPECT_TRUE(f.model->typing());
  f.upsertLive(agentMessage("a", {text("on it")}, "t1"));
  EXPECT_FALSE(f.model->typing());
  // The latest active turn counts.
  f.model->apply(domain::TolmChange(domain::change::TurnChanged{turn("t2", TurnStatus::active, 130)}));
  // The reply in t1 does not hide the row for t2, which has no agent message yet, so the row
  // returns with t2's start.
  ASSERT_TRUE(f.model->typing());
  EXPECT_EQ(f.model->typing()->since, support::Date{130});
  f.model->apply(domain::TolmChange(domain::change::TurnChanged{turn("t2", TurnStatus::completed, 130, 140)}));
  // With t2 completed, t1 is the active turn again, and it already has its agent message.
  EXPECT_FALSE(f.model->typing());
}

TEST(TimelineDisplay, TurnSectionsGroupUnderTheirPromptsAndTurns) {
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::vector<TurnSection> sections;
  };
  // A section holds its turn, the id of its first message and all its ids. In the third case the
  // prompt A names no turn and neither does B, so the section takes t9 from C. In the fourth A
  // already names t1, so C with t9 has to open a section of its own.
  const Case cases[] = {
      {"prompts and turns",
       {userMessage("A"), agentMessage("B", {text("b")}, "t1"), agentMessage("C", {text("c")}, "t1"),
        userMessage("D"), agentMessage("E", {text("e")})},
       {TurnSection{"t1", "A", {"A", "B", "C"}}, TurnSection{std::nullopt, "D", {"D", "E"}}}},
      {"agent turns of their own",
       {agentMessage("B", {text("b")}, "t1"), agentMessage("C", {text("c")}, "t2")},
       {TurnSection{"t1", "B", {"B"}}, TurnSection{"t2", "C", {"C"}}}},
      {"a prompt takes the first turn that follows",
       {userMessage("A"), agentMessage("B", {text("b")}), agentMessage("C", {text("c")}, "t9")},
       {TurnSection{"t9", "A", {"A", "B", "C"}}}},
      {"a prompt's turn ends where another is named",
       {userMessage("A", "prompt", "t1"), agentMessage("B", {text("b")}), agentMessage("C", {text("c")}, "t9")},
       {TurnSection{"t1", "A", {"A", "B"}}, TurnSection{"t9", "C", {"C"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture f;
    f.model->apply(snapshotOf(c.messages), false);
    EXPECT_EQ(f.model->turnSections(), c.sections);
    // Row by row, the incremental grouping gives the same sections.
    ModelFixture g;
    for (const ChatMessage& m : c.messages) g.upsertLive(m);
    EXPECT_EQ(g.model->turnSections(), c.sections);
    // So does an older page prepended, wherever it ends.
    for (std::size_t split = 1; split < c.messages.size(); ++split) {
      SCOPED_TRACE("the page ends before message " + std::to_string(split));
      ModelFixture h;
      h.model->apply(snapshotOf({c.messages.begin() + static_cast<std::ptrdiff_t>(split), c.messages.end()}), false);
      h.model->prepend({c.messages.begin(), c.messages.begin() + static_cast<std::ptrdiff_t>(split)});
      EXPECT_EQ(h.model->turnSections(), c.sections);
      // The write must also be marked as a prepend. Equal sections alone would not tell it from a
      // full rebuild.
      EXPECT_TRUE(h.model->lastTurnSectionsWrite().prepended);
    }
  }
}

TEST(TimelineDisplay, ATraceShowsAStreamingPartCutWhereTheRevealStands) {
  ModelFixture f;
  f.model->upsert(agentMessage("m", {text("abcdefghij")}, "t1", MessageState::streaming), false, true);
  f.model->advanceFrame(100.0);                 // 2 bytes
  f.model->advanceFrame(100.0 + 1.0 / 40.0);    // 3 more
  ASSERT_FALSE(f.delivered.empty());
  const DisplayAppliedTrace& trace = f.delivered.back();
  EXPECT_EQ(trace.messageIDs, (Ids{"m"}));
  // The first frame reveals 2 bytes and the next, 25 ms later, 3 more, so the trace carries the 5
  // bytes on show and not the 10 received.
  EXPECT_EQ(std::get<domain::part::Text>(trace.messages.at(0).parts.at(0).value).value.content, "abcde");
  f.upsertLive(agentMessage("m", {text("abcdefghij")}, "t1", MessageState::done));
  // Reads the newest delivery again instead of the earlier reference, which the upsert may have
  // invalidated. A finished message is traced whole, with no further frames needed.
  EXPECT_EQ(std::get<domain::part::Text>(f.delivered.back().messages.at(0).parts.at(0).value).value.content,
            "abcdefghij");
}

TEST(TimelineDisplay, AnOlderPageLeavesAStreamedReplyWhereItsRevealStands) {
  ModelFixture f;
  f.model->upsert(agentMessage("m", {text("abcdefghij")}, "t1", MessageState::streaming), false, true);
  f.model->advanceFrame(100.0);
  f.model->advanceFrame(100.0 + 1.0 / 40.0);
  // Looks the entry up on every call and copies the text, so it stays valid after the prepend has
  // changed the display.
  const auto shown = [&] { return std::string(f.model->display().entry("m")->display().nodes.at(0).asTextBlock()->content); };
  ASSERT_EQ(shown(), "abcde");
  f.model->prepend({userMessage("old", "earlier", "t0"), agentMessage("older", {text("then")}, "t0")});
  EXPECT_EQ(f.model->messageIDs(), (Ids{"old", "older", "m"}));
  EXPECT_EQ(shown(), "abcde");
  EXPECT_TRUE(f.model->isStreamingTail("m"));
  // The page's own messages show whole; the reply reveals on from where it stood.
  EXPECT_EQ(std::string(f.model->display().entry("older")->display().nodes.at(0).asTextBlock()->content), "then");
  f.model->advanceFrame(100.0 + 2.0 / 40.0);
  // Asks only for progress beyond the 5 bytes, without fixing how many a third frame adds.
  EXPECT_GT(shown().size(), 5u);
  // Three rows are on display by now, yet the frame's trace names just the reply that it revealed
  // further.
  EXPECT_EQ(f.delivered.back().messageIDs, (Ids{"m"}));
}

// --- change application ---

TEST(TimelineChanges, OlderPagesNeverEnterThroughTheChangeStream) {
  ModelFixture f;
  f.upsertLive(agentMessage("m", {text("x")}));
  const std::int64_t frame = f.model->frameVersion();
  const std::size_t told = f.told.size();
  // The source alone makes the difference: a page marked as historyPage is ignored here, without a
  // new frame or a notification, while prepend is the call that takes older messages.
  f.model->apply(upserted({agentMessage("old", {text("y")})}, domain::MessageSource::historyPage));
  EXPECT_EQ(f.model->messageIDs(), (Ids{"m"}));
  EXPECT_EQ(f.model->frameVersion(), frame);
  EXPECT_EQ(f.told.size(), told);
}

TEST(TimelineChanges, LiveRowsBeyondTheTailCountAsUnreadUnlessReplayed) {
  ModelFixture f;
  renderer::ScrollState away(renderer::ScrollState::Anchored{"m0"});
  // Puts the reader 500 away from the bottom, so that arriving rows can count as unread below.
  away.distanceFromBottom = 500;
  f.model->setScroll(away);
  f.model->apply(upserted({at(agentMessage("a", {text("a")}), "s", 1)}));
  // With an empty display the first row is not beyond a known tail.
  EXPECT_EQ(f.model->scroll().newBelowCount, 0);
  f.model->apply(upserted({at(agentMessage("b", {text("b")}), "s", 2)}));
  EXPECT_EQ(f.model->scroll().newBelowCount, 1);
  f.model->apply(upserted({at(agentMessage("c", {text("c")}), "s", 2)}, domain::MessageSource::history));
  EXPECT_EQ(f.model->scroll().newBelowCount, 1);  // history never counts

  // Position 9 lies beyond the tail at 2, so by position this row would count. The providerReplay
  // mark set below is what keeps the count at 1.
  ChatMessage replay = at(agentMessage("p:2:a1:1:s:id:r", {text("r")}), "s", 9);
  domain::TranscriptIdentityMerge merge;
  merge.providerReplay = domain::TranscriptIdentityMerge::ProviderReplay{};
  replay.identityMerge = merge;
  f.model->apply(upserted({replay}));
  EXPECT_EQ(f.model->scroll().newBelowCount, 1);
}

TEST(TimelineChanges, BeyondTheKnownTailComparesPositionsOfOneScopeOnly) {
  struct Case {
    const char* name;
    std::optional<domain::TranscriptCoordinate> tail;
    std::optional<domain::TranscriptCoordinate> incoming;
    bool beyond;
  };
  // Values are compared only within one scope: "t" at 9 against "s" at 1 is not beyond, although 9
  // is greater. If either side lacks a position, the row counts as beyond.
  const Case cases[] = {
      {"tail without a position", std::nullopt, domain::TranscriptCoordinate{"s", 1}, true},
      {"incoming without a position", domain::TranscriptCoordinate{"s", 1}, std::nullopt, true},
      {"another scope", domain::TranscriptCoordinate{"s", 1}, domain::TranscriptCoordinate{"t", 9}, false},
      {"a greater value", domain::TranscriptCoordinate{"s", 1}, domain::TranscriptCoordinate{"s", 2}, true},
      {"an equal value", domain::TranscriptCoordinate{"s", 2}, domain::TranscriptCoordinate{"s", 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture f;
    ChatMessage tail = agentMessage("tail", {text("t")});
    tail.position = c.tail;
    // The tail goes in before the scroll state is set, which gives the incoming row something to
    // be compared with and keeps the tail itself out of the count.
    f.upsertLive(tail);
    renderer::ScrollState away(renderer::ScrollState::Anchored{"tail"});
    away.distanceFromBottom = 500;
    f.model->setScroll(away);
    ChatMessage incoming = agentMessage("new", {text("n")});
    incoming.position = c.incoming;
    f.model->apply(upserted({incoming}));
    EXPECT_EQ(f.model->scroll().newBelowCount, c.beyond ? 1 : 0);
  }
}

TEST(TimelineChanges, ATurnChangeRaisesTheFrameOnlyWhenTheTurnDiffers) {
  ModelFixture f;
  const ChatTurn t = turn("t1", TurnStatus::active);
  f.model->apply(domain::TolmChange(domain::change::TurnChanged{t}));
  EXPECT_EQ(f.model->frameVersion(), 1);
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(f.delivered[0].turns, (std::vector<ChatTurn>{t}));
  // Sends an equal turn a second time. The model compares contents, so neither the frame nor the
  // deliveries move.
  f.model->apply(domain::TolmChange(domain::change::TurnChanged{t}));
  EXPECT_EQ(f.model->frameVersion(), 1);
  EXPECT_EQ(f.delivered.size(), 1u);
  f.model->apply(domain::TolmChange(domain::change::TurnChanged{turn("t1", TurnStatus::completed, 100, 110)}));
  EXPECT_EQ(f.model->frameVersion(), 2);
}

TEST(TimelineChanges, ItemsOfAnotherAgentChangeNothingWhileTheModelHasAnAgent) {
  domain::TranscriptHistoryReplacement replacement;
  replacement.agentID = "a2";
  replacement.retiredEpoch = "s";
  replacement.epoch = "s2";
  replacement.messages = {at(agentMessage("n", {text("n")}, std::nullopt, MessageState::done, "a2"), "s2", 1)};
  const std::vector<domain::TolmChange> changes = {
      domain::change::TurnChanged{turn("t1", TurnStatus::active, 100, std::nullopt, "a2")},
      domain::change::HistoryReplaced{replacement},
      domain::change::StepGroupsChanged{{stepGroup("g", "t1", 1, std::nullopt, std::nullopt, "a2")}},
  };
  ModelFixture one;
  // A model without an agent accepts the changes of any agent. It serves as the control: the same
  // three changes take effect here, so it is the agent check that stops them in the other model.
  ModelFixture every(std::nullopt);
  for (const auto& change : changes) {
    one.model->apply(change);
    every.model->apply(change);
  }
  EXPECT_TRUE(one.model->turns().empty());
  EXPECT_TRUE(one.model->nativeStepGroups().empty());
  EXPECT_TRUE(one.model->messageIDs().empty());
  EXPECT_EQ(one.model->frameVersion(), 0);
  EXPECT_EQ(every.model->turns().size(), 1u);
  EXPECT_EQ(every.model->nativeStepGroups().size(), 1u);
  EXPECT_EQ(every.model->messageIDs(), (Ids{"n"}));
}

TEST(TimelineChanges, StepGroupsAreReplacedInPlaceOrAppendedAndKeptInStartOrder) {
  ModelFixture f;
  f.model->apply(domain::TolmChange(domain::change::StepGroupsChanged{
      {stepGroup("g1", "t1", 10), stepGroup("g2", "t1", 20), stepGroup("loose", std::nullopt, 5)}}));
  StepGroup renamed = stepGroup("g1", "t1", 10);
  renamed.title = "renamed";
  f.model->apply(domain::TolmChange(domain::change::StepGroupsChanged{
      {renamed, stepGroup("g3", "t1", 15), stepGroup("g4", "t1", 15)}}));
  // The second change replaces g1 at its place and appends g3 and g4 behind g2. Ordering by start,
  // 10, 15, 15, 20, then moves g2 to the end.
  const auto& groups = f.model->nativeStepGroups().at("t1");
  Ids ids;
  for (const auto& g : groups) ids.push_back(g.id);
  EXPECT_EQ(ids, (Ids{"g1", "g3", "g4", "g2"}));  // equal starts keep their arrival order
  EXPECT_EQ(groups[0].title, "renamed");
  // A group without a turn is kept under the empty key.
  EXPECT_EQ(f.model->nativeStepGroups().at("").size(), 1u);
  // Step groups alone neither raise the frame nor produce a trace.
  EXPECT_EQ(f.model->frameVersion(), 0);
  EXPECT_TRUE(f.delivered.empty());
}

TEST(TimelineChanges, ARetractionRemovesOnlyAShownRowOfThisThread) {
  ModelFixture f;
  f.upsertLive(userMessage("u"));
  f.upsertLive(agentMessage("m", {text("x")}));
  f.upsertLive(userMessage("v"));
  const std::int64_t frame = f.model->frameVersion();
  const std::size_t traces = f.delivered.size();

  f.model->apply(domain::TolmChange(domain::change::LocalMessageRetracted{"unknown"}));
  // An id that is not shown leaves the frame alone, so a repeated or late retraction costs no
  // redraw.
  EXPECT_EQ(f.model->frameVersion(), frame);
  // Ids are unique only within a thread: another thread's retraction of the
  // same id is not about this row.
  f.model->apply(domain::TolmChange(domain::change::LocalMessageRetracted{"m", std::string("a2")}));
  EXPECT_EQ(f.model->messageIDs(), (Ids{"u", "m", "v"}));

  f.model->apply(domain::TolmChange(domain::change::LocalMessageRetracted{"u", std::string("a1")}));
  EXPECT_EQ(f.model->messageIDs(), (Ids{"m", "v"}));
  EXPECT_EQ(f.model->frameVersion(), frame + 1);
  // Before the retraction u headed a section holding u and m. With the prompt gone, m has to head
  // its own section, while the section of v is untouched.
  EXPECT_EQ(f.model->turnSections(), (std::vector<TurnSection>{TurnSection{std::nullopt, "m", {"m"}},
                                                                TurnSection{std::nullopt, "v", {"v"}}}));
  EXPECT_EQ(f.delivered.size(), traces);  // a retraction traces nothing
  // A retraction that names no thread is taken as meant for this one.
  f.model->apply(domain::TolmChange(domain::change::LocalMessageRetracted{"m"}));  // no thread named
  EXPECT_EQ(f.model->messageIDs(), (Ids{"v"}));
}

TEST(TimelineChanges, ASnapshotReplaysTurnsAndReplacesOrKeepsTheStepGroups) {
  ModelFixture f;
  f.model->apply(domain::TolmChange(domain::change::StepGroupsChanged{{stepGroup("g", "t1", 1)}}));
  // This turn is missing from the snapshot below, so its absence afterwards shows that turns are
  // replaced and not merged.
  f.model->apply(domain::TolmChange(domain::change::TurnChanged{turn("old", TurnStatus::completed, 1, 2)}));

  f.model->apply(snapshotOf({userMessage("u", "q", "t1")}, {turn("t1", TurnStatus::completed, 100, 105)}), true);
  EXPECT_EQ(f.model->nativeStepGroups().at("t1").size(), 1u);  // kept
  EXPECT_EQ(f.model->turns().size(), 1u);
  EXPECT_TRUE(f.model->turns().contains("t1"));

  // This time groups are given, so "g" under t1 goes although the new list does not mention it.
  // The empty turn list likewise clears t1.
  f.model->apply(snapshotOf({userMessage("u", "q", "t1")}, {}, std::vector<StepGroup>{stepGroup("h", "t2", 1)}), false);
  EXPECT_FALSE(f.model->nativeStepGroups().contains("t1"));
  EXPECT_EQ(f.model->nativeStepGroups().at("t2").size(), 1u);
  EXPECT_TRUE(f.model->turns().empty());
}

TEST(TimelineChanges, AHistoryReplacementRetiresOneEpochOfThisAgentAndKeepsTheRest) {
  // Built without an agent so that rows of a1 and a2 can stand side by side in the same epoch
  // "e1". Only those of a1 may be retired.
  ModelFixture f(std::nullopt);
  f.upsertLive(at(userMessage("u", "q", "t1"), "keep", 1));
  f.upsertLive(at(agentMessage("old", {tool("c1", "Bash")}, "t1"), "e1", 2));
  f.upsertLive(at(agentMessage("other", {text("x")}, std::nullopt, MessageState::done, "a2"), "e1", 3));
  // Each group tests one reason to go or stay: the first is tied to the retired message "old"
  // while its turn t9 is not retired, the second to the retired turn t1. The third names t1 too
  // but belongs to a2, so it stays.
  f.model->apply(domain::TolmChange(domain::change::StepGroupsChanged{
      {stepGroup("byMessage", "t9", 1, std::string("old"), 0), stepGroup("byTurn", "t1", 2),
       stepGroup("otherAgent", "t1", 3, std::nullopt, std::nullopt, "a2")}}));
  ChatTurn retired = turn("t1", TurnStatus::completed, 100, 110);
  // The version places the turn in the epoch that is about to be retired. This is what lets the
  // replacement remove t1.
  retired.version = domain::TranscriptCoordinate{"e1", 1};
  f.model->apply(domain::TolmChange(domain::change::TurnChanged{retired}));
  const TurnSection section = f.sectionOf("old");
  f.model->setToolDisclosure(true, "old", "c1", section);
  // Makes sure that the disclosure is stored, so that its absence after the replacement means it
  // was removed with its message.
  ASSERT_EQ(f.model->toolDisclosure("old", "c1"), true);

  domain::TranscriptHistoryReplacement replacement;
  replacement.agentID = "a1";
  replacement.retiredEpoch = "e1";
  replacement.epoch = "e2";
  // The message u is kept, since its epoch is "keep", and it is also listed here. It must be
  // updated in place and not appear twice.
  replacement.messages = {at(agentMessage("new", {text("n")}, "t2"), "e2", 1), at(userMessage("u", "q2", "t1"), "keep", 1)};
  replacement.turns = {turn("t2", TurnStatus::completed, 200, 210)};
  f.model->apply(domain::TolmChange(domain::change::HistoryReplaced{replacement}));

  // The kept rows first in their order (u takes the replacement's content),
  // then the replacement's.
  EXPECT_EQ(f.model->messageIDs(), (Ids{"u", "other", "new"}));
  EXPECT_EQ(std::get<domain::part::Text>(f.model->sourceMessage("u")->parts[0].value).value.content, "q2");
  EXPECT_FALSE(f.model->toolDisclosure("old", "c1"));
  EXPECT_FALSE(f.model->turns().contains("t1"));
  EXPECT_TRUE(f.model->turns().contains("t2"));
  Ids groups;
  for (const auto& [key, list] : f.model->nativeStepGroups()) {
    for (const auto& g : list) groups.push_back(g.id);
  }
  EXPECT_EQ(groups, (Ids{"otherAgent"}));
}

// --- step groups for display ---

TEST(TimelineStepGroups, NativeGroupsStandForTheirTurnAndTheRestAreSynthesized) {
  // No agent is set, because the loose message below belongs to a2 and would otherwise be turned
  // away.
  ModelFixture f(std::nullopt);
  ChatMessage planning = agentMessage("p", {thinking("**Plan the work**\nthen do it"), tool("c", "Read")}, "t2");
  // The dates 50 and 60 lie after the native group's start at 10, which fixes the native group as
  // the first one expected.
  planning.createdAt = support::Date{50};
  ChatMessage loose = agentMessage("l", {thinking("**Loose step**\nx"), tool("d", "Read")}, std::nullopt,
                                   MessageState::done, "a2");
  loose.createdAt = support::Date{60};
  // This message has a heading and a tool call just like the other two, but its turn t1 gets a
  // native group, so no second group may be synthesized from it.
  f.upsertLive(agentMessage("n", {thinking("**Would be found**\nx"), tool("e", "Read")}, "t1"));
  f.upsertLive(planning);
  f.upsertLive(loose);
  f.model->apply(domain::TolmChange(domain::change::StepGroupsChanged{{stepGroup("native", "t1", 10)}}));
  // An empty list removes nothing: the native group of t1 is still expected below.
  f.model->apply(domain::TolmChange(domain::change::StepGroupsChanged{{}}));  // t2 has none
  const std::vector<StepGroup> groups = f.model->stepGroupsForDisplay();
  // A lower bound, because the test does not fix how many groups are synthesized. It also guards
  // the access to the first element.
  ASSERT_GE(groups.size(), 3u);
  EXPECT_EQ(groups[0].id, "native");  // started at 10, before the synthesized ones
  std::size_t native = 0;
  for (const auto& g : groups) {
    if (g.turnID == "t1") ++native;
    if (!g.turnID) {
      EXPECT_EQ(g.agentID, "a2");  // synthesized with the group's own agent
    }
  }
  // Counts the groups of t1: a second one would mean that the message n had been given a group
  // beside the native one.
  EXPECT_EQ(native, 1u);
  // Compares neighbours from index 1 on, and equal starts are allowed. Native and synthesized
  // groups must form one list in start order.
  for (std::size_t i = 1; i < groups.size(); ++i) EXPECT_LE(groups[i - 1].startedAt, groups[i].startedAt);
}

}  // namespace timeline_changes_test
}  // namespace varn::timeline
