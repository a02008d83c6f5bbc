#include <gtest/gtest.h>

#include "domain/file_denial_alias_proof.h"
#include "renderer/display_store.h"
#include "renderer/reveal_buffer.h"
#include "timeline/tests/timeline_test_support.h"

namespace varn::timeline {
namespace timeline_upsert_test {

using namespace test_support;
using Member = TimelineListModel::Member;

TEST(TimelineListModelState, StartsEmptyWithTheRevealPolicyAndFollowingTheBottom) {
  ModelFixture f;
  EXPECT_EQ(f.model->frameVersion(), 0);
  EXPECT_FALSE(f.model->typing());
  EXPECT_TRUE(f.model->display().order().empty());
  EXPECT_EQ(f.model->revealBuffer()->policy(), (renderer::RevealPolicy{120.0, 512, 2.0}));
  EXPECT_EQ(f.model->scroll(), renderer::ScrollState(renderer::ScrollState::FollowBottom{}));
  EXPECT_TRUE(f.model->messageIDs().empty());
  EXPECT_TRUE(f.model->turnSections().empty());
}

TEST(TimelineListModelState, ScrollDistanceIsKeptWithoutTellingAndLeavingAnchoredClearsTheCount) {
  ModelFixture f;
  renderer::ScrollState anchored(renderer::ScrollState::Anchored{"m1"});
  anchored.newBelowCount = 3;
  f.model->setScroll(anchored);
  EXPECT_EQ(f.toldOf(Member::scroll), 1u);

  // Only the distance: the next read has it, nobody is told.
  anchored.distanceFromBottom = 250;
  f.model->setScroll(anchored);
  EXPECT_EQ(f.toldOf(Member::scroll), 1u);
  EXPECT_EQ(f.model->scroll().distanceFromBottom, 250);

  // Back to the bottom: the count goes, whatever the written value said.
  renderer::ScrollState following(renderer::ScrollState::FollowBottom{});
  following.newBelowCount = 7;
  f.model->setScroll(following);
  EXPECT_EQ(f.model->scroll().newBelowCount, 0);
  EXPECT_EQ(f.toldOf(Member::scroll), 2u);
  // In follow-bottom mode a written count stays.
  f.model->modifyScroll([](renderer::ScrollState& s) { s.newBelowCount = 2; });
  EXPECT_EQ(f.model->scroll().newBelowCount, 2);
}

TEST(TimelineUpsert, AFinishedMessageTwiceChangesNothingTheSecondTime) {
  ModelFixture f;
  const ChatMessage m = agentMessage("m1", {text("hello")}, "t1");
  f.upsertLive(m);
  EXPECT_EQ(f.model->frameVersion(), 1);
  EXPECT_EQ(f.delivered.size(), 1u);
  EXPECT_TRUE(f.model->entry("m1")->takeLiveRefresh());
  const std::size_t told = f.told.size();

  f.upsertLive(m);
  EXPECT_EQ(f.model->frameVersion(), 1);
  EXPECT_EQ(f.delivered.size(), 1u);
  EXPECT_FALSE(f.model->entry("m1")->takeLiveRefresh());
  EXPECT_EQ(f.toldOf(Member::messageIDs), 1u);
  EXPECT_EQ(f.toldOf(Member::turnSections), 1u);
  // Only the stored copy was written again.
  for (std::size_t i = told; i < f.told.size(); ++i) EXPECT_EQ(f.told[i], Member::sources);
}

TEST(TimelineUpsert, AStreamingMessageIsRevealedByFramesAndShownWholeWhenDone) {
  ModelFixture f;
  f.model->apply(domain::TolmChange(domain::change::TurnChanged{turn("t1", TurnStatus::active)}));
  ASSERT_TRUE(f.model->typing());
  const std::int64_t before = f.model->frameVersion();

  ChatMessage m = agentMessage("m1", {text("Hello there")}, "t1", MessageState::streaming);
  f.upsertLive(m);
  EXPECT_EQ(f.model->frameVersion(), before);  // streamed text raises nothing
  EXPECT_FALSE(f.model->typing());
  EXPECT_EQ(f.model->messageIDs(), (std::vector<std::string>{"m1"}));
  EXPECT_TRUE(f.model->isStreamingTail("m1"));
  EXPECT_TRUE(f.model->display().entry("m1")->display().nodes.empty());  // nothing revealed yet
  ASSERT_FALSE(f.delivered.empty());
  EXPECT_EQ(std::get<domain::part::Text>(f.delivered.back().messages.at(0).parts.at(0).value).value.content, "");

  m.state = MessageState::done;
  f.upsertLive(m);
  EXPECT_EQ(f.model->frameVersion(), before + 1);
  EXPECT_FALSE(f.model->isStreamingTail("m1"));
  const auto& nodes = f.model->display().entry("m1")->display().nodes;
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].asTextBlock()->content, "Hello there");
  EXPECT_EQ(std::get<domain::part::Text>(f.delivered.back().messages.at(0).parts.at(0).value).value.content,
            "Hello there");
}

