#include <gtest/gtest.h>

#include "domain/conversation_annotation.h"
#include "domain/tolm_snapshot.h"
#include "renderer/display_store.h"
#include "support/locale_date.h"
#include "timeline/message_row_ref.h"
#include "timeline/tests/timeline_test_support.h"
#include "timeline/timeline_rows.h"

namespace varn::timeline {
namespace message_row_ref_test {

using namespace test_support;
using domain::AgentMessagePhase;
using renderer::DisplayMessage;
using renderer::RenderNode;

const support::Date kNow{1000};

std::string words(std::string_view key) { return std::string(key); }

RenderNode textNode(std::string content, bool isThinking = false) {
  return renderer::node::TextBlock{support::SharedText(content), isThinking};
}

DisplayMessage displayOf(std::vector<std::int64_t> parts) {
  std::vector<RenderNode> nodes;
  for (std::size_t i = 0; i < parts.size(); ++i) nodes.push_back(textNode("n" + std::to_string(i)));
  return DisplayMessage("m", domain::MessageRole::agent, std::move(nodes), true, std::string("src"),
                        domain::MessageState::done, {}, std::move(parts));
}

std::vector<std::string> texts(const DisplayMessage& display) {
  std::vector<std::string> out;
  for (const RenderNode& node : display.nodes) out.emplace_back(node.asTextBlock()->content.view());
  return out;
}

// The fold removes the nodes in front of the first one made from the first
// visible part; what follows stays whatever its part index.
TEST(MessageRowRef, TheFoldCutsTheNodesBeforeTheFirstVisiblePart) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> parts;
    std::optional<std::int64_t> visibleFrom;
    std::vector<std::string> kept;
    std::vector<std::int64_t> keptParts;
  };
  const std::vector<Case> cases{
      {"no fold keeps every node", {0, 1, 1, 2}, std::nullopt, {"n0", "n1", "n2", "n3"}, {0, 1, 1, 2}},
      {"from part 1 the first node goes", {0, 1, 1, 2}, 1, {"n1", "n2", "n3"}, {1, 1, 2}},
      {"from part 3 every node goes", {0, 1, 1, 2}, 3, {}, {}},
      {"from part 0 nothing goes", {0, 1, 1, 2}, 0, {"n0", "n1", "n2", "n3"}, {0, 1, 1, 2}},
      {"a first node already visible keeps the rest, lower or not", {2, 0, 3}, 1, {"n0", "n1", "n2"}, {2, 0, 3}},
      {"a fold before every part keeps all", {4, 5}, -1, {"n0", "n1"}, {4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DisplayMessage sliced = MessageRowRef::sliceAtFold(displayOf(c.parts), c.visibleFrom);
    EXPECT_EQ(texts(sliced), c.kept);
    EXPECT_EQ(sliced.sourcePartIndices, c.keptParts);
    // Nothing else of the display changes.
    EXPECT_EQ(sliced.id, "m");
    EXPECT_TRUE(sliced.showsCaret);
    EXPECT_EQ(sliced.rewindPointID, std::optional<std::string>("src"));
  }
  // Without part indices there is nothing to cut by.
  DisplayMessage bare = displayOf({0, 1});
  bare.sourcePartIndices.clear();
  EXPECT_EQ(texts(MessageRowRef::sliceAtFold(bare, 1)), (std::vector<std::string>{"n0", "n1"}));
  // A display with fewer nodes than indices loses no more than it has.
  DisplayMessage broken = displayOf({0, 0});
  broken.sourcePartIndices = {0, 0, 0, 1};
  const DisplayMessage cut = MessageRowRef::sliceAtFold(broken, 1);
  EXPECT_TRUE(cut.nodes.empty());
  EXPECT_EQ(cut.sourcePartIndices, (std::vector<std::int64_t>{1}));
}

ChatMessage phased(ChatMessage m, AgentMessagePhase phase) {
  m.agentPhase = phase;
  return m;
}

domain::ConversationAnnotation annotation(std::string text) {
  return domain::ConversationAnnotation{support::Uuid{}, "earlier", std::move(text), "why?"};
}

// One turn: a prompt (annotated or not), a commentary step and the final
// answer, completed and open; the reply's texts as given.
struct AnsweredTurn {
  explicit AnsweredTurn(std::vector<MessagePart> answerParts, MessageState state = MessageState::done,
                        std::string prompt = "question", bool annotated = false) {
    domain::TolmSnapshot snapshot;
    std::vector<domain::ConversationAnnotation> annotations;
    if (annotated) annotations.push_back(annotation("the retry loop"));
    snapshot.messages.push_back(userMessage("u", domain::DodivAnnotationPrompt::encode(prompt, annotations), "t"));
    ChatMessage step = phased(agentMessage("p", {text("looking around")}, "t"), AgentMessagePhase::commentary);
    snapshot.messages.push_back(step);
    snapshot.messages.push_back(
        phased(agentMessage("a", std::move(answerParts), "t", state), AgentMessagePhase::finalAnswer));
    snapshot.turns.push_back(turn("t", state == MessageState::streaming ? TurnStatus::active : TurnStatus::completed,
                                  100, state == MessageState::streaming ? std::nullopt : std::optional<double>(130)));
    f.model->apply(snapshot, false);
    f.model->expandTurn(f.sectionOf("a"));
  }
  std::vector<TimelineRow> rows() const {
    const std::map<std::string, bool> none;
    return TimelineRowDerivation::rows(*f.model, TimelineRowInputs{std::nullopt, nullptr, &none, &none, words}, kNow);
  }
  const TimelineRow& row(const std::string& id) {
    shown = rows();
    for (const TimelineRow& r : shown) {
      if (r.messageID == id) return r;
    }
    throw std::logic_error("no row " + id);
  }
  MessageRowRef::ActionSettings settings(bool share, bool time) const {
    return MessageRowRef::ActionSettings{share, time, kNow, &calendar, "en_US"};
  }
  ModelFixture f;
  support::CalendarZone calendar{"UTC"};
  std::vector<TimelineRow> shown;
};

// A reply gets the turn's annotations only when its text names one: never a
// user message, never a mention inside thinking.
TEST(MessageRowRef, OnlyAReplyTextThatNamesAnAnnotationGetsTheTurns) {
  const std::string named = "see :codex-annotation{index=\"1\"}";
  struct Case {
    const char* name;
    std::vector<MessagePart> parts;
    std::size_t expected;
  };
  const std::vector<Case> cases{
      {"named in the reply's text", {text("first"), text(named)}, 1},
      {"named only in thinking", {thinking(named), text("plain")}, 0},
      {"not named", {text("plain")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweredTurn t(c.parts, MessageState::done, "question", true);
    const auto presented = MessageRowRef::present(*t.f.model, t.row("a"), t.settings(true, true));
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->replyAnnotations.size(), c.expected);
  }
  // The prompt itself carries the annotations and names the directive's
  // text in its own request: a user message gets none.
  AnsweredTurn t({text("plain")}, MessageState::done, named, true);
  const auto prompt = MessageRowRef::present(*t.f.model, t.row("u"), t.settings(true, true));
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->display.annotations.size(), 1u);
  EXPECT_TRUE(prompt->replyAnnotations.empty());
}

// The actions stand under a finished concluding reply with a visible text:
// the copy always, the share of the prompt and the time as the timeline
// admits them; the process step and a blank or streaming reply get none.
TEST(MessageRowRef, ReplyActionsStandUnderAFinishedConclusion) {
  {
    AnsweredTurn t({text("the answer")});
    const TimelineRow& row = t.row("a");
    ASSERT_EQ(row.replyPresentation, ReplyPresentation::conclusion);
    struct Case {
      bool share;
      bool time;
    };
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
      SCOPED_TRACE(std::to_string(c.share) + std::to_string(c.time));
      const auto presented = MessageRowRef::present(*t.f.model, row, t.settings(c.share, c.time));
      ASSERT_TRUE(presented && presented->actions);
      EXPECT_EQ(presented->actions->copyText, std::optional<std::string>("the answer"));
      EXPECT_EQ(presented->actions->sharePrompt, c.share ? std::optional<std::string>("question") : std::nullopt);
      EXPECT_EQ(presented->actions->clock.has_value(), c.time);
      if (c.time) {
        EXPECT_NE(presented->actions->clock->find("12:01"), std::string::npos) << *presented->actions->clock;
      }
    }
    // The commentary step is process: no actions.
    const auto step = MessageRowRef::present(*t.f.model, t.row("p"), t.settings(true, true));
    ASSERT_TRUE(step);
    EXPECT_TRUE(step->rendersProcessText);
    EXPECT_FALSE(step->actions);
  }
  {
    // A reply whose only text is blank shows none, although it has a
    // thinking block.
    AnsweredTurn t({thinking("pondering"), text("  \n \n")});
    const TimelineRow& row = t.row("a");
    ASSERT_EQ(row.replyPresentation, ReplyPresentation::conclusion);
    const auto presented = MessageRowRef::present(*t.f.model, row, t.settings(true, true));
    ASSERT_TRUE(presented);
    EXPECT_FALSE(presented->actions);
  }
  {
    // A turn whose prompt is blank loses only the share.
    AnsweredTurn t({text("the answer")}, MessageState::done, " ");
    const auto presented = MessageRowRef::present(*t.f.model, t.row("a"), t.settings(true, true));
    ASSERT_TRUE(presented && presented->actions);
    EXPECT_FALSE(presented->actions->sharePrompt);
    EXPECT_TRUE(presented->actions->copyText);
  }
  {
    // An annotated prompt is shared as its author wrote it, without the
    // annotations' header.
    AnsweredTurn t({text("the answer")}, MessageState::done, "question", true);
    const auto presented = MessageRowRef::present(*t.f.model, t.row("a"), t.settings(true, true));
    ASSERT_TRUE(presented && presented->actions);
    EXPECT_EQ(presented->actions->sharePrompt, std::optional<std::string>("question"));
  }
}

TEST(MessageRowRef, AStreamingReplyIsTheOpenTailWithoutActions) {
  AnsweredTurn t({text("still arriving")}, MessageState::streaming);
  const TimelineRow& row = t.row("a");
  ASSERT_TRUE(t.f.model->isStreamingTail("a"));
  // The rule reads the streaming set before the stored state, whatever the
  // row's presentation says.
  const auto sliced = MessageRowRef::sliceAtFold(t.f.model->entry("a")->display(), std::nullopt);
  EXPECT_FALSE(MessageRowRef::replyActions(*t.f.model, "a", sliced, ReplyPresentation::conclusion,
                                           std::string("still arriving"), t.settings(true, true)));
  const auto presented = MessageRowRef::present(*t.f.model, row, t.settings(true, true));
  ASSERT_TRUE(presented);
  EXPECT_TRUE(presented->isOpenTail);
  EXPECT_FALSE(presented->actions);
  // A message the model has no entry for is not drawn.
  TimelineRow unknown = row;
  unknown.messageID = "gone";
  EXPECT_FALSE(MessageRowRef::present(*t.f.model, unknown, t.settings(true, true)));
}

// The row draws its message from the fold on, while its copy text is the
// whole reply's.
TEST(MessageRowRef, TheRowDrawsFromTheFoldAndCopiesTheWholeReply) {
  AnsweredTurn t({text("first"), text("second")});
  TimelineRow row = t.row("a");
  row.visibleFromPart = 1;
  const auto presented = MessageRowRef::present(*t.f.model, row, t.settings(false, false));
  ASSERT_TRUE(presented);
  EXPECT_EQ(texts(presented->display), (std::vector<std::string>{"second"}));
  EXPECT_EQ(presented->copyText, std::optional<std::string>("first\n\nsecond"));
  ASSERT_TRUE(presented->actions);
  EXPECT_EQ(presented->actions->copyText, presented->copyText);
  // A fold past every part leaves no text to stand under: no actions.
  row.visibleFromPart = 5;
  const auto folded = MessageRowRef::present(*t.f.model, row, t.settings(false, false));
  ASSERT_TRUE(folded);
  EXPECT_TRUE(folded->display.nodes.empty());
  EXPECT_FALSE(folded->actions);
}

// An open tool card keeps the message's tools apart instead of folding
// them into groups.
TEST(MessageRowRef, AnOpenToolCardStopsTheMessageFoldingItsTools) {
  AnsweredTurn t({text("the answer")});
  domain::ToolCallPart shell = call("c1", "shell");
  shell.description = "ran the tests";
  ChatMessage step = phased(agentMessage("p", {MessagePart::toolCall(shell)}, "t"), AgentMessagePhase::commentary);
  t.f.model->upsert(step, false, true);
  const auto before = MessageRowRef::present(*t.f.model, t.row("p"), t.settings(true, true));
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->aggregatesTools);
  t.f.model->setToolDisclosure(true, "p", "c1", t.f.sectionOf("p"));
  const auto after = MessageRowRef::present(*t.f.model, t.row("p"), t.settings(true, true));
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->aggregatesTools);
}

