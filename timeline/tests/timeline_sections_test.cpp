/*
 * Checks what a list model says about one section of a conversation: its header, what its fold
 * hides, which reply concludes it, what text it shares and how its steps are grouped. Turned loads
 * a prompt with some replies as a single section, and tests that need several turns or changes in
 * sequence feed a bare ModelFixture instead. The fold is state in the model, so a test that wants
 * the full list of replies opens the section before asking for it. A few tests call the fold rules
 * directly on messages, without a model.
 */
#include <gtest/gtest.h>

#include "diff/tool_group_disclosure.h"
#include "domain/conversation_annotation.h"
#include "domain/tolm_snapshot.h"
#include "renderer/display_store.h"
#include "timeline/tests/timeline_test_support.h"
#include "timeline/turn_fold.h"

namespace varn::timeline {
namespace timeline_sections_test {

using namespace test_support;
using Ids = std::vector<std::string>;
using Outcome = TurnGroupHeaderState::Outcome;
using domain::AgentMessagePhase;

// With turns that start at 100, a live header read at this instant shows 900 seconds.
const support::Date kNow{1000};

ChatMessage phased(ChatMessage m, AgentMessagePhase phase) {
  m.agentPhase = phase;
  return m;
}

// A turn section of a prompt and `replies` under turn `t`, with the turn.
struct Turned {
  // The record and the turn id are separate arguments, and a section without a turn needs both
  // left empty: the first keeps the record out of the snapshot, the second keeps the id off the
  // messages. Leaving out just the record would still group the messages under a turn.
  explicit Turned(std::vector<ChatMessage> replies, std::optional<ChatTurn> t = turn("t", TurnStatus::completed, 100, 130),
                  std::optional<std::string> turnID = std::string("t")) {
    f.model->apply(domain::TolmChange(domain::change::TurnChanged{t.value_or(turn("unused", TurnStatus::completed))}));
    std::vector<ChatMessage> all{userMessage("u", "question", turnID)};
    for (ChatMessage& m : replies) {
      // Puts each reply in the section's turn, replacing any turn id the case gave it, so the
      // section is not split by accident.
      m.turnID = turnID;
      all.push_back(std::move(m));
    }
    domain::TolmSnapshot snapshot;
    snapshot.messages = std::move(all);
    if (t) snapshot.turns = {*t};
    f.model->apply(snapshot, false);
  }
  // Refers into the model's own list of sections, and at(0) throws if the model has made none.
  const TurnSection& section() const { return f.model->turnSections().at(0); }
  TurnGroupHeaderState header() const { return f.model->header(section(), kNow); }
  ModelFixture f;
};

TEST(TimelineHeaders, AFinishedTurnShowsItsDurationFromOneSecondToADay) {
  struct Case {
    double lasted;
    std::int64_t shown;
  };
  // Durations are cut to whole seconds before the limits apply: 59.7 shows 59, and 86400.9 becomes
  // 86400, which is still within a day, while 86401 is past it. Anything outside 1 to 86400 gives
  // -1, which means no duration is shown. The end time is reported all the same.
  const Case cases[] = {{0.4, -1}, {0.999, -1}, {1.0, 1}, {59.7, 59}, {86400.9, 86400}, {86401, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lasted);
    const Turned t({agentMessage("a", {text("done")})}, turn("t", TurnStatus::completed, 100, 100 + c.lasted));
    EXPECT_EQ(t.header().phase, TurnGroupHeaderState::Phase(TurnGroupHeaderState::Frozen{c.shown}));
    EXPECT_EQ(t.header().completedAt, support::Date{100 + c.lasted});
  }
  const Turned open({agentMessage("a", {text("done")})}, turn("t", TurnStatus::completed, 100));
  EXPECT_EQ(open.header().frozenSeconds(), -1);  // no end time
}

TEST(TimelineHeaders, WhetherAHeaderIsLiveFollowsTheTurnAndItsStreamingRows) {
  struct Case {
    const char* name;
    std::optional<TurnStatus> status;  // none: no turn record
    bool streaming;
    bool live;
    Outcome outcome;
  };
  // An active turn is live whether or not a row streams, and a completed, failed or cancelled one
  // is not. With an unknown status, or without a record, the streaming rows decide.
  const Case cases[] = {
      {"active", TurnStatus::active, false, true, Outcome::worked},
      {"unknown while a row streams", TurnStatus::unknown, true, true, Outcome::worked},
      {"unknown once nothing streams", TurnStatus::unknown, false, false, Outcome::worked},
      {"completed while a row still streams", TurnStatus::completed, true, false, Outcome::worked},
      {"failed", TurnStatus::failed, false, false, Outcome::failed},
      {"cancelled", TurnStatus::cancelled, false, false, Outcome::interrupted},
      {"no turn, streaming", std::nullopt, true, true, Outcome::worked},
      {"no turn, finished", std::nullopt, false, false, Outcome::worked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageState state = c.streaming ? MessageState::streaming : MessageState::done;
    std::optional<ChatTurn> t;
    if (c.status) t = turn("t", *c.status, 100, 130);
    // Without a status the turn id is dropped together with the record, so the section has no turn
    // at all.
    const Turned s({agentMessage("a", {tool("c", "Bash")}, std::nullopt, state)}, t,
                   c.status ? std::optional<std::string>("t") : std::nullopt);
    const TurnGroupHeaderState h = s.header();
    EXPECT_EQ(h.isLive(), c.live);
    EXPECT_EQ(h.outcome, c.outcome);
    if (c.live) {
      // Live: counted from the turn's start (or the prompt's creation), never
      // collapsible or collapsed, no end time.
      EXPECT_EQ(h.phase, TurnGroupHeaderState::Phase(TurnGroupHeaderState::Live{900}));
      EXPECT_FALSE(h.isCollapsible);
      EXPECT_FALSE(h.isCollapsed);
      EXPECT_FALSE(h.completedAt);
    }
    if (!c.status && !c.live) {
      EXPECT_EQ(h.frozenSeconds(), -1);
      EXPECT_FALSE(h.completedAt);
    }
  }
  // A live header never counts below zero.
  const Turned early({agentMessage("a", {text("x")})}, turn("t", TurnStatus::active, 5000));
  EXPECT_EQ(early.header().phase, TurnGroupHeaderState::Phase(TurnGroupHeaderState::Live{0}));
}

TEST(TimelineHeaders, ASectionIsCollapsibleWhenAFoldWouldHideSomething) {
  struct Case {
    const char* name;
    std::vector<ChatMessage> replies;
    bool collapsible;
  };
  // Something has to stand before the answer text for a fold to be worth having: a tool call,
  // thinking or an earlier reply. Thinking made of white space alone draws nothing and does not
  // count. With no answer at all, the tool call by itself is enough.
  const Case cases[] = {
      {"only a bare answer", {agentMessage("a", {text("answer")})}, false},
      {"an answer with a tool call", {agentMessage("a", {tool("c", "Read"), text("answer")})}, true},
      {"an answer with its thinking", {agentMessage("a", {thinking("hmm"), text("answer")})}, true},
      {"an answer with blank thinking", {agentMessage("a", {thinking("  \n"), text("answer")})}, false},
      {"commentary before the answer",
       {phased(agentMessage("c", {text("looking")}), AgentMessagePhase::commentary), agentMessage("a", {text("answer")})},
       true},
      {"no answer, only a tool call", {agentMessage("a", {tool("c", "Read")})}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Turned t(c.replies);
    EXPECT_EQ(t.header().isCollapsible, c.collapsible);
    EXPECT_TRUE(t.header().isCollapsed);  // collapsed until expanded, collapsible or not
  }
}

TEST(TimelineHeaders, ExpandingASectionKeysItByTurnOrByItsAnchor) {
  Turned withTurn({agentMessage("a", {text("answer")})});
  withTurn.f.model->expandTurn(withTurn.section());
  EXPECT_FALSE(withTurn.header().isCollapsed);  // even though not collapsible

  Turned withoutTurn({agentMessage("a", {tool("c", "Read"), text("answer")})}, std::nullopt, std::nullopt);
  // Without a turn id the section is keyed by its first message, here the prompt "u", and the
  // expanded state is remembered under that key.
  EXPECT_EQ(withoutTurn.section().key(), "u");
  withoutTurn.f.model->expandTurn(withoutTurn.section());
  EXPECT_FALSE(withoutTurn.header().isCollapsed);
}

TEST(TimelineFolds, ACollapsedSectionShowsItsAnswerFromTheAnswerPart) {
  Turned t({phased(agentMessage("c", {text("looking")}), AgentMessagePhase::commentary),
            agentMessage("a", {tool("x", "Read"), text("the answer")}), agentMessage("after", {tool("y", "Read")})});
  // The fold point names the answer and the first part still shown. Part 0 of "a" is the tool call
  // and is hidden; part 1 is the prose. Among the replies, "c" stands before the answer and goes,
  // while "after" stands behind it and stays, although it is just a tool call.
  EXPECT_EQ(t.f.model->foldPartIndices(t.section()), (FoldPoint{"a", 1}));
  EXPECT_EQ(t.f.model->visibleReplyIDs(t.section(), kNow), (Ids{"a", "after"}));
  // Expanded, nothing is folded.
  t.f.model->expandTurn(t.section());
  EXPECT_FALSE(t.f.model->foldPartIndices(t.section()));
  EXPECT_EQ(t.f.model->visibleReplyIDs(t.section(), kNow), (Ids{"c", "a", "after"}));
}

TEST(TimelineFolds, TheTurnsOwnFinalReplyDecidesTheFoldWhenItQualifies) {
  ChatTurn t = turn("t", TurnStatus::completed, 100, 130);
  // Without this the later reply "second" would be taken as the answer and "first" would be folded
  // away. The named reply moves the fold up, so both stay visible.
  t.finalReplyMessageID = "first";
  Turned named({agentMessage("first", {text("the answer")}), agentMessage("second", {text("more")})}, t);
  EXPECT_EQ(named.f.model->foldPartIndices(named.section()), (FoldPoint{"first", 0}));
  EXPECT_EQ(named.f.model->visibleReplyIDs(named.section(), kNow), (Ids{"first", "second"}));
  EXPECT_EQ(named.f.model->finalReplyID(named.section()), "first");

  // A final reply outside the section is ignored: the fold of the replies
  // decides.
  t.finalReplyMessageID = "elsewhere";
  // The record names a message that the section does not have, so the last reply with answer text
  // is used: the fold starts at "second" and hides "first".
  Turned outside({agentMessage("first", {text("x")}), agentMessage("second", {text("answer")})}, t);
  EXPECT_EQ(outside.f.model->foldPartIndices(outside.section()), (FoldPoint{"second", 0}));
  EXPECT_EQ(outside.f.model->visibleReplyIDs(outside.section(), kNow), (Ids{"second"}));
}

TEST(TimelineFolds, LiveSectionsAndSectionsWithoutVisibleAnchorNeverFold) {
  Turned live({agentMessage("a", {tool("x", "Read"), text("answer")})}, turn("t", TurnStatus::active));
  EXPECT_FALSE(live.f.model->foldPartIndices(live.section()));
  EXPECT_EQ(live.f.model->visibleReplyIDs(live.section(), kNow), (Ids{"a"}));

  // An anchor with nothing to show (no nodes, no annotations).
  ModelFixture f;
  domain::TolmSnapshot snapshot;
  snapshot.turns = {turn("t", TurnStatus::completed, 100, 130)};
  snapshot.messages = {userMessage("u", "", "t"), phased(agentMessage("c", {text("x")}, "t"), AgentMessagePhase::commentary),
                       agentMessage("a", {text("answer")}, "t")};
  f.model->apply(snapshot, false);
  const TurnSection& section = f.model->turnSections().at(0);
  EXPECT_FALSE(f.model->foldPartIndices(section));
  EXPECT_EQ(f.model->visibleReplyIDs(section, kNow), (Ids{"c", "a"}));
}

// A Paseo host delivers one tool call twice: as a sequence row and as the
// tool row of its call id. The sequence row is drawn inside the tool row.
TEST(TimelineFolds, ASequenceRowThatATooRowOfTheSectionShowsIsNotARowOfItsOwn) {
  // The sequence row sits at position 7 of stream "s" and has no version of its own.
  const auto sequenceRow = [](domain::ToolCallPart c) {
    return at(agentMessage("p:2:a1:1:s:seq:7", {MessagePart::toolCall(std::move(c))}), "s", 7);
  };
  // The tool row sits at position 3 but carries a version, which says up to which position it is
  // current. To stand in for the sequence row its version must reach that row's position: 7 is
  // enough for position 7, and 6 is not. The turn id matters just for the last part of the test,
  // since Turned replaces it.
  const auto toolRow = [](domain::ToolCallPart c, std::int64_t version, std::string turnID = "t") {
    ChatMessage m = at(agentMessage("p:2:a1:1:s:id:tool:c9", {MessagePart::toolCall(std::move(c))}), "s", 3);
    m.version = domain::TranscriptCoordinate{"s", version};
    m.turnID = std::move(turnID);
    return m;
  };
  struct Case {
    const char* name;
    ChatMessage toolRowMessage;
    ChatMessage sequence;
    bool merged;
  };
  const domain::ToolCallPart done = call("c9", "Bash");
  ChatMessage ownVersion = sequenceRow(done);
  ownVersion.version = domain::TranscriptCoordinate{"s", 8};
  const Case cases[] = {
      {"a matching tool row", toolRow(done, 7), sequenceRow(done), true},
      {"a tool row too old", toolRow(done, 6), sequenceRow(done), false},
      {"another call state", toolRow(call("c9", "Bash", ToolCallState::running), 9), sequenceRow(done), false},
      {"a sequence row with a version of its own", toolRow(done, 9), ownVersion, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Turned t({c.toolRowMessage, c.sequence});
    // Opened first, so that a missing row can be put down to the merge and not to the fold.
    t.f.model->expandTurn(t.section());
    const Ids visible = t.f.model->visibleReplyIDs(t.section(), kNow);
    EXPECT_EQ(visible.size(), c.merged ? 1u : 2u);
  }
  // With the tool row in another turn, the match is of another section:
  // both rows stay.
  ModelFixture f;
  ChatMessage other = toolRow(done, 9, "t0");
  ChatMessage sequence = sequenceRow(done);
  sequence.turnID = "t0";
  f.upsertLive(userMessage("u0", "first", "t0"));
  f.upsertLive(other);
  f.upsertLive(userMessage("u", "second", "t"));
  sequence.turnID = "t";
  f.upsertLive(sequence);
  // The tool row is in section 0 and the sequence row in section 1. The call id and the version
  // match as in the merged case, and the different section alone keeps the sequence row visible.
  const TurnSection& second = f.model->turnSections().at(1);
  f.model->expandTurn(second);
  EXPECT_EQ(f.model->visibleReplyIDs(second, kNow), (Ids{"p:2:a1:1:s:seq:7"}));
}

TEST(TimelineSections, ShareableTextLeavesOutThinkingAndAnAgentsSystemErrors) {
  ModelFixture f;
  const std::string error = R"([System Error] {"type":"error","status":529,"error":{"type":"overloaded_error","message":"Overloaded"}})";
  f.upsertLive(agentMessage("a", {thinking("hidden"), text(error), text("first"), text(""), text("second")}));
  f.upsertLive(userMessage("u", error));
  f.upsertLive(agentMessage("empty", {thinking("only thinking")}));
  // The parts that count are joined with a blank line between them. The empty text between "first"
  // and "second" is skipped and adds no second gap. A reply left with no text gives no value, not
  // an empty string, and so does an unknown id.
  EXPECT_EQ(f.model->shareableText("a"), "first\n\nsecond");
  EXPECT_EQ(f.model->shareableText("u"), error);  // a user's text is the user's
  EXPECT_FALSE(f.model->shareableText("empty"));
  EXPECT_FALSE(f.model->shareableText("missing"));
  // A reply of one text is not copied for its copy button.
  f.upsertLive(agentMessage("one", {thinking("hidden"), text("the whole answer")}));
  const std::optional<varn::support::SharedText> one = f.model->shareableText("one");
  ASSERT_TRUE(one);
  // Part 0 is the thinking, so the answer is part 1. Sharing its buffer proves that leaving out
  // the thinking did not force a new string to be built.
  EXPECT_TRUE(one->sharesBufferWith(f.model->sourceMessage("one")->parts.at(1).asText()->content));
}

TEST(TimelineSections, TheTurnsPromptIsItsOpeningUserMessage) {
  ModelFixture f;
  f.upsertLive(agentMessage("lead", {text("unprompted")}, "t0"));
  f.upsertLive(agentMessage("more", {text("x")}, "t0"));
  f.upsertLive(userMessage("u", "please do it", "t1"));
  f.upsertLive(agentMessage("a", {text("done")}, "t1"));
  // This turn opens with an agent's message, so it has no prompt, and the lookup does not reach
  // into the next turn to find one.
  EXPECT_FALSE(f.model->turnUserPrompt("more"));
  EXPECT_EQ(f.model->turnUserPrompt("a"), "please do it");
  EXPECT_EQ(f.model->turnUserPrompt("u"), "please do it");
  EXPECT_TRUE(f.model->turnAnnotations("a").empty());
  EXPECT_FALSE(f.model->turnUserPrompt("missing"));
}

// The prompt a turn shares is the one its author wrote: an annotated prompt
// loses the annotations' header the agent tools read, as its bubble does,
// and keeps its other texts; a text that only looks annotated stays whole.
TEST(TimelineSections, TheTurnsPromptIsSharedAsItsAuthorWroteIt) {
  const std::vector<domain::ConversationAnnotation> notes{
      domain::ConversationAnnotation{support::Uuid{}, "earlier", "the retry loop", "why three?"}};
  const std::string annotated = domain::DodivAnnotationPrompt::encode("make it five", notes);
  const std::string headerOnly = domain::DodivAnnotationPrompt::encode("", notes);
  // Has the header and the footer but no readable list between them. Since it cannot be read as
  // annotations, nothing may be cut from it.
  const std::string broken = std::string(domain::DodivAnnotationPrompt::header) + "[not json" +
                             std::string(domain::DodivAnnotationPrompt::footer) + "make it five";
  struct Case {
    const char* name;
    std::vector<MessagePart> parts;
    std::optional<std::string> prompt;
  };
  // The header is taken off the first annotated text alone, so a second one comes through with its
  // header intact. When the first holds no request it adds nothing, and "later" stands without a
  // blank line in front of it. If no text is left at all, there is no prompt, as opposed to an
  // empty one.
  const std::vector<Case> cases{
      {"annotated", {text(annotated)}, "make it five"},
      {"annotated, then a second text", {text(annotated), text("and log it")}, "make it five\n\nand log it"},
      {"only the first annotated text is read as one", {text(annotated), text(annotated)},
       "make it five\n\n" + annotated},
      {"annotations without a request", {text(headerOnly), text("later")}, "later"},
      {"annotations alone", {text(headerOnly)}, std::nullopt},
      {"a header over no list", {text(broken)}, broken},
      {"plain", {text("please do it")}, "please do it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture f;
    ChatMessage prompt = userMessage("u", "", "t1");
    // Replaces the parts outright because the helper makes a prompt of one text, and some cases
    // need two.
    prompt.parts = c.parts;
    f.upsertLive(prompt);
    f.upsertLive(agentMessage("a", {text("done")}, "t1"));
    EXPECT_EQ(f.model->turnUserPrompt("a"), c.prompt);
    EXPECT_EQ(f.model->turnUserPrompt("u"), c.prompt);
  }
  // The message's own text is still every text as it stands.
  ModelFixture f;
  f.upsertLive(userMessage("u", annotated, "t1"));
  EXPECT_EQ(f.model->shareableText("u"), annotated);
}

TEST(TimelineSections, AnOpenToolIsAnOpenedCardThatHasSomethingToShow) {
  ModelFixture f;
  domain::ToolCallPart detailed = call("c1", "Bash");
  // The body is optional and has to exist before its text can be set. This output is what gives
  // "c1" something to show, while "c2" has none.
  detailed.body = domain::ToolCallBody{};
  detailed.body->text = "output";
  f.upsertLive(agentMessage("a", {MessagePart::toolCall(detailed), tool("c2", "Read")}, "t1"));
  const TurnSection section = f.sectionOf("a");
  EXPECT_FALSE(f.model->hasOpenTool("a"));
  f.model->setToolDisclosure(true, "a", "c2", section);
  EXPECT_FALSE(f.model->hasOpenTool("a"));  // open, but nothing to show
  f.model->setToolDisclosure(true, "a", "c1", section);
  EXPECT_TRUE(f.model->hasOpenTool("a"));
  f.model->setToolDisclosure(false, "a", "c1", section);
  EXPECT_FALSE(f.model->hasOpenTool("a"));
}

// --- the answer of a turn ---

TEST(TurnFoldRules, TheAnswerIsTheLastFinalAnswerElseTheLastNonCommentaryWithAnswerText) {
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    Ids prefix;
    Ids tail;
  };
  // The prefix is what a fold hides and the tail starts at the answer. With no answer, the
  // commentary goes to the prefix and the blank row to neither list. A final answer that holds
  // just thinking does not qualify, so "plain" starts the tail and "f" follows it.
  const Case cases[] = {
      {"only commentary",
       {phased(agentMessage("c1", {text("a")}), AgentMessagePhase::commentary), agentMessage("blank", {text("  ")}),
        phased(agentMessage("c2", {tool("x", "Read")}), AgentMessagePhase::commentary)},
       {"c1", "c2"},
       {}},
      {"blank rows around an answer",
       {agentMessage("b1", {}), agentMessage("a", {text("answer")}), agentMessage("b2", {})},
       {"b1"},
       {"a", "b2"}},
      {"a final answer of thinking alone is none",
       {agentMessage("plain", {text("earlier answer")}),
        phased(agentMessage("f", {thinking("thought")}), AgentMessagePhase::finalAnswer)},
       {},
       {"plain", "f"}},
      {"a final answer before a later plain one",
       {phased(agentMessage("f", {text("final")}), AgentMessagePhase::finalAnswer), agentMessage("later", {text("p")})},
       {},
       {"f", "later"}},
      {"nothing", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rules take pointers, which stay valid because the messages belong to the case table.
    std::vector<const ChatMessage*> messages;
    for (const ChatMessage& m : c.messages) messages.push_back(&m);
    EXPECT_EQ(TurnFold::split(messages), (TurnFold::Split{c.prefix, c.tail}));
  }
  // The index is that of the part where the answer text starts, so a tool call behind the text
  // does not move it. Commentary has no such index, even when it is plain text.
  EXPECT_EQ(TurnFold::answerIndex(agentMessage("m", {text("answer"), tool("x", "Read")})), 0u);
  EXPECT_FALSE(TurnFold::answerIndex(phased(agentMessage("m", {text("text")}), AgentMessagePhase::commentary)));
}

TEST(TurnFoldRules, TheConcludingReplyMustBeAFinishedAgentAnswer) {
  const std::string error = R"([System Error] {"type":"error","status":500,"error":{"code":"rate_limit","type":"api_error"}})";
  struct Case {
    const char* name;
    std::vector<ChatMessage> replies;
    std::optional<std::string> finalReply;
    std::optional<std::string> expected;
  };
  // The choice goes through three stages: the reply the record names, then the last one marked as
  // a final answer, then the last row. A reply that is streaming, failed or a system error is
  // refused at each stage it reaches. In the fifth case "a" is refused both as the named reply and
  // as the last row, and "b" before it is not tried, so there is no result.
  const Case cases[] = {
      {"the turn's own final reply", {agentMessage("a", {text("x")}), agentMessage("b", {text("y")})}, "a", "a"},
      {"one still streaming is skipped",
       {agentMessage("a", {text("x")}, std::nullopt, MessageState::streaming), agentMessage("b", {text("y")})},
       "a",
       "b"},
      {"one failed is skipped",
       {agentMessage("a", {text("x")}, std::nullopt, MessageState::failed), agentMessage("b", {text("y")})},
       "a",
       "b"},
      {"a system error is no answer", {agentMessage("a", {text(error)}), agentMessage("b", {text("y")})}, "a", "b"},
      {"nor is it the last row's", {agentMessage("b", {text("y")}), agentMessage("a", {text(error)})}, "a", std::nullopt},
      {"the last final answer",
       {phased(agentMessage("f", {text("x")}), AgentMessagePhase::finalAnswer), agentMessage("plain", {tool("z", "Read")})},
       std::nullopt,
       "f"},
      {"a last user message gives none", {agentMessage("a", {tool("z", "Read")})}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatTurn t = turn("t", TurnStatus::completed, 100, 130);
    t.finalReplyMessageID = c.finalReply;
    const Turned s(c.replies, t);
    EXPECT_EQ(s.f.model->finalReplyID(s.section()), c.expected);
  }
  // The fall-back to the last row needs that row to answer: a section that
  // ends with the prompt has none.
  ModelFixture f;
  f.upsertLive(userMessage("u", "q", "t"));
  EXPECT_FALSE(f.model->finalReplyID(f.model->turnSections().at(0)));
  // A section without messages has no last row to fall back on and must give no reply instead of
  // reading past its end.
  EXPECT_FALSE(f.model->finalReplyID(TurnSection{}));
}

TEST(TimelineStepPresentationOfASection, NativeGroupsCountOnlyWhenOneIsAnchored) {
  ModelFixture f;
  f.upsertLive(agentMessage("m", {thinking("**Read it**\nfirst"), tool("c1", "Read"), tool("c2", "Read"), text("done")},
                            "t1"));
  const TurnSection section = f.sectionOf("m");
  // An unanchored native group is replaced by the synthesized one.
  f.model->apply(domain::TolmChange(domain::change::StepGroupsChanged{{stepGroup("native", "t1", 1)}}));
  TimelineStepPresentation::Rows rows = f.model->stepPresentation(section);
  ASSERT_TRUE(rows.contains("m"));
  // The made-up group takes its id from the message it starts in, with "#sg" added, which tells it
  // apart from the native group's own id.
  EXPECT_EQ(rows.at("m").headers.at(0).id, "m#sg");
  // An anchored one is used.
  f.model->apply(domain::TolmChange(
      domain::change::StepGroupsChanged{{stepGroup("native", "t1", 1, std::string("m"), 0)}}));
  // Asked for again because the earlier result is a value worked out before the anchor arrived.
  rows = f.model->stepPresentation(section);
  EXPECT_EQ(rows.at("m").headers.at(0).id, "native");
  EXPECT_EQ(rows.at("m").headers.at(0).title, "step_group.summary.other(step_group.verb.read,2)");
  // The thinking and the two calls, parts 0 to 2, are drawn under the group's header, and the text
  // at part 3 stays visible. The 2 in the title counts the two Read calls and leaves out the
  // thinking.
  EXPECT_EQ(rows.at("m").hiddenParts, (std::set<std::int64_t>{0, 1, 2}));
  EXPECT_TRUE(f.model->stepPresentation(TurnSection{}).empty());
}

TEST(TimelineStepPresentationOfASection, ASectionWithoutATurnUsesTheGroupsWithoutOne) {
  ModelFixture f;
  // Given no turn id, so the section can match just those groups that name no turn either. The
  // group below is anchored at part 0 of this message, which is why its own id is used.
  f.upsertLive(agentMessage("m", {thinking("x"), tool("c1", "Bash")}));
  f.model->apply(domain::TolmChange(
      domain::change::StepGroupsChanged{{stepGroup("loose", std::nullopt, 1, std::string("m"), 0)}}));
  EXPECT_EQ(f.model->stepPresentation(f.sectionOf("m")).at("m").headers.at(0).id, "loose");
}

}  // namespace timeline_sections_test
}  // namespace varn::timeline