TEST(TimelineUpsert, NewRowsCountAsUnreadOnlyWhileTheReaderIsFarFromTheBottom) {
  struct Case {
    const char* name;
    bool anchored;
    double distance;
    bool countsAsUnread;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"anchored 141 points up", true, 141, true, 1},
      {"anchored exactly at the threshold", true, 140, true, 0},
      {"following the bottom", false, 500, true, 0},
      {"not a new unread row", true, 141, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const MessageState state : {MessageState::done, MessageState::streaming}) {
      ModelFixture f;
      renderer::ScrollState scroll =
          c.anchored ? renderer::ScrollState(renderer::ScrollState::Anchored{"m0"})
                     : renderer::ScrollState(renderer::ScrollState::FollowBottom{});
      scroll.distanceFromBottom = c.distance;
      f.model->setScroll(scroll);
      f.model->upsert(agentMessage("m1", {text("x")}, std::nullopt, state), c.countsAsUnread, true);
      EXPECT_EQ(f.model->scroll().newBelowCount, c.expected);
      // An update of the same row is never new.
      f.model->upsert(agentMessage("m1", {text("xy")}, std::nullopt, state), c.countsAsUnread, true);
      EXPECT_EQ(f.model->scroll().newBelowCount, c.expected);
    }
  }
}

// A tool row the host projects again and again: an older projection of the
// same row never overwrites the newer one.
TEST(TimelineUpsert, AnOlderToolProjectionIsIgnored) {
  ModelFixture f;
  const auto row = [](std::int64_t version, ToolCallState state) {
    ChatMessage m = at(agentMessage("row", {tool("c1", "Bash", state)}, "t1"), "s", 1);
    m.version = domain::TranscriptCoordinate{"s", version};
    return m;
  };
  f.upsertLive(row(5, ToolCallState::done));
  const std::int64_t frame = f.model->frameVersion();
  f.upsertLive(row(3, ToolCallState::running));
  EXPECT_EQ(f.model->sourceMessage("row")->singleToolCall()->state, ToolCallState::done);
  EXPECT_EQ(f.model->frameVersion(), frame);
  f.upsertLive(row(6, ToolCallState::failed));
  EXPECT_EQ(f.model->sourceMessage("row")->singleToolCall()->state, ToolCallState::failed);
}

domain::FileDenialAliasProof denialProof() {
  domain::FileDenialAliasProof proof;
  proof.canonicalCallID = "c1";
  proof.legacyCallID = "permission-c1";
  proof.sourcePosition = domain::TranscriptCoordinate{"s", 5};
  proof.legacyMessageIDs = {"legacy"};
  return proof;
}

ChatMessage deniedCanonical(const std::string& toolName) {
  domain::ToolCallPart denied("c1", toolName, "", "", std::nullopt, ToolCallState::failed, std::nullopt, std::nullopt,
                              std::nullopt, denialProof());
  return at(agentMessage("canonical", {MessagePart::toolCall(denied)}, "t1"), "s", 6);
}

ChatMessage deniedLegacy(const std::string& toolName, const std::string& callID = "permission-c1",
                         ToolCallState state = ToolCallState::failed) {
  return at(agentMessage("legacy", {tool(callID, toolName, state)}, "t1"), "s", 5);
}

