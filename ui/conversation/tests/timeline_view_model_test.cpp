#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "timeline/conversation_presentation_context.h"
#include "ui/conversation/testing/fixture_message.h"
#include "ui/conversation/testing/fixture_timeline.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "timeline/turn_header_text.h"
#include "ui/conversation/timeline/message_row_ref_model.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/prose/markdown_text_source.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"
#include "ui/theme/l10n.h"

namespace varn::ui::conversation {
namespace timeline_view_model_test {

using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;
using domain::MessageState;

ChatMessage message(std::string id, MessageRole role, std::string turn, std::string text, std::int64_t position,
                    MessageState state = MessageState::done) {
  ChatMessage m = testing::fixtureMessage(std::move(id), role, std::move(turn), {MessagePart::text(std::move(text))}, position);
  m.state = state;
  return m;
}

std::vector<ChatMessage> turns(int first, int last) {
  std::vector<ChatMessage> messages;
  for (int i = first; i <= last; ++i) {
    const std::string n = std::to_string(i);
    messages.push_back(message("u" + n, MessageRole::user, "t" + n, "question " + n, i * 2));
    messages.push_back(message("a" + n, MessageRole::agent, "t" + n, "answer " + n, i * 2 + 1));
  }
  return messages;
}

struct Timeline {
  explicit Timeline(const std::function<void(TimelineViewModel::Options&, conversation_testing::Views&)>& configure = {}) {
    const timeline::TextLookup texts = [](std::string_view key, const std::vector<timeline::TextArgument>&) {
      return std::string(key);
    };
    testing::FixtureTimeline opened = testing::openFixtureTimeline(
        {.clock = views.clock, .messages = turns(5, 8), .presented = domain::ConversationKey{"h1", "a1"}, .texts = texts});
    model = opened.model;
    context = opened.context;
    TimelineViewModel::Options vm = std::move(opened.view);
    if (configure) configure(vm, views);
    viewModel = std::make_unique<TimelineViewModel>(std::move(vm));
  }
  void show(std::vector<ChatMessage> messages) {
    domain::TolmSnapshot snapshot;
    snapshot.messages = std::move(messages);
    model->apply(snapshot, false);
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (int i = 0; i < viewModel->rowCount(); ++i) {
      out.push_back(viewModel->data(viewModel->index(i), TimelineViewModel::MessageIDRole).toString().toStdString());
    }
    return out;
  }
  void settle() { QCoreApplication::processEvents(); }

  conversation_testing::Views views;
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<TimelineViewModel> viewModel;
};

// The jump button stands in the fade over what covers the list's foot (a
// third of the rows' room, at most 168 points): only where the fade holds
// the 34-point button and the 12 points under it, so that it covers none
// of the few lines a short list shows (a 78-point list's fade is 26).
TEST(TimelineViewModel, TheJumpButtonStandsOnlyWhereTheFadeHoldsIt) {
  const double nan = std::nan("");
  EXPECT_DOUBLE_EQ(TimelineViewModel::bottomFadeHeight(600, 100), 500.0 / 3);
  EXPECT_DOUBLE_EQ(TimelineViewModel::bottomFadeHeight(1000, 0), 168);
  EXPECT_DOUBLE_EQ(TimelineViewModel::bottomFadeHeight(200, 300), 0);
  EXPECT_DOUBLE_EQ(TimelineViewModel::bottomFadeHeight(nan, 10), 0);
  struct Case {
    double list, covered;
    bool fits;
  } cases[] = {{78, 0, false}, {138, 0, true}, {400, 262, true}, {400, 263, false}, {900, 100, true},
               {100, 200, false}, {nan, 0, false}, {400, nan, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(TimelineViewModel::jumpButtonFits(c.list, c.covered, 34, 12), c.fits) << c.list << " " << c.covered;
  }
}

// A list too short for it has the jump button in the band atop the dock,
// where that band is as tall as the button and clear of the capsule beside
// it by the gap on either side; never both places, never a band too small.
TEST(TimelineViewModel, TheJumpButtonStandsInTheDockWhereTheListHasNoRoomForIt) {
  const double nan = std::nan("");
  struct Case {
    double list, covered, band, clear;
    bool inDock;
  } cases[] = {{78, 0, 44, 200, true},    {240, 200, 44, 58, true},  {240, 200, 44, 57, false},
               {240, 200, 33, 200, false}, {900, 100, 44, 200, false}, {78, 0, 0, 0, false},
               {78, 0, nan, 200, false},   {nan, 0, 44, 200, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(TimelineViewModel::jumpButtonInDock(c.list, c.covered, 34, 12, c.band, c.clear), c.inDock)
        << c.list << " " << c.covered << " " << c.band << " " << c.clear;
    if (c.inDock) {
      EXPECT_FALSE(TimelineViewModel::jumpButtonFits(c.list, c.covered, 34, 12));
    }
  }
}

TEST(TimelineViewModel, RowsAppearAboveAndBelowAsInsertsAndChangesAsDataChanges) {
  Timeline t;
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"u5", "a5", "u6", "a6", "u7", "a7", "u8", "a8"}));
  std::vector<std::pair<int, int>> inserted;
  int resets = 0;
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::modelReset, [&] { ++resets; });

