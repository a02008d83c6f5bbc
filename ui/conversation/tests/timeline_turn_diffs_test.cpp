// The timeline's turn diffs, headless: the rows' frames the list reports pick
// the turns on screen, a scripted host answers their reads in the order each
// case chooses, and the rows show the changes card or the retry line. Time
// and every task run on the test's manual clock and executor.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVariantMap>

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "diff/turn_diff_loader.h"
#include "domain/tolm_snapshot.h"
#include "support/parked_task.h"
#include "timeline/conversation_presentation_context.h"
#include "ui/conversation/testing/fixture_message.h"
#include "ui/conversation/testing/fixture_timeline.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"

namespace varn::ui::conversation {
namespace timeline_turn_diffs_test {

using diff::TimelineTurnDiff;
using diff::TimelineTurnDiffLookup;
using diff::TimelineTurnDiffSource;
using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;
using domain::MessageState;
using domain::ToolCallState;

const char* const kPatch =
    "diff --git a/src/a.txt b/src/a.txt\n--- a/src/a.txt\n+++ b/src/a.txt\n@@ -1 +1,2 @@\n a\n+b\n";

using testing::fixtureMessage;

// Turn n: the prompt "u<n>", a patch call "patch-<n>" in "p<n>" and the
// closing reply "a<n>"; `recorded`: the call carries its diff, so the turn
// has recorded edits before its diff is read.
std::vector<ChatMessage> patchTurns(int count, bool recorded = false) {
  std::vector<ChatMessage> messages;
  for (int n = 1; n <= count; ++n) {
    const std::string i = std::to_string(n);
    const std::string turn = "t" + i;
    messages.push_back(fixtureMessage("u" + i, MessageRole::user, turn, {MessagePart::text("change " + i)}, n * 3));
    std::optional<std::string> path;
    std::optional<domain::ToolCallBody> body;
    if (recorded) {
      path = "src/recorded-" + i + ".txt";
      body = domain::ToolCallBody{};
      body->style = domain::ToolCallBody::Style::diff;
      body->text = "@@ -1 +1 @@\n-x\n+y\n";
    }
    domain::ToolCallPart call("patch-" + i, "apply_patch", "", "", path, ToolCallState::done, body, std::nullopt,
                              std::nullopt, std::nullopt);
    messages.push_back(fixtureMessage("p" + i, MessageRole::agent, turn, {MessagePart::toolCall(std::move(call))}, n * 3 + 1));
    messages.push_back(fixtureMessage("a" + i, MessageRole::agent, turn, {MessagePart::text("patched " + i)}, n * 3 + 2));
  }
  return messages;
}

// A host whose reads wait until the test lets them answer: a diff, no diff,
// or a failure, by the read's first tool id.
struct ScriptedHost {
  enum class Answer { diff, none, fails };
  std::map<std::string, Answer> answers;
  std::vector<std::string> reads;  // the first tool id of each read, in order
  std::deque<support::ParkedTask> waiting;

  TimelineTurnDiffSource::Read read() {
    return [this](std::vector<std::string> toolIDs) -> support::Task<std::optional<TimelineTurnDiff>> {
      const std::string first = toolIDs.empty() ? std::string() : toolIDs.front();
      reads.push_back(first);
      co_await support::parkTask([this](support::ParkedTask parked) { waiting.push_back(std::move(parked)); });
      const Answer answer = answers.contains(first) ? answers[first] : Answer::diff;
      if (answer == Answer::fails) throw std::runtime_error("host unreachable");
      if (answer == Answer::none) co_return std::nullopt;
      TimelineTurnDiff diff;
      diff.patch = kPatch;
      co_return diff;
    };
  }
};

struct DiffTimeline {
  explicit DiffTimeline(int turns = 3, bool withConnection = true, bool recorded = false) {
    testing::FixtureTimeline opened = testing::openFixtureTimeline(
        {.clock = views.clock, .messages = patchTurns(turns, recorded), .presented = scope});
    model = opened.model;
    context = opened.context;
    TimelineViewModel::Options vm = std::move(opened.view);
    vm.tasks = views.tasks();
    vm.turnDiffSource = source(withConnection);
    view = std::make_unique<TimelineViewModel>(std::move(vm));
    settle();
  }
  TimelineTurnDiffSource source(bool withConnection, domain::ConversationKey key = {"h1", "a1"}) {
    return TimelineTurnDiffSource(std::move(key), withConnection ? std::optional(connection) : std::nullopt,
                                  host.read());
  }