// The legacy row of a denied call arrives after its canonical row: it is the
// same call, shown once. A denied shell call counts as much as a patch.
TEST(TimelineUpsert, TheLegacyRowOfADeniedCallIsNotShownBesideItsCanonicalRow) {
  struct Case {
    const char* name;
    std::string tool;
    std::string callID;
    ToolCallState state;
    bool shown;
  };
  const Case cases[] = {
      {"a denied patch", "apply_patch", "permission-c1", ToolCallState::failed, false},
      {"a denied shell call", "shell", "permission-c1", ToolCallState::failed, false},
      {"the same call finished", "apply_patch", "permission-c1", ToolCallState::done, true},
      {"another call id", "apply_patch", "other-c1", ToolCallState::failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture f;
    f.upsertLive(deniedCanonical(c.tool));
    f.upsertLive(deniedLegacy(c.tool, c.callID, c.state));
    EXPECT_EQ(f.model->sourceMessage("legacy") != nullptr, c.shown);
    EXPECT_EQ(f.model->messageIDs().size(), c.shown ? 2u : 1u);
  }
}

TEST(TimelineUpsert, ACanonicalDeniedRowRetiresItsLegacyRowButNeverItself) {
  ModelFixture f;
  f.upsertLive(deniedLegacy("apply_patch"));
  f.upsertLive(agentMessage("other", {text("x")}, "t1"));
  const std::int64_t frame = f.model->frameVersion();
  f.upsertLive(deniedCanonical("apply_patch"));
  EXPECT_EQ(f.model->messageIDs(), (std::vector<std::string>{"other", "canonical"}));
  EXPECT_EQ(f.model->sourceMessage("legacy"), nullptr);
  // One for the removal, one for the new row.
  EXPECT_EQ(f.model->frameVersion(), frame + 2);
  f.upsertLive(deniedCanonical("apply_patch"));
  EXPECT_EQ(f.model->messageIDs(), (std::vector<std::string>{"other", "canonical"}));
}

ChatMessage liveCanonical() {
  ChatMessage m = at(agentMessage("live:1", {thinking("all of it")}, "t1"), "s", 1);
  m.version = domain::TranscriptCoordinate{"s", 3};
  m.identityMerge = liveMerge();
  return m;
}

ChatMessage livePiece(int n, MessageState state = MessageState::done) {
  return at(agentMessage("live:" + std::to_string(n), {thinking("piece " + std::to_string(n))}, "t1", state), "s", n);
}

TEST(TimelineUpsert, AValidatedMergeRemovesTheRowsItFoldsIn) {
  ModelFixture f;
  f.upsertLive(userMessage("u", "go", "t1"));
  f.upsertLive(livePiece(2, MessageState::streaming));
  f.upsertLive(livePiece(3));
  ASSERT_TRUE(f.model->isStreamingTail("live:2"));
  const std::int64_t frame = f.model->frameVersion();

  f.upsertLive(liveCanonical());
  EXPECT_EQ(f.model->sourceMessage("live:2"), nullptr);
  EXPECT_EQ(f.model->sourceMessage("live:3"), nullptr);
  EXPECT_FALSE(f.model->isStreamingTail("live:2"));
  EXPECT_EQ(f.model->revealBuffer()->revealed("live:2", 0), "");
  EXPECT_EQ(f.model->messageIDs(), (std::vector<std::string>{"u", "live:1"}));
  ASSERT_EQ(f.model->turnSections().size(), 1u);
  EXPECT_EQ(f.model->turnSections()[0].messageIDs, (std::vector<std::string>{"u", "live:1"}));
  EXPECT_EQ(f.model->identityMerges(), (std::vector<domain::TranscriptIdentityMerge>{liveMerge()}));
  EXPECT_EQ(f.model->frameVersion(), frame + 2);  // the removal, then the new row
}

// A source row that arrives after its canonical row (a late replay) would
// otherwise stand beside the row that already shows it.
TEST(TimelineUpsert, ASourceRowArrivingAfterItsCanonicalRowIsNotShownTwice) {
  ModelFixture f;
  f.upsertLive(liveCanonical());
  const std::int64_t frame = f.model->frameVersion();
  f.upsertLive(livePiece(2));
  f.upsertLive(livePiece(4));  // outside the merge's range: a row of its own
  EXPECT_EQ(f.model->messageIDs(), (std::vector<std::string>{"live:1", "live:4"}));
  EXPECT_EQ(f.model->frameVersion(), frame + 1);
}

TEST(TimelineUpsert, MovingAShownRowToAnotherTurnRebuildsTheSections) {
  ModelFixture f;
  f.upsertLive(userMessage("u1", "one"));
  f.upsertLive(agentMessage("a", {text("x")}));
  ASSERT_EQ(f.model->turnSections().size(), 1u);
  EXPECT_FALSE(f.model->turnSections()[0].turnID);
  const std::int64_t frame = f.model->frameVersion();

  // Its first turn id counts as a move.
  f.upsertLive(agentMessage("a", {text("x")}, "t1"));
  EXPECT_EQ(f.model->turnSections()[0].turnID, "t1");
  EXPECT_EQ(f.model->frameVersion(), frame + 1);
  f.upsertLive(userMessage("u2", "two"));
  f.upsertLive(agentMessage("b", {text("y")}, "t2"));
  // Moved on to t2: its section (opened by u1) now has that turn.
  f.upsertLive(agentMessage("a", {text("x")}, "t2"));
  ASSERT_EQ(f.model->turnSections().size(), 2u);
  EXPECT_EQ(f.model->turnSections()[0].turnID, "t2");
  EXPECT_EQ(f.model->turnSections()[0].messageIDs, (std::vector<std::string>{"u1", "a"}));
  EXPECT_EQ(f.model->turnSections()[1].messageIDs, (std::vector<std::string>{"u2", "b"}));
}

// A text that extends what the reveal showed goes on; a rewritten one is
// shown whole; a first update never replaces. A cut inside a multi-byte
// character is no rewrite.
TEST(TimelineUpsert, StreamedTextThatGoesOnKeepsItsPaceAndARewriteShowsWhole) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool snapsWhole;
  };
  const Case cases[] = {
      {"an extension", "Hello there, how are you", "Hello there, how are you today", false},
      {"a rewrite", "Hello there, how are you", "Goodbye now", true},
      {"an extension cut inside a character", "\xE4\xB8\x96\xE7\x95\x8C\xE4\xB8\x96\xE7\x95\x8C",
       "\xE4\xB8\x96\xE7\x95\x8C\xE4\xB8\x96\xE7\x95\x8C\xE4\xB8\x96", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture f;
    f.model->upsert(agentMessage("m", {text(c.first)}, "t1", MessageState::streaming), false, true);
    // The first frame shows two bytes: inside the first character of the
    // third case, which the reveal shows as U+FFFD for now.
    f.model->advanceFrame(100.0);
    ASSERT_EQ(f.model->revealBuffer()->revealed("m", 0), c.first[0] == 'H' ? "He" : "\xEF\xBF\xBD");
    f.model->upsert(agentMessage("m", {text(c.second)}, "t1", MessageState::streaming), false, true);
    EXPECT_EQ(f.model->revealBuffer()->revealed("m", 0) == c.second, c.snapsWhole);
  }
}