  // An older page: rows inserted at the top, nothing reset.
  std::vector<ChatMessage> all = turns(3, 8);
  t.show(all);
  t.settle();
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0], std::make_pair(0, 3));
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(t.ids().front(), "u3");

  // New output: appended at the bottom.
  t.model->upsert(message("u9", MessageRole::user, "t9", "more?", 99), true, true);
  t.settle();
  ASSERT_EQ(inserted.size(), 2u);
  EXPECT_EQ(inserted[1], std::make_pair(12, 12));
  EXPECT_EQ(t.ids().back(), "u9");
  EXPECT_TRUE(t.viewModel->data(t.viewModel->index(12), TimelineViewModel::IsTailRole).toBool());
  EXPECT_FALSE(t.viewModel->data(t.viewModel->index(11), TimelineViewModel::IsTailRole).toBool());
  EXPECT_EQ(t.viewModel->indexOfTarget("a5"), 5);
  EXPECT_EQ(t.viewModel->indexOfTarget("timeline-typing-anchor"), -1);
}

// An older page prepended to the model is told as its rows inserted at the
// top, and of the rows shown before only the one that opened the list as
// changed (it now opens a turn); nothing goes, nothing is reset.
TEST(TimelineViewModel, AnOlderPagePrependedIsToldAsItsRowsInsertedAtTheTop) {
  Timeline t;
  std::vector<std::pair<int, int>> inserted;
  std::vector<int> changed;
  int removedOrReset = 0;
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& first, const QModelIndex& last) {
                     for (int row = first.row(); row <= last.row(); ++row) changed.push_back(row);
                   });
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::rowsRemoved, [&] { ++removedOrReset; });
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::modelReset, [&] { ++removedOrReset; });
  EXPECT_FALSE(t.viewModel->data(t.viewModel->index(0), TimelineViewModel::StartsTurnRole).toBool());

  t.model->prepend(turns(3, 4));
  t.settle();
  EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{0, 3}}));
  EXPECT_EQ(removedOrReset, 0);
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"u3", "a3", "u4", "a4", "u5", "a5", "u6", "a6", "u7", "a7", "u8", "a8"}));
  // The rows shown before but the first are not told again.
  EXPECT_TRUE(std::all_of(changed.begin(), changed.end(), [](int row) { return row <= 4; }));
  EXPECT_NE(std::find(changed.begin(), changed.end(), 4), changed.end()) << "the row that opened the list";
  EXPECT_TRUE(t.viewModel->data(t.viewModel->index(4), TimelineViewModel::StartsTurnRole).toBool());
  EXPECT_FALSE(t.viewModel->data(t.viewModel->index(0), TimelineViewModel::StartsTurnRole).toBool());
}

TEST(TimelineViewModel, ItOpensAtTheTailAndFollowsAStreamedReply) {
  Timeline t;
  std::vector<std::pair<QString, bool>> pins;
  QObject::connect(t.viewModel.get(), &TimelineViewModel::scrollToTailRequested,
                   [&](const QString& target, bool animated) { pins.emplace_back(target, animated); });
  EXPECT_FALSE(t.viewModel->tailShown());
  t.viewModel->follow().settleInitialTail();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].first, QStringLiteral("a8"));
  // The list reports its tail in view twice 40 ms apart through the loop;
  // here the follow state is told directly that the reader is at the tail.
  t.viewModel->reportContentBottom(600, 600);

  ChatMessage reply = message("a9", MessageRole::agent, "t8", "str", 40, MessageState::streaming);
  t.model->upsert(reply, true, true);
  for (const char* more : {"strea", "streamed", "streamed reply"}) {
    reply.parts = {MessagePart::text(more)};
    t.model->upsert(reply, true, true);
    t.views.clock->advance(std::chrono::milliseconds(16));
    t.model->advanceFrame(t.views.clock->now().secondsSince2001);
    t.settle();
  }
  ASSERT_GE(pins.size(), 2u);
  EXPECT_EQ(pins.back().first, QStringLiteral("a9"));
  EXPECT_FALSE(pins.back().second);

  // The reader drags far up: browsing, the jump button, no more pins.
  t.viewModel->reportUserScrolling(true);
  t.viewModel->reportContentBottom(1200, 600);
  t.viewModel->reportUserScrolling(false);
  EXPECT_TRUE(t.viewModel->browsing());
  EXPECT_TRUE(t.viewModel->showsJumpButton());
  const std::size_t before = pins.size();
  reply.parts = {MessagePart::text("streamed reply, longer")};
  t.model->upsert(reply, true, true);
  t.views.clock->advance(std::chrono::milliseconds(16));
  t.model->advanceFrame(t.views.clock->now().secondsSince2001);
  t.settle();
  EXPECT_EQ(pins.size(), before);
  // And back: the jump lands animated on the tail.
  t.viewModel->jumpToLatest();
  EXPECT_FALSE(t.viewModel->browsing());
  ASSERT_EQ(pins.size(), before + 1);
  EXPECT_TRUE(pins.back().second);
}