std::shared_ptr<renderer::DisplayEntry> entryOn(const std::shared_ptr<support::ManualClock>& clock, std::string id) {
  return std::make_shared<renderer::DisplayEntry>(
      id, DisplayMessage(id, domain::MessageRole::agent, {}, false, std::nullopt, domain::MessageState::done, {}),
      clock);
}

// Every mark is consumed; only one younger than a second plays a pulse, one
// pulse however many entries were marked, none with reduced motion.
TEST(TimelineLiveRefresh, FreshMarksPlayOnePulseAndEveryMarkIsConsumed) {
  struct Case {
    const char* name;
    std::vector<int> markedAgoMs;  // per entry, -1 for no mark
    bool reduceMotion;
    bool pulses;
  };
  const std::vector<Case> cases{
      {"a mark 0.2 s old", {200}, false, true},
      {"a mark 1.5 s old", {1500}, false, false},
      {"two entries marked in one update", {200, 200}, false, true},
      {"an old mark before a fresh one", {1500, 100}, false, true},
      {"no mark", {-1, -1}, false, false},
      {"reduced motion", {200, 100}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<support::ManualClock>(support::Date{100});
    std::vector<std::shared_ptr<renderer::DisplayEntry>> entries;
    int latest = 0;
    for (int ago : c.markedAgoMs) latest = std::max(latest, ago);
    // Marks are made oldest first, then the clock reaches the moment the
    // watcher runs.
    std::vector<std::pair<int, std::size_t>> order;
    for (std::size_t i = 0; i < c.markedAgoMs.size(); ++i) {
      entries.push_back(entryOn(clock, "e" + std::to_string(i)));
      if (c.markedAgoMs[i] >= 0) order.emplace_back(-c.markedAgoMs[i], i);
    }
    std::sort(order.begin(), order.end());
    int elapsed = 0;
    for (const auto& [negativeAgo, index] : order) {
      const int at = latest + negativeAgo;
      clock->advance(std::chrono::milliseconds(at - elapsed));
      elapsed = at;
      entries[index]->markLiveRefresh();
    }
    clock->advance(std::chrono::milliseconds(latest - elapsed));
    // The null stands for an id without an entry.
    entries.push_back(nullptr);

    TimelineLiveRefresh refresh;
    // Consuming tells the entries' readers again; a watcher that calls back
    // meanwhile must not pulse a second time.
    std::vector<renderer::DisplayEntry::Token> tokens;
    for (const auto& entry : entries) {
      if (!entry) continue;
      tokens.push_back(entry->observe([&](renderer::DisplayEntry::Member member) {
        if (member == renderer::DisplayEntry::Member::liveRefreshTime) {
          EXPECT_FALSE(refresh.marksChanged(entries, false));
        }
      }));
    }
    EXPECT_EQ(refresh.marksChanged(entries, c.reduceMotion), c.pulses);
    EXPECT_EQ(refresh.revision(), c.pulses ? 1 : 0);
    for (const auto& entry : entries) {
      if (entry) {
        EXPECT_FALSE(entry->liveRefreshTime());
      }
    }
    // The second pass over the cleared marks does nothing.
    EXPECT_FALSE(refresh.marksChanged(entries, c.reduceMotion));
    EXPECT_EQ(refresh.revision(), c.pulses ? 1 : 0);
  }
}

}  // namespace message_row_ref_test
}  // namespace varn::timeline