// A streamed text that grows by appends in its own buffer is handed on, not
// copied: the reveal's track and the nodes it shows read the message's
// bytes, and the reveal goes on at its pace.
TEST(TimelineUpsert, AStreamedTextGrowingInItsBufferIsSharedWithTheReveal) {
  ModelFixture f;
  ChatMessage m = agentMessage("m", {text("Hello there, how are you")}, "t1", MessageState::streaming);
  f.model->upsert(m, false, true);
  f.model->advanceFrame(100.0);
  support::SharedText& content = m.parts[0].asText()->content;
  for (const char* piece : {" today", " and", " tomorrow"}) {
    content += piece;
    f.model->upsert(m, false, true);
    EXPECT_TRUE(f.model->revealBuffer()->text("m", 0).sharesBufferWith(content)) << piece;
    EXPECT_EQ(f.model->revealBuffer()->revealed("m", 0), "He") << piece;
  }
  // The next frame shows more, cut from the message's own text.
  f.model->advanceFrame(100.1);
  const auto& nodes = f.model->display().entry("m")->display().nodes;
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].asTextBlock()->content, "Hello there, h");
  EXPECT_TRUE(nodes[0].asTextBlock()->content.sharesBufferWith(content));
}

TEST(TimelineUpsert, FollowingTheInputIsOnlyForAgentProseWithoutFences) {
  struct Case {
    const char* name;
    ChatMessage message;
    bool follows;
  };
  const Case cases[] = {
      {"agent prose", agentMessage("m", {text("plain prose")}, "t1", MessageState::streaming), true},
      {"a fence anywhere", agentMessage("m", {text("see ```code```")}, "t1", MessageState::streaming), false},
      {"a tilde fence", agentMessage("m", {text("see ~~~")}, "t1", MessageState::streaming), false},
      {"thinking", agentMessage("m", {thinking("hmm")}, "t1", MessageState::streaming), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture f(std::string("a1"), true, /*followsProseInput=*/true);
    f.model->upsert(c.message, false, true);
    f.model->advanceFrame(100.0);
    // A followed part shows whole at the next frame; a paced one shows two bytes.
    const std::string& content = std::get<domain::part::Text>(c.message.parts[0].value).value.content;
    EXPECT_EQ(f.model->revealBuffer()->revealed("m", 0) == content, c.follows);
  }
  ModelFixture f(std::string("a1"), true, true);
  ChatMessage user = userMessage("u", "a user's own text");
  user.state = MessageState::streaming;
  f.model->upsert(user, false, true);
  f.model->advanceFrame(100.0);
  EXPECT_NE(f.model->revealBuffer()->revealed("u", 0), "a user's own text");
}

// The fence search of a streamed part looks at each delta with the bytes
// before it: a marker split across deltas is found, one found stays found
// while the text goes on, and a text rewritten without one follows again.
TEST(TimelineUpsert, AFenceSplitAcrossStreamedDeltasStopsFollowingTheInput) {
  struct Step {
    const char* piece;
    bool rewrites;  // the text starts again from `piece`
    bool follows;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"backticks split two and one", {{"See ``", false, true}, {"` and then some code", false, false}}},
      {"backticks split one and two", {{"See `", false, true}, {"``py and code", false, false}}},
      {"tildes split one, one and one", {{"a ~", false, true}, {"~", false, true}, {"~ fenced text", false, false}}},
      {"a space between the parts", {{"a ``", false, true}, {" `b and more", false, true}}},
      {"a found fence holds", {{"x ```", false, false}, {" y and more", false, false}, {" z", false, false}}},
      {"rewritten without a fence", {{"``` a", false, false}, {"plain", true, true}, {" and more prose", false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture f(std::string("a1"), true, /*followsProseInput=*/true);
    ChatMessage m = agentMessage("m", {text("")}, "t1", MessageState::streaming);
    support::SharedText& content = m.parts[0].asText()->content;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.piece);
      // Grown in its buffer, as a streamed reply is.
      content = step.rewrites ? support::SharedText(step.piece) : content.appending(step.piece);
      f.model->upsert(m, false, true);
      // Frames at one time: a paced part shows no more, a followed one all.
      f.model->advanceFrame(100.0);
      if (step.rewrites) continue;  // a rewrite shows whole either way
      EXPECT_EQ(f.model->revealBuffer()->revealed("m", 0) == content.view(), step.follows);
    }
  }
}

TEST(TimelineUpsert, LiveRefreshMarksNewRowsStateChangesAndChangedFinishedParts) {
  ModelFixture f;
  const auto marked = [&](const std::string& id) { return f.model->entry(id)->takeLiveRefresh(); };
  f.upsertLive(agentMessage("m", {text("a")}, "t1", MessageState::streaming));
  EXPECT_TRUE(marked("m"));  // a new live row
  f.upsertLive(agentMessage("m", {text("ab")}, "t1", MessageState::streaming));
  EXPECT_FALSE(marked("m"));  // growth shows through the reveal
  f.upsertLive(agentMessage("m", {text("abc")}, "t1", MessageState::done));
  EXPECT_TRUE(marked("m"));  // the state changed
  f.upsertLive(agentMessage("m", {text("abcd")}, "t1", MessageState::done));
  EXPECT_TRUE(marked("m"));  // finished parts changed
  f.model->upsert(agentMessage("h", {text("old")}, "t1"), false, false);
  EXPECT_FALSE(marked("h"));  // history is never marked
}

TEST(TimelineUpsert, NewRowsArePlacedInTranscriptOrderAndGrouped) {
  ModelFixture f;
  f.upsertLive(at(userMessage("u1", "q", "t1"), "s", 1));
  f.upsertLive(at(agentMessage("a3", {text("c")}, "t1"), "s", 3));
  const std::int64_t orderWrites = f.model->display().orderWrites();
  // Before the tail: one reorder puts it in place.
  f.upsertLive(at(agentMessage("a2", {text("b")}, "t1"), "s", 2));
  EXPECT_EQ(f.model->messageIDs(), (std::vector<std::string>{"u1", "a2", "a3"}));
  EXPECT_EQ(f.model->display().orderWrites(), orderWrites + 2);  // the append, the reorder
  ASSERT_EQ(f.model->turnSections().size(), 1u);
  EXPECT_EQ(f.model->turnSections()[0].messageIDs, f.model->messageIDs());
  // Without a position: appended to the last section.
  f.upsertLive(agentMessage("x", {text("d")}));
  EXPECT_EQ(f.model->messageIDs().back(), "x");
  EXPECT_EQ(f.model->turnSections()[0].messageIDs.back(), "x");
  // A user message and an agent message of another turn open sections.
  f.upsertLive(userMessage("u2"));
  f.upsertLive(agentMessage("y", {text("e")}, "t2"));
  f.upsertLive(agentMessage("z", {text("f")}, "t3"));
  ASSERT_EQ(f.model->turnSections().size(), 3u);
  EXPECT_EQ(f.model->turnSections()[1].messageIDs, (std::vector<std::string>{"u2", "y"}));
  EXPECT_EQ(f.model->turnSections()[1].turnID, "t2");
  EXPECT_EQ(f.model->turnSections()[2].anchorMessageID, "z");
}

TEST(TimelineUpsert, AProviderAnswerLosesTheRuleItsHostPutBeforeIt) {
  struct Case {
    const char* name;
    ChatMessage message;
    bool cut;
  };
  const auto answer = [](std::string id, MessagePart first, MessageRole role = MessageRole::agent) {
    ChatMessage m = at(agentMessage(std::move(id), {std::move(first)}, "t1"), "s", 1);
    m.role = role;
    return m;
  };
  const std::string provider = "p:2:a1:1:s:id:msg_9";
  ChatMessage second = answer(provider, text("intro"));
  second.parts.push_back(text("\n\n---\n\nanswer"));
  ChatMessage byVersion = agentMessage(provider, {text("\n\n---\n\nanswer")}, "t1");
  byVersion.version = domain::TranscriptCoordinate{"s", 4};
  const Case cases[] = {
      {"a provider answer", answer(provider, text("\n\n---\n\nanswer")), true},
      {"its scope from the version", byVersion, true},
      {"a user's text", answer(provider, text("\n\n---\n\nanswer"), MessageRole::user), false},
      {"thinking", answer(provider, thinking("\n\n---\n\nanswer")), false},
      {"in a second part", second, false},
      {"another id", answer("p:2:a1:1:s:id:tool:c", text("\n\n---\n\nanswer")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture f;
    f.upsertLive(c.message);
    const domain::ChatMessage* stored = f.model->sourceMessage(c.message.id);
    ASSERT_NE(stored, nullptr);
    const std::string& last = std::get<domain::part::Text>(stored->parts.back().value).value.content;
    EXPECT_EQ(last == "answer", c.cut);
  }
}

TEST(TimelineUpsert, ItemsOfAnotherAgentAreDroppedUnlessTheModelTakesEveryAgent) {
  ModelFixture one;
  one.upsertLive(agentMessage("m", {text("x")}, std::nullopt, MessageState::done, "a2"));
  EXPECT_TRUE(one.model->messageIDs().empty());
  EXPECT_EQ(one.model->frameVersion(), 0);
  ModelFixture every(std::nullopt);
  every.upsertLive(agentMessage("m", {text("x")}, std::nullopt, MessageState::done, "a2"));
  EXPECT_EQ(every.model->messageIDs(), (std::vector<std::string>{"m"}));
}

}  // namespace timeline_upsert_test
}  // namespace varn::timeline