// A place restored at a restart stays the list's anchor until the reader
// scrolls. Its row measured first at an estimate (its text still being
// prepared) and then at its real height, a third more, is brought to the
// viewport by the place's edge again, where the context applies the
// stored place once more; the list awaits its opening anchor while the
// row stands at its estimate or was just shown again, the same while the
// agent works at the tail below it. A drag gives the place to the reader.
TEST(TimelineViewModel, ARestoredPlaceIsAppliedAgainAsItsRowTakesItsRealHeight) {
  for (const bool working : {false, true}) {
    SCOPED_TRACE(working ? "the agent at work" : "the agent done");
    Timeline t;
    if (working) {
      t.model->upsert(message("a9", MessageRole::agent, "t8", "streaming", 40, MessageState::streaming), true, true);
      t.settle();
    }
    std::vector<QString> ends;
    QObject::connect(t.viewModel.get(), &TimelineViewModel::scrollToEndRequested,
                     [&](const QString& target) { ends.push_back(target); });
    session::ThreadReadingState restore;
    restore.key = domain::ConversationKey{"h1", "a1"};
    restore.mode = session::ThreadReadingMode::history;
    restore.messageID = "a6";
    restore.offset = 420;
    restore.edge = session::ThreadReadingEdge::bottom;
    t.context->setRestore(restore);
    t.settle();
    ASSERT_EQ(ends, std::vector<QString>{QStringLiteral("a6")}) << "its bottom brought to the viewport";
    EXPECT_TRUE(t.viewModel->tailShown());
    EXPECT_EQ(t.viewModel->restoredRow(), QStringLiteral("a6"));
    // The row agent-prose-m5 of the restart walk at 1280 wide: estimated
    // 574.75 points, 767.6 real.
    const auto report = [&](double height, bool estimated) {
      QVariantMap row{{"id", "a6"}, {"x", 0.0}, {"y", -20.0}, {"width", 1280.0}, {"height", height}};
      if (estimated) row.insert(QStringLiteral("estimated"), true);
      const QVariantMap above{{"id", "u6"}, {"x", 0.0}, {"y", -100.0}, {"width", 1280.0}, {"height", 80.0}};
      t.viewModel->reportRowFrames({above, row}, 1280, 900);
      t.settle();
    };
    const struct {
      double height;
      bool estimated;
      std::size_t ends;  // the bottom brought to the viewport this often
      bool awaiting;
    } reports[] = {{574.75, true, 1, true}, {574.75, true, 1, true}, {767.6, false, 2, true}, {767.6, false, 2, false}};
    for (const auto& r : reports) {
      report(r.height, r.estimated);
      EXPECT_EQ(ends.size(), r.ends) << r.height;
      EXPECT_EQ(t.viewModel->awaitingInitialAnchor(), r.awaiting) << r.height;
    }
    // The reader drags: the place is theirs, nothing is shown again.
    t.viewModel->reportUserScrolling(true);
    report(900, false);
    EXPECT_EQ(ends.size(), 2u);
    EXPECT_TRUE(t.viewModel->restoredRow().isEmpty());
    EXPECT_FALSE(t.viewModel->awaitingInitialAnchor());
  }
}

// The jump button asks its owner to bring the newest window in first and
// does not wait: until the answer the reader stays browsing; a no (or a
// failed preparation) leaves the button, a yes lands on the tail, and an
// answer that comes after the list went away jumps nothing.
TEST(TimelineViewModel, AJumpWaitsForTheOwnersPreparationOfTheNewestWindow) {
  enum class Answer { yes, no, fails, afterTheListWent };
  const struct {
    const char* name;
    Answer answer;
    bool lands;
  } cases[] = {
      {"yes", Answer::yes, true},
      {"no", Answer::no, false},
      {"fails", Answer::fails, false},
      {"after the list went", Answer::afterTheListWent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    Timeline t([&](TimelineViewModel::Options& vm, conversation_testing::Views& views) {
      const std::shared_ptr<support::ManualClock> clock = views.clock;
      vm.tasks = ViewTasks{views.ioc.get_executor(), views.ioc.get_executor(), clock.get()};
      vm.prepareLatestWindow = [&asked, clock, answer = c.answer]() -> support::Task<bool> {
        ++asked;
        co_await clock->sleep(std::chrono::milliseconds(200));
        if (answer == Answer::fails) throw std::runtime_error("the newest page could not be read");
        co_return answer != Answer::no;
      };
    });
    std::vector<QString> pins;
    QObject::connect(t.viewModel.get(), &TimelineViewModel::scrollToTailRequested,
                     [&](const QString& target, bool) { pins.push_back(target); });
    t.viewModel->follow().settleInitialTail();
    t.viewModel->reportContentBottom(600, 600);
    t.viewModel->reportUserScrolling(true);
    t.viewModel->reportContentBottom(1200, 600);
    t.viewModel->reportUserScrolling(false);
    ASSERT_TRUE(t.viewModel->browsing());
    const std::size_t before = pins.size();

    t.viewModel->jumpToLatest();
    t.views.run();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(t.viewModel->browsing());
    EXPECT_EQ(pins.size(), before);
    if (c.answer == Answer::afterTheListWent) t.viewModel.reset();
    t.views.advance(std::chrono::milliseconds(200));
    if (!t.viewModel) continue;
    EXPECT_EQ(t.viewModel->browsing(), !c.lands);
    EXPECT_EQ(t.viewModel->showsJumpButton(), !c.lands);
    EXPECT_EQ(pins.size(), before + (c.lands ? 1 : 0));
  }
}

// With the embedding screen's accessory at the bottom, that is the tail the
// list lands on and follows, also while a reply is pending, and no row
// carries the tail's room; with a dock's browsing flag the list browses by
// it and never shows its own jump button.
// Rows replaced between others (here a turn the host's history replaced;
// a turn's steps folding into their group as it ends does the same) go
// and come by themselves: the list keeps the other rows' delegates and the
// reader's place, where a reset would make every row again from the top.
// While the old rows are gone and the new ones not yet told of, every
// shown row reads as the row it is.
TEST(TimelineViewModel, RowsReplacedBetweenOthersGoAndComeWithoutAReset) {
  Timeline t;
  std::vector<std::pair<int, int>> inserted;
  std::vector<std::pair<int, int>> removed;
  std::vector<std::string> shownBetween;
  int resets = 0;
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
    removed.emplace_back(first, last);
    shownBetween = t.ids();
  });
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::modelReset, [&] { ++resets; });

  std::vector<ChatMessage> replaced = turns(5, 8);
  replaced[2] = message("x6", MessageRole::user, "tx6", "another question", 12);
  replaced[3] = message("y6", MessageRole::agent, "tx6", "another answer", 13);
  t.show(replaced);
  t.settle();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{2, 3}}));
  EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{2, 3}}));
  EXPECT_EQ(shownBetween, (std::vector<std::string>{"u5", "a5", "u7", "a7", "u8", "a8"}));
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"u5", "a5", "x6", "y6", "u7", "a7", "u8", "a8"}));

  // The last turn goes: the row before it becomes the tail.
  std::vector<ChatMessage> shorter(replaced.begin(), replaced.end() - 2);
  std::vector<int> changed;
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& first, const QModelIndex&) { changed.push_back(first.row()); });
  t.show(shorter);
  t.settle();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(removed.back(), std::make_pair(6, 7));
  EXPECT_EQ(t.ids().back(), "a7");
  EXPECT_NE(std::find(changed.begin(), changed.end(), 5), changed.end()) << "the new tail was not told";
  EXPECT_TRUE(t.viewModel->data(t.viewModel->index(5), TimelineViewModel::IsTailRole).toBool());
}