  // Runs the executor and the queued refreshes until both are idle.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      views.run();
      QCoreApplication::processEvents();
    }
  }
  // The opening settle loop sees the tail in view twice and shows the list.
  void showTail() {
    view->startOpening();
    for (int pass = 0; pass < 12 && !view->tailShown(); ++pass) {
      view->reportTailBottom(600, 600);
      views.advance(timeline::TimelineFollow::kOpeningPassInterval);
      settle();
    }
    ASSERT_TRUE(view->tailShown());
  }
  int indexOf(const std::string& id) const { return view->indexOfTarget(QString::fromStdString(id)); }
  // Every row 100 points tall, in order, the viewport `height` points tall
  // with its top `scrolled` points down the content.
  void report(double scrolled, double height = 600) {
    QVariantList frames;
    for (int i = 0; i < view->rowCount(); ++i) {
      QVariantMap frame;
      frame["id"] = view->data(view->index(i), TimelineViewModel::MessageIDRole);
      frame["x"] = 0;
      frame["y"] = i * 100.0 - scrolled;
      frame["width"] = 400;
      frame["height"] = 100;
      frames << frame;
    }
    view->reportRowFrames(frames, 400, height);
    settle();
  }
  // The scroll offset that puts the row of `id` at the viewport's bottom.
  double bottomAt(const std::string& id) const { return (indexOf(id) + 1) * 100.0 - 600; }
  void release(ScriptedHost::Answer answer) {
    ASSERT_FALSE(host.waiting.empty());
    host.answers[host.reads.back()] = answer;
    support::ParkedTask parked = std::move(host.waiting.front());
    host.waiting.pop_front();
    std::move(parked).resume();
    settle();
  }
  bool role(const std::string& id, TimelineViewModel::Role role) const {
    return view->data(view->index(indexOf(id)), role).toBool();
  }
  QString cardSection(const std::string& id) const {
    QObject* card = view->turnChanges(indexOf(id));
    return card ? card->property("section").toString() : QString();
  }

  conversation_testing::Views views;
  domain::ConversationKey scope{"h1", "a1"};
  support::Uuid connection = support::Uuid::random();
  ScriptedHost host;
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<TimelineViewModel> view;
};