// A list view keeps a row's delegate, and what it draws, for as long as the
// row stands: a turn that ends as its last note comes folds its process
// away, and the rows then at the same places show other messages (as many
// rows as before: the reads, the answer; then the answer, the note). Those
// are told as rows going and coming, so that a view drawing each row as it
// was inserted shows the rows the model holds.
TEST(TimelineViewModel, RowsThatShowOtherMessagesAtTheSamePlacesGoAndCome) {
  Timeline t;
  std::vector<std::string> drawn = t.ids();  // each row as its delegate was made
  const auto made = [&](int first, int last) {
    for (int i = first; i <= last; ++i) {
      drawn.insert(drawn.begin() + i,
                   t.viewModel->data(t.viewModel->index(i), TimelineViewModel::MessageIDRole).toString().toStdString());
    }
  };
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { made(first, last); });
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
    drawn.erase(drawn.begin() + first, drawn.begin() + last + 1);
  });
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::modelReset, [&] {
    drawn.clear();
    made(0, t.viewModel->rowCount() - 1);
  });

  const auto lastThree = [&] {
    const std::vector<std::string> ids = t.ids();
    return std::vector<std::string>(ids.end() - std::min<std::ptrdiff_t>(3, std::ssize(ids)), ids.end());
  };
  const auto upserted = [](ChatMessage m) {
    return domain::TolmChange(domain::change::MessagesUpserted{{std::move(m)}, domain::MessageSource::live});
  };
  domain::ChatTurn turn;
  turn.id = "t9";
  turn.agentID = "a1";
  turn.status = domain::TurnStatus::active;
  turn.startedAt = support::Date{100};
  ChatMessage reads = message("r9", MessageRole::agent, "t9", "", 19);
  reads.parts = {MessagePart::toolCall(domain::ToolCallPart("c1", "read", "", "", std::string("ci/runner_a.yml"),
                                                            domain::ToolCallState::done, std::nullopt, std::nullopt,
                                                            std::nullopt, std::nullopt))};
  reads.agentPhase = domain::AgentMessagePhase::commentary;
  ChatMessage answer = message("a9", MessageRole::agent, "t9", "All three runners set the same timeout.", 20);
  answer.agentPhase = domain::AgentMessagePhase::finalAnswer;
  t.model->apply(upserted(message("u9", MessageRole::user, "t9", "Read the runners too.", 18)));
  t.model->apply(domain::TolmChange(domain::change::TurnChanged{turn}));
  t.model->apply(upserted(reads));
  t.model->apply(upserted(answer));
  t.settle();
  ASSERT_EQ(lastThree(), (std::vector<std::string>{"u9", "r9", "a9"})) << "a live turn shows its process";
  EXPECT_EQ(drawn, t.ids());

  // In one turn of the event loop: a note follows the answer and the turn
  // ends.
  ChatMessage note = message("n9", MessageRole::agent, "t9", "The tests run on every runner now.", 21);
  note.agentPhase = domain::AgentMessagePhase::commentary;
  t.model->apply(upserted(note));
  turn.status = domain::TurnStatus::completed;
  turn.endedAt = support::Date{130};
  turn.finalReplyMessageID = "a9";
  t.model->apply(domain::TolmChange(domain::change::TurnChanged{turn}));
  t.settle();
  ASSERT_EQ(lastThree(), (std::vector<std::string>{"u9", "a9", "n9"})) << "the ended turn folds its process";
  EXPECT_EQ(drawn, t.ids());
  EXPECT_EQ(t.viewModel->indexOfTarget("n9"), t.viewModel->rowCount() - 1);
}

TEST(TimelineViewModel, TheBottomAccessoryIsTheTailAndADockOwnsBrowsing) {
  bool docked = false;
  std::vector<bool> written;
  Timeline t([&](TimelineViewModel::Options& vm, conversation_testing::Views&) {
    vm.hasBottomAccessory = true;
    vm.dockBrowsing = timeline::TimelineFollow::BrowsingBinding{[&docked] { return docked; },
                                                               [&](bool value) {
                                                                 docked = value;
                                                                 written.push_back(value);
                                                               }};
  });
  std::vector<QString> pins;
  QObject::connect(t.viewModel.get(), &TimelineViewModel::scrollToTailRequested,
                   [&](const QString& target, bool) { pins.push_back(target); });
  t.viewModel->follow().settleInitialTail();
  ASSERT_FALSE(pins.empty());
  EXPECT_EQ(pins.back(), QStringLiteral("timeline-bottom-accessory"));
  for (int i = 0; i < t.viewModel->rowCount(); ++i) {
    EXPECT_FALSE(t.viewModel->data(t.viewModel->index(i), TimelineViewModel::IsTailRole).toBool()) << i;
  }
  EXPECT_EQ(t.viewModel->indexOfTarget("timeline-bottom-accessory"), -1);

  // The reader drags far up: the dock's flag says browsing, no jump button.
  t.viewModel->reportContentBottom(600, 600);
  t.viewModel->reportUserScrolling(true);
  t.viewModel->reportContentBottom(1200, 600);
  t.viewModel->reportUserScrolling(false);
  EXPECT_TRUE(docked);
  EXPECT_TRUE(t.viewModel->browsing());
  EXPECT_FALSE(t.viewModel->showsJumpButton());
  // The dock ends browsing: the list lands on the accessory again.
  const std::size_t before = pins.size();
  docked = false;
  t.viewModel->follow().dockBrowsingChanged(true);
  EXPECT_FALSE(t.viewModel->browsing());
  ASSERT_GT(pins.size(), before);
  EXPECT_EQ(pins.back(), QStringLiteral("timeline-bottom-accessory"));
}

// Three turns of the fixture shown by a view model with an environment and
// tasks, so that its rows have message rows.
struct ShownTurns {
  ShownTurns() : opened(testing::openFixtureTimeline({.clock = views.clock, .messages = turns(1, 3)})) {
    TimelineViewModel::Options vm = std::move(opened.view);
    vm.environment = &views.environment;
    vm.tasks = views.tasks();
    view = std::make_unique<TimelineViewModel>(std::move(vm));
  }
  int last() const { return view->rowCount() - 1; }
  conversation_testing::Views views;
  testing::FixtureTimeline opened;
  std::unique_ptr<TimelineViewModel> view;
};

// The prose a message row shows, its paragraphs joined by "|".
QString proseOf(const QObject& row) {
  QStringList texts;
  for (const QVariant& entry : row.property("rows").toList()) {
    const QVariantMap map = entry.toMap();
    if (map.value("kind").toString() != QStringLiteral("prose")) continue;
    const auto* source = qobject_cast<const MarkdownTextSource*>(map.value("model").value<QObject*>());
    texts << (source ? QString::fromUtf8(source->text().data(), static_cast<qsizetype>(source->text().size()))
                     : QStringLiteral("<no source>"));
  }
  return texts.join("|");
}

// A reply whose text grows without changing its row (one prose row before
// and after) still reaches the message row a delegate draws: the row model
// shows the new text once the model's frame has been taken.
TEST(TimelineViewModel, AMessageRowFollowsTheTextOfItsMessage) {
  ShownTurns shown;
  conversation_testing::Views& views = shown.views;
  timeline::TimelineListModel& model = *shown.opened.model;
  TimelineViewModel& view = *shown.view;
  const int last = shown.last();
  ASSERT_GE(last, 0);
  ASSERT_EQ(view.data(view.index(last), TimelineViewModel::MessageIDRole).toString(), QStringLiteral("a3"));
  QObject* row = view.messageRow(last);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(view.messageRow(last), row);  // built once
  const auto prose = [&] { return proseOf(*row); };
  EXPECT_EQ(prose(), QStringLiteral("answer 3"));

  struct Step {
    const char* text;
    MessageState state;
  } steps[] = {{"answer 3, and more", MessageState::done}, {"answer 3, and more still", MessageState::done}};
  for (const Step& step : steps) {
    ChatMessage changed = message("a3", MessageRole::agent, "t3", step.text, 7, step.state);
    model.upsert(changed, false, true);
    views.clock->advance(std::chrono::milliseconds(16));
    model.advanceFrame(views.clock->now().secondsSince2001);
    QCoreApplication::processEvents();
    EXPECT_EQ(prose(), QString::fromUtf8(step.text));
    EXPECT_EQ(view.messageRow(last), row);  // the same model, kept in step
  }
}