// Nothing is read until the tail has been shown, while the conversation is
// inactive, while the viewport has no size or without a connection; the
// cache is bound to the source's conversation all the same.
TEST(TimelineTurnDiffs, NothingIsReadUntilTheListShowsAnActiveConversation) {
  struct Case {
    const char* name;
    bool tailShown;
    bool active;
    double viewportHeight;
    bool connection;
    bool sought;  // the turns on screen are looked for
    std::size_t reads;
  } cases[] = {
      {"before the tail was shown", false, true, 600, true, false, 0},
      {"inactive", true, false, 600, true, false, 0},
      {"a viewport without size", true, true, 0, true, false, 0},
      {"no connection", true, true, 600, false, true, 0},
      {"shown, active, sized, connected", true, true, 600, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiffTimeline t(3, c.connection);
    if (!c.active) t.context->setActive(false);
    if (c.tailShown) t.showTail();
    t.report(t.bottomAt("a3"), c.viewportHeight);
    EXPECT_EQ(t.host.reads.size(), c.reads);
    EXPECT_EQ(t.view->turnDiffs()->visible().empty(), !c.sought);
    EXPECT_EQ(t.view->turnDiffs()->cache().scope(), std::optional(t.scope));
  }
}

// The two lowest turns on screen are read, the lowest first and one at a
// time; the answered turn gets its card from the whole patch; scrolling
// within the same turns starts nothing again.
TEST(TimelineTurnDiffs, TheTwoLowestTurnsOnScreenAreReadOneAfterTheOther) {
  DiffTimeline t(3);
  t.showTail();
  t.report(0, 900);  // all nine rows of the three turns
  ASSERT_EQ(t.host.reads, (std::vector<std::string>{"patch-3"}));
  EXPECT_EQ(t.host.waiting.size(), 1u);
  ASSERT_EQ(t.view->turnDiffs()->visible().size(), 2u);
  EXPECT_EQ(t.view->turnDiffs()->visible()[0].anchorMessageID, "u3");
  EXPECT_EQ(t.view->turnDiffs()->visible()[1].anchorMessageID, "u2");

  t.report(10, 900);  // a small scroll: the same turns
  EXPECT_EQ(t.host.reads.size(), 1u);
  EXPECT_EQ(t.host.waiting.size(), 1u);

  t.release(ScriptedHost::Answer::diff);
  EXPECT_EQ(t.host.reads, (std::vector<std::string>{"patch-3", "patch-2"}));
  EXPECT_TRUE(t.role("a3", TimelineViewModel::ShowsTurnChangesRole));
  EXPECT_EQ(t.cardSection("a3"), QStringLiteral("final"));
  EXPECT_FALSE(t.role("a2", TimelineViewModel::ShowsTurnChangesRole));
  EXPECT_EQ(t.view->turnChanges(t.indexOf("u3")), nullptr);  // the prompt closes nothing

  t.release(ScriptedHost::Answer::none);
  EXPECT_EQ(t.host.reads.size(), 2u);  // turn 1 is not among the two lowest
  EXPECT_FALSE(t.role("a2", TimelineViewModel::ShowsTurnChangesRole));
  EXPECT_FALSE(t.role("a2", TimelineViewModel::ShowsTurnDiffRetryRole));
}

// A failed read shows the retry line; a retry reads once more however often
// it is tapped, and its answer brings the card. A retry on a turn that did
// not fail reads nothing.
TEST(TimelineTurnDiffs, AFailedReadOffersOneRetryAtATime) {
  DiffTimeline t(1);
  t.showTail();
  t.report(0);
  ASSERT_EQ(t.host.reads.size(), 1u);
  t.release(ScriptedHost::Answer::fails);
  const int row = t.indexOf("a1");
  EXPECT_TRUE(t.role("a1", TimelineViewModel::ShowsTurnDiffRetryRole));
  EXPECT_FALSE(t.role("a1", TimelineViewModel::ShowsTurnChangesRole));

  int corrections = 0;
  QObject::connect(t.view.get(), &TimelineViewModel::adjustOffsetRequested, [&](double) { ++corrections; });
  t.view->retryTurnDiff(row);
  t.view->retryTurnDiff(row);
  t.settle();
  t.view->retryTurnDiff(row);
  t.settle();
  EXPECT_EQ(t.host.reads.size(), 2u);
  EXPECT_EQ(t.host.waiting.size(), 1u);
  EXPECT_FALSE(t.role("a1", TimelineViewModel::ShowsTurnDiffRetryRole));  // gone while it reads

  t.release(ScriptedHost::Answer::diff);
  EXPECT_TRUE(t.role("a1", TimelineViewModel::ShowsTurnChangesRole));
  EXPECT_EQ(t.cardSection("a1"), QStringLiteral("final"));
  t.view->retryTurnDiff(row);
  t.view->retryTurnDiff(t.indexOf("u1"));
  t.view->retryTurnDiff(-1);
  t.view->retryTurnDiff(99);
  t.settle();
  EXPECT_EQ(t.host.reads.size(), 2u);
  EXPECT_EQ(corrections, 0);  // the list followed its tail: no anchor to keep
}

// A turn with recorded edits shows its card from the start; the read's final
// files then replace them in the same card, and without a source the
// recorded files stand again.
TEST(TimelineTurnDiffs, TheCardOfRecordedEditsTakesTheFinalFilesWhenTheyArrive) {
  DiffTimeline t(1, true, true);
  EXPECT_TRUE(t.role("a1", TimelineViewModel::ShowsTurnChangesRole));
  QObject* card = t.view->turnChanges(t.indexOf("a1"));
  ASSERT_NE(card, nullptr);
  t.settle();  // the recorded edits are summed on the background executor
  EXPECT_EQ(card->property("section").toString(), QStringLiteral("recorded"));
  EXPECT_EQ(card->property("fileRows").toList().value(0).toMap().value("path").toString(),
            QStringLiteral("src/recorded-1.txt"));

  t.showTail();
  t.report(0);
  ASSERT_EQ(t.host.reads.size(), 1u);
  EXPECT_EQ(card->property("section").toString(), QStringLiteral("recorded"));  // still reading
  t.release(ScriptedHost::Answer::diff);
  EXPECT_EQ(t.view->turnChanges(t.indexOf("a1")), card);  // the same card, kept in step
  EXPECT_EQ(card->property("section").toString(), QStringLiteral("final"));
  EXPECT_EQ(card->property("fileRows").toList().value(0).toMap().value("path").toString(), QStringLiteral("src/a.txt"));

  t.view->setTurnDiffSource(std::nullopt);  // the projection no longer applies
  t.settle();
  EXPECT_EQ(card->property("section").toString(), QStringLiteral("recorded"));
}

// An answer that arrives after the screen moved to another conversation is
// dropped, and so is one for the other conversation once the screen is back;
// the conversation's own turn is then read again.
TEST(TimelineTurnDiffs, AnAnswerForAnEarlierConversationIsDropped) {
  DiffTimeline t(1);
  t.showTail();
  t.report(0);
  ASSERT_EQ(t.host.reads.size(), 1u);
  t.view->setTurnDiffSource(t.source(true, domain::ConversationKey{"h1", "other"}));
  t.settle();
  ASSERT_EQ(t.host.reads.size(), 2u);
  t.release(ScriptedHost::Answer::diff);  // the first conversation's answer
  EXPECT_EQ(t.view->turnDiffs()->cache().size(), 0u);
  EXPECT_FALSE(t.role("a1", TimelineViewModel::ShowsTurnChangesRole));

  t.view->setTurnDiffSource(t.source(true));
  t.settle();
  ASSERT_EQ(t.host.reads.size(), 3u);
  t.release(ScriptedHost::Answer::diff);  // the other conversation's answer
  EXPECT_EQ(t.view->turnDiffs()->cache().size(), 0u);
  EXPECT_FALSE(t.role("a1", TimelineViewModel::ShowsTurnChangesRole));
  t.release(ScriptedHost::Answer::diff);
  EXPECT_TRUE(t.role("a1", TimelineViewModel::ShowsTurnChangesRole));

  t.view->setTurnDiffSource(std::nullopt);
  t.settle();
  EXPECT_FALSE(t.role("a1", TimelineViewModel::ShowsTurnChangesRole));
  EXPECT_TRUE(t.view->turnDiffs()->visible().empty());
}

// The frames keep the reader's place: with an anchor kept, a row that moves
// down by 40 points scrolls the content by 40. Frames that are no numbers,
// or carry no id, are no frames.
TEST(TimelineTurnDiffs, ReportedFramesMeasureTheReadingAnchor) {
  DiffTimeline t(3);
  t.showTail();
  std::vector<double> deltas;
  QObject::connect(t.view.get(), &TimelineViewModel::adjustOffsetRequested,
                   [&](double delta) { deltas.push_back(delta); });
  t.context->setFollowsTail(false);
  t.report(150);
  t.context->preserveAnchor();
  ASSERT_TRUE(t.context->pendingAnchor());
  t.report(110);
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_DOUBLE_EQ(deltas[0], 40);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  QVariantList bad;
  for (const QVariantMap& frame :
       {QVariantMap{{"id", "u1"}, {"x", 0}, {"y", nan}, {"width", 400}, {"height", 100}},
        QVariantMap{{"x", 0}, {"y", 0}, {"width", 400}, {"height", 100}},
        QVariantMap{{"id", "u2"}, {"x", "left"}, {"y", std::numeric_limits<double>::infinity()}}}) {
    bad << frame;
  }
  t.view->reportRowFrames(bad, nan, 600);
  EXPECT_TRUE(t.context->messageFrames().empty());
  EXPECT_TRUE(t.view->turnDiffs()->visible().empty());
}

}  // namespace timeline_turn_diffs_test
}  // namespace varn::ui::conversation