// A reply that streams and ends changes its message and its row in the same
// frame: the row model shows each step as the model has it (the live tail,
// the actions under the reply, the ended text), whichever change brought it.
TEST(TimelineViewModel, AReplyThatEndsShowsItsEndInItsRowModel) {
  ShownTurns shown;
  conversation_testing::Views& views = shown.views;
  timeline::TimelineListModel& model = *shown.opened.model;
  TimelineViewModel& view = *shown.view;
  auto holder = std::make_unique<QObject>();
  struct Step {
    const char* text;
    MessageState state;
    bool openTail;
    bool actions;
  } steps[] = {
      {"answer 4", MessageState::streaming, true, false},
      {"answer 4, streamed", MessageState::streaming, true, false},
      {"answer 4, streamed and ended", MessageState::done, false, true},
      {"answer 4, corrected", MessageState::done, false, true},
  };
  for (const Step& step : steps) {
    model.upsert(message("a4", MessageRole::agent, "t3", step.text, 8, step.state), true, true);
    views.clock->advance(std::chrono::milliseconds(16));
    model.advanceFrame(views.clock->now().secondsSince2001);
    QCoreApplication::processEvents();
    const int last = shown.last();
    ASSERT_EQ(view.data(view.index(last), TimelineViewModel::MessageIDRole).toString(), QStringLiteral("a4"));
    auto* ref = qobject_cast<MessageRowRefModel*>(view.messageRowRef(last, holder.get()));
    ASSERT_NE(ref, nullptr);
    ASSERT_NE(ref->messageRow(), nullptr);
    // A streaming text is revealed over the frames; an ended one shows whole.
    if (!step.openTail) {
      EXPECT_EQ(proseOf(*ref->messageRow()), QString::fromUtf8(step.text));
    }
    EXPECT_EQ(ref->messageRow()->inputs().isOpenTail, step.openTail) << step.text;
    EXPECT_EQ(ref->replyActions()->shown(), step.actions) << step.text;
  }
}

// A row model lives as long as a delegate holds it: the last holder gone, it
// goes with its message row, the changes that follow reach no model, and a
// delegate asking again gets one made afresh that shows the message as it is.
TEST(TimelineViewModel, ARowModelGoesWithTheLastDelegateThatHeldIt) {
  ShownTurns shown;
  conversation_testing::Views& views = shown.views;
  timeline::TimelineListModel& model = *shown.opened.model;
  TimelineViewModel& view = *shown.view;
  const int last = shown.last();
  ASSERT_EQ(view.data(view.index(last), TimelineViewModel::MessageIDRole).toString(), QStringLiteral("a3"));
  const auto dropDeleted = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };

  auto first = std::make_unique<QObject>();
  auto second = std::make_unique<QObject>();
  QPointer<QObject> ref = view.messageRowRef(last, first.get());
  ASSERT_TRUE(ref);
  EXPECT_EQ(view.messageRowRef(last, second.get()), ref.data());  // one model for both
  EXPECT_EQ(view.messageRowRef(last, first.get()), ref.data());   // asked again: still one hold
  EXPECT_EQ(view.heldRowModels(), 1u);
  first.reset();
  dropDeleted();
  EXPECT_TRUE(ref);  // the second still holds it
  second.reset();
  dropDeleted();
  EXPECT_FALSE(ref);
  EXPECT_EQ(view.heldRowModels(), 0u);

  model.upsert(message("a3", MessageRole::agent, "t3", "answer 3, rewritten", 7, MessageState::done), false, true);
  views.clock->advance(std::chrono::milliseconds(16));
  model.advanceFrame(views.clock->now().secondsSince2001);
  QCoreApplication::processEvents();
  auto again = std::make_unique<QObject>();
  auto* row = qobject_cast<MessageRowRefModel*>(view.messageRowRef(last, again.get()));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(proseOf(*row->messageRow()), QStringLiteral("answer 3, rewritten"));
  // Asked for without a holder, a model stays.
  QPointer<QObject> kept = view.messageRowRef(0);
  again.reset();
  dropDeleted();
  EXPECT_TRUE(kept);
  EXPECT_EQ(view.heldRowModels(), 1u);
}

// Every header line the timeline draws is the catalogue's text with its
// duration in it, never a key: a key missing from the catalogue would show
// as "turn_group.working".
TEST(TimelineTexts, EveryTurnHeaderIsATextThatCarriesItsDuration) {
  ui::TolmL10n::setLanguageOverride("en");
  using State = timeline::TurnGroupHeaderState;
  using Outcome = State::Outcome;
  const timeline::TextLookup texts = timelineTexts();
  struct Case {
    State state;
    std::string carried;
  } cases[] = {
      {State(State::Live{12}, false, false, Outcome::worked), "12"},
      {State(State::Frozen{-1}, true, true, Outcome::worked), ""},
      {State(State::Frozen{75}, true, false, Outcome::worked), "15"},
      {State(State::Frozen{0}, false, false, Outcome::failed), ""},
      {State(State::Frozen{90}, false, false, Outcome::failed), "30"},
      {State(State::Frozen{0}, false, false, Outcome::interrupted), ""},
      {State(State::Frozen{3700}, false, false, Outcome::interrupted), "1"},
  };
  for (const Case& each : cases) {
    const std::string shown = timeline::TurnHeaderText::headerText(each.state, texts);
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.find("turn_group."), std::string::npos) << shown;
    EXPECT_EQ(shown.find('%'), std::string::npos) << shown;
    EXPECT_NE(shown.find(each.carried), std::string::npos) << shown;
  }
  for (const char* key : {"turn_group.a11y.collapsed", "turn_group.a11y.expanded", "turn_group.a11y.toggle"}) {
    EXPECT_NE(ui::TolmL10n::string(key), key) << key;
  }
}

// The typing row's phase reaches the list while an active turn has shown
// nothing yet, and goes with the agent's first message.
TEST(TimelineViewModel, TypingPhaseFollowsTheModel) {
  Timeline t;
  int changes = 0;
  QObject::connect(t.viewModel.get(), &TimelineViewModel::typingChanged, [&] { ++changes; });
  EXPECT_FALSE(t.viewModel->typing());
  EXPECT_EQ(t.viewModel->typingPhase(), "");
  domain::ChatTurn turn;
  turn.id = "t9";
  turn.agentID = "a1";
  turn.status = domain::TurnStatus::active;
  turn.startedAt = support::Date{736214500};
  t.model->apply(domain::TolmChange(domain::change::TurnChanged{turn}));
  t.settle();
  EXPECT_TRUE(t.viewModel->typing());
  EXPECT_EQ(t.viewModel->typingPhase(), "awaitingFirstToken");
  EXPECT_GE(changes, 1);
  t.model->upsert(message("a9", MessageRole::agent, "t9", "on it", 99), true, true);
  t.settle();
  EXPECT_FALSE(t.viewModel->typing());
  EXPECT_EQ(t.viewModel->typingPhase(), "");
}

// A finished turn with process before its answer opens folded: its header
// row carries the chevron and what assistive technologies hear, and a press
// (toggleTurn) unfolds the process rows and flips both; a live turn and a
// turn with nothing to fold carry no fold control at all.
TEST(TimelineViewModel, TheTurnHeaderFoldsAndUnfoldsItsTurn) {
  Timeline t;
  ChatMessage thinking = message("p9", MessageRole::agent, "t9", "weighing it", 19);
  thinking.parts = {MessagePart::text("weighing it", true)};
  std::vector<ChatMessage> messages = turns(5, 6);
  messages.push_back(message("u9", MessageRole::user, "t9", "fold me", 18));
  messages.push_back(thinking);
  messages.push_back(message("a9", MessageRole::agent, "t9", "the answer", 20));
  t.show(messages);
  t.settle();
  const auto at = [&](const char* id, TimelineViewModel::Role role) {
    const int index = t.viewModel->indexOfTarget(QString::fromUtf8(id));
    EXPECT_GE(index, 0) << id;
    return t.viewModel->data(t.viewModel->index(index), role).toString();
  };
  struct Shown {
    const char* chevron;
    const char* value;
    bool processShown;
  };
  const Shown folded{"chevron.right", "turn_group.a11y.collapsed", false};
  const Shown open{"chevron.down", "turn_group.a11y.expanded", true};
  int changes = 0;
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::dataChanged, [&] { ++changes; });
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::rowsInserted, [&] { ++changes; });
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::rowsRemoved, [&] { ++changes; });
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::modelReset, [&] { ++changes; });
  for (const Shown& expected : {folded, open, folded}) {
    SCOPED_TRACE(expected.chevron);
    EXPECT_EQ(at("u9", TimelineViewModel::HeaderChevronRole), expected.chevron);
    EXPECT_EQ(at("u9", TimelineViewModel::HeaderAccessibleValueRole), expected.value);
    EXPECT_EQ(at("u9", TimelineViewModel::HeaderAccessibleHintRole), "turn_group.a11y.toggle");
    EXPECT_TRUE(t.viewModel->data(t.viewModel->index(t.viewModel->indexOfTarget("u9")),
                                  TimelineViewModel::HeaderCollapsibleRole)
                    .toBool());
    EXPECT_EQ(t.viewModel->indexOfTarget("p9") >= 0, expected.processShown);
    const int before = changes;
    t.viewModel->toggleTurn(t.viewModel->indexOfTarget("u9"));
    t.settle();
    EXPECT_GT(changes, before);  // the list hears of it
  }

  // A turn without process has no fold control, and neither has a live one.
  EXPECT_EQ(at("u6", TimelineViewModel::HeaderChevronRole), "");
  EXPECT_EQ(at("u6", TimelineViewModel::HeaderAccessibleValueRole), "");
  t.model->upsert(message("u10", MessageRole::user, "t10", "and now?", 30), true, true);
  ChatMessage streaming = message("p10", MessageRole::agent, "t10", "", 31, MessageState::streaming);
  streaming.parts = {MessagePart::text("thinking on", true)};
  t.model->upsert(streaming, true, true);
  t.model->upsert(message("a10", MessageRole::agent, "t10", "partly", 32, MessageState::streaming), true, true);
  t.settle();
  EXPECT_EQ(at("u10", TimelineViewModel::HeaderChevronRole), "");
  EXPECT_EQ(at("u10", TimelineViewModel::HeaderAccessibleHintRole), "");
  EXPECT_FALSE(t.viewModel->data(t.viewModel->index(t.viewModel->indexOfTarget("u10")),
                                 TimelineViewModel::HeaderCollapsibleRole)
                   .toBool());
  // Pressing a row that is no header, or no row at all, changes nothing.
  const std::vector<std::string> ids = t.ids();
  t.viewModel->toggleTurn(-1);
  t.viewModel->toggleTurn(t.viewModel->rowCount());
  t.settle();
  EXPECT_EQ(t.ids(), ids);
}

// The screen's annotate action reaches the agent prose of the rows: a
// selection there annotates its own message, but not on the open tail, and
// a blank one annotates nothing; without the action no prose offers it.
// The rows' selections gather into the list's one value.
TEST(TimelineViewModel, TheScreensAnnotationReachesTheRowsAgentProse) {
  using Annotated = std::pair<std::string, std::string>;  // message id, selected text
  std::vector<Annotated> annotated;
  const auto make = [&](bool annotates, bool streamingTail) {
    struct Made {
      conversation_testing::Views views;
      std::shared_ptr<timeline::TimelineListModel> model;
      std::unique_ptr<TimelineViewModel> view;
    };
    auto made = std::make_unique<Made>();
    std::vector<ChatMessage> messages = turns(1, 3);
    if (streamingTail) messages.back().state = MessageState::streaming;
    testing::FixtureTimeline opened =
        testing::openFixtureTimeline({.clock = made->views.clock, .messages = std::move(messages)});
    made->model = opened.model;
    TimelineViewModel::Options vm = std::move(opened.view);
    vm.environment = &made->views.environment;
    vm.tasks = made->views.tasks();
    if (annotates) {
      vm.annotate = [&annotated](const std::string& id, const std::string& selected) {
        annotated.emplace_back(id, selected);
      };
    }
    made->view = std::make_unique<TimelineViewModel>(std::move(vm));
    return made;
  };
  const auto row = [](TimelineViewModel& view, const char* id) {
    const int index = view.indexOfTarget(QString::fromUtf8(id));
    EXPECT_GE(index, 0) << id;
    return qobject_cast<MessageRowModel*>(view.messageRow(index));
  };
  const auto proseAnnotates = [](MessageRowModel* model) {
    for (const QVariant& entry : model->rows()) {
      const QVariantMap map = entry.toMap();
      if (map.value("kind").toString() == QStringLiteral("prose")) return map.value("annotates").toBool();
    }
    ADD_FAILURE() << "no prose row";
    return false;
  };

  auto settled = make(true, false);
  MessageRowModel* a2 = row(*settled->view, "a2");
  MessageRowModel* a3 = row(*settled->view, "a3");
  ASSERT_TRUE(a2 && a3);
  EXPECT_TRUE(proseAnnotates(a2));
  EXPECT_TRUE(proseAnnotates(a3));
  a2->annotate(QStringLiteral("answer"));
  a3->annotate(QStringLiteral(" \n "));
  a3->annotate(QStringLiteral("answer 3"));
  EXPECT_EQ(annotated, (std::vector<Annotated>{{"a2", "answer"}, {"a3", "answer 3"}}));

  annotated.clear();
  auto streaming = make(true, true);
  MessageRowModel* tail = row(*streaming->view, "a3");
  MessageRowModel* before = row(*streaming->view, "a2");
  ASSERT_TRUE(tail && before);
  EXPECT_FALSE(proseAnnotates(tail));
  EXPECT_TRUE(proseAnnotates(before));
  tail->annotate(QStringLiteral("answer 3"));
  EXPECT_TRUE(annotated.empty());

  auto without = make(false, false);
  MessageRowModel* plain = row(*without->view, "a2");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(proseAnnotates(plain));
  plain->annotate(QStringLiteral("answer"));
  EXPECT_TRUE(annotated.empty());

  // Selections: the list's value is true while any row presents one.
  TimelineViewModel& view = *settled->view;
  int changes = 0;
  QObject::connect(&view, &TimelineViewModel::textSelectionPresentedChanged, [&] { ++changes; });
  EXPECT_FALSE(view.textSelectionPresented());
  a2->reportTextSelection(QStringLiteral("part:0"), true);
  a3->reportTextSelection(QStringLiteral("part:0"), true);
  a2->reportTextSelection(QStringLiteral("part:1"), true);
  EXPECT_TRUE(view.textSelectionPresented());
  a2->reportTextSelection(QStringLiteral("part:0"), false);
  a3->reportTextSelection(QStringLiteral("part:0"), false);
  EXPECT_TRUE(view.textSelectionPresented());  // a2's other part still selects
  a2->reportTextSelection(QStringLiteral("part:1"), false);
  a2->reportTextSelection(QStringLiteral("part:1"), false);
  EXPECT_FALSE(view.textSelectionPresented());
  EXPECT_EQ(changes, 2);
}

}  // namespace timeline_view_model_test
}  // namespace varn::ui::conversation
