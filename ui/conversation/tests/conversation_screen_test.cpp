// The conversation screen's composition without a window: its timeline
// follows the thread store's change stream from the stored window on, lands
// on the tail when its bottom inset grows and when the owner asks, counts the
// rows that arrive below a reader who browses, restores the stored reading
// position at open, records what the reader read in an ordinary reading, and
// saves where the reader stopped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/history_page.h"
#include "domain/history_replacement.h"
#include "domain/synchronization_issue.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "support/parked_task.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/frame_gateway.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/composer/attention_deck_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/testing/fixture_message.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/user_segment_memory.h"
#include "ui/conversation/cards/conversation_requests_model.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/conversation/timeline/screen_room_rules.h"
#include "ui/conversation/timeline/subagent_disclosure_model.h"
#include "ui/conversation/timeline/subagent_picker_model.h"
#include "ui/conversation/timeline/timeline_sync_banner_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"

namespace varn::ui::conversation {
namespace conversation_screen_test {

using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;
using domain::TolmChange;
namespace change = domain::change;

// Frames that never fire: the tests advance the model themselves.
class StillFrames final : public timeline::FrameTimerSource {
 public:
  std::unique_ptr<timeline::FrameTimer> startRepeating(std::chrono::nanoseconds, std::function<void()>) override {
    return std::make_unique<timeline::FrameTimer>();
  }
};

ChatMessage message(std::string id, MessageRole role, std::string turn, std::string text, std::int64_t position) {
  ChatMessage m = testing::fixtureMessage(std::move(id), role, std::move(turn), {MessagePart::text(std::move(text))},
                                          position);
  m.agentID = "a1";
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

// The screen over a scripted owner: the stored window and reading position
// it answers (the window's answer waits while `holdWindow` is set), the
// change stream the test feeds, and what the screen asked of it.
struct Screen {
  conversation_testing::Views views;
  support::StreamContinuation<TolmChange> feed;
  domain::TolmSnapshot stored;
  std::optional<session::ThreadReadingState> reading;
  bool holdWindow = false;
  std::deque<support::ParkedTask> heldWindow;
  std::vector<session::ThreadReadingState> saved;
  std::vector<std::vector<std::string>> reads;
  std::unique_ptr<ConversationScreenModel> screen;

  explicit Screen(std::vector<ChatMessage> messages = turns(1, 6)) { stored.messages = std::move(messages); }

  void open(const std::function<void(ConversationScreenModel::Options&)>& configure = {}) {
    ConversationScreenModel::Options options;
    options.key = domain::ConversationKey{"h1", "a1"};
    options.owner.changes = [this] {
      auto [stream, continuation] = support::makeAsyncStream<TolmChange>();
      feed = continuation;
      return std::move(stream);
    };
    options.owner.window = [this]() -> support::Task<domain::TolmSnapshot> {
      if (holdWindow) {
        co_await support::parkTask([this](support::ParkedTask parked) { heldWindow.push_back(std::move(parked)); });
      }
      co_return stored;
    };
    options.owner.readingState = [this]() -> support::Task<std::optional<session::ThreadReadingState>> {
      co_return reading;
    };
    options.owner.saveReadingState = [this](session::ThreadReadingState state) -> support::Task<void> {
      saved.push_back(std::move(state));
      co_return;
    };
    options.owner.recordReads = [this](std::vector<ChatMessage> messages) -> support::Task<void> {
      std::vector<std::string> ids;
      for (const ChatMessage& m : messages) ids.push_back(m.id);
      reads.push_back(std::move(ids));
      co_return;
    };
    options.tasks = views.tasks();
    options.clock = views.clock;
    options.environment = &views.environment;
    options.frames = std::make_shared<StillFrames>();
    if (configure) configure(options);
    screen = std::make_unique<ConversationScreenModel>(std::move(options));
    screen->appeared();
    settle();
  }
  void releaseWindow() {
    while (!heldWindow.empty()) {
      support::ParkedTask parked = std::move(heldWindow.front());
      heldWindow.pop_front();
      std::move(parked).resume();
    }
    settle();
  }
  void push(TolmChange change) {
    feed.yield(std::move(change));
    settle();
  }
  void settle() {
    for (int round = 0; round < 4; ++round) {
      views.run();
      QCoreApplication::processEvents();
    }
  }
  TimelineViewModel& timeline() { return screen->timeline(); }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (int i = 0; i < timeline().rowCount(); ++i) {
      out.push_back(timeline().data(timeline().index(i), TimelineViewModel::MessageIDRole).toString().toStdString());
    }
    return out;
  }
  // The reader at the tail of a list taller than its 600-point viewport.
  void atTail() {
    timeline().follow().settleInitialTail();
    timeline().reportContentBottom(600, 600);
  }
  // The reader drags far up and lets go.
  void browse() {
    timeline().reportUserScrolling(true);
    timeline().reportContentBottom(1400, 600);
    timeline().reportUserScrolling(false);
  }
  // A layout pass of the list standing still: each row `height` points tall
  // from `top` on, its prose readable unless `readable` says no.
  void layOut(double top, double height = 100, bool readable = true) {
    QVariantList frames;
    double y = top;
    for (const std::string& id : ids()) {
      QVariantMap frame{{"id", QString::fromStdString(id)}, {"x", 0.0}, {"y", y}, {"width", 400.0}, {"height", height}};
      if (readable) frame.insert("readable", QVariantList{QVariantMap{{"x", 16.0}, {"y", y + 4}, {"width", 368.0},
                                                                      {"height", height - 8}}});
      frames.push_back(frame);
      y += height;
    }
    timeline().reportRowFrames(frames, 400, 600);
    settle();
  }
};

TEST(ConversationScreen, ItsTimelineFollowsTheStoresChangesFromTheStoredWindowOn) {
  Screen s;
  s.open();
  ASSERT_EQ(s.ids().size(), 12u);
  EXPECT_EQ(s.ids().front(), "u1");

  // A new prompt, live; a turn starts with nothing shown yet: the typing row.
  s.push(change::MessagesUpserted{{message("u7", MessageRole::user, "t7", "and now?", 14)}, domain::MessageSource::live});
  EXPECT_EQ(s.ids().back(), "u7");
  domain::ChatTurn turn;
  turn.id = "t7";
  turn.agentID = "a1";
  turn.status = domain::TurnStatus::active;
  turn.startedAt = s.views.clock->now();
  turn.version = domain::TranscriptCoordinate{"s", 7};
  s.push(change::TurnChanged{turn});
  EXPECT_TRUE(s.timeline().typing());
  EXPECT_TRUE(s.screen->composerController().inputs().turnActive);

  // The host's step groups of the turn are the list's.
  domain::StepGroup group;
  group.id = "g7";
  group.agentID = "a1";
  group.turnID = "t7";
  group.startedAt = s.views.clock->now();
  s.push(change::StepGroupsChanged{{group}});
  ASSERT_TRUE(s.screen->listModel().nativeStepGroups().contains("t7"));
  EXPECT_EQ(s.screen->listModel().nativeStepGroups().at("t7").front().id, "g7");

  // A local message, then retracted: its row goes.
  ChatMessage local = message("local-1", MessageRole::user, "t7", "typed here", 0);
  local.position.reset();
  s.push(change::MessagesUpserted{{local}, domain::MessageSource::live});
  EXPECT_EQ(s.ids().back(), "local-1");
  s.push(change::LocalMessageRetracted{"local-1", "a1"});
  const std::vector<std::string> after = s.ids();
  EXPECT_EQ(std::count(after.begin(), after.end(), "local-1"), 0);

  // The history of segment "s" replaced by two messages of segment "r".
  domain::TranscriptHistoryReplacement replacement;
  replacement.agentID = "a1";
  replacement.retiredEpoch = "s";
  replacement.epoch = "r";
  ChatMessage asked = message("r1", MessageRole::user, "tr", "from the top", 1);
  asked.position = domain::TranscriptCoordinate{"r", 1};
  ChatMessage answered = message("r2", MessageRole::agent, "tr", "here it is", 2);
  answered.position = domain::TranscriptCoordinate{"r", 2};
  replacement.messages = {asked, answered};
  s.push(change::HistoryReplaced{replacement});
  EXPECT_EQ(s.ids(), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_FALSE(s.screen->composerController().inputs().turnActive);

  // Another agent's message and an older page never reach the list; the
  // conversation's synchronisation issue reaches the banner.
  ChatMessage elsewhere = message("x1", MessageRole::agent, "tx", "not here", 3);
  elsewhere.agentID = "a2";
  s.push(change::MessagesUpserted{{elsewhere}, domain::MessageSource::live});
  s.push(change::MessagesUpserted{{message("o1", MessageRole::agent, "to", "older", 0)}, domain::MessageSource::historyPage});
  EXPECT_EQ(s.ids(), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_FALSE(s.screen->banner().shown());
  s.push(change::SyncIssuesChanged{{domain::SynchronizationIssue{"a1", std::nullopt, domain::TranscriptSyncError::staleRead}}});
  EXPECT_TRUE(s.screen->banner().shown());
  s.push(change::SyncIssuesChanged{});
  EXPECT_FALSE(s.screen->banner().shown());
}

// The conversation's open requests and its subagents follow the same
// stream: requests of this agent arrive in the dock and leave when
// resolved; a message naming a subagent shows the count chip, whose tap
// opens the picker over the subagents.
TEST(ConversationScreen, ItsRequestsAndSubagentsFollowTheStoresChanges) {
  const auto request = [](std::string id, std::string agent, double at) {
    domain::PermissionRequest r;
    r.id = std::move(id);
    r.agentID = std::move(agent);
    r.title = "Run it";
    r.actions = {{"allow", "Allow once", domain::PermissionActionStyle::approve}};
    r.kind = domain::PermissionKind::tool;
    r.createdAt = support::Date{at};
    return r;
  };
  Screen s;
  s.stored.permissions = {request("t1", "a1", 1), request("x1", "a2", 2)};
  s.open([](ConversationScreenModel::Options& options) {
    options.owner.readSubagent = [](std::string, std::optional<std::string>) -> support::Task<domain::HistoryPage> {
      co_return domain::HistoryPage{};
    };
  });
  ConversationRequestsModel& requests = s.screen->requests();
  // The face the screen draws, as its flags say it, and whether the
  // conversation is the attention card's page.
  const auto drawn = [&] {
    std::string face = requests.dockShowsPermission() ? "permission" : "";
    if (requests.dockShowsQuestion()) face += "question";
    if (requests.dockShowsQueue()) face += "queue";
    if (requests.docked() == face.empty()) face += " (docked disagrees)";
    if (s.screen->attention().presentation().qualified.contains(domain::ConversationKey{"h1", "a1"})) {
      face += ", needs you";
    }
    return face;
  };
  EXPECT_EQ(requests.dockKind(), QStringLiteral("permission"));
  EXPECT_EQ(drawn(), "permission, needs you");
  EXPECT_EQ(s.screen->attention().current().value("agentID").toString(), QStringLiteral("a1"));
  EXPECT_FALSE(s.screen->attention().showsPagination()) << "one conversation, one page";
  ASSERT_EQ(requests.pending().size(), 1u);

  s.push(change::PermissionsAdded{{request("t2", "a1", 3), request("x2", "a2", 4)}});
  EXPECT_EQ(requests.pending().size(), 2u);
  EXPECT_EQ(requests.dockKind(), QStringLiteral("queue"));
  EXPECT_EQ(drawn(), "queue, needs you");
  s.push(change::PermissionsResolved{{"t2"}});
  EXPECT_EQ(requests.dockKind(), QStringLiteral("permission"));
  EXPECT_EQ(requests.dockRequestID(), QStringLiteral("t1"));
  s.push(change::PermissionsResolved{{"t1"}});
  EXPECT_EQ(requests.dockKind(), QString());
  EXPECT_EQ(drawn(), "") << "nothing docked: the conversation no longer needs the user";

  EXPECT_EQ(s.screen->subagentChip(), nullptr);
  ChatMessage dispatch = message("a7", MessageRole::agent, "t6", "a helper looks", 15);
  dispatch.parts.push_back(MessagePart::subagent(
      domain::SubagentRef{"sub-1", "Ada", std::nullopt, domain::SubagentRef::NameSource::nickname}));
  s.push(change::MessagesUpserted{{dispatch}, domain::MessageSource::live});
  ASSERT_NE(s.screen->subagentChip(), nullptr);
  EXPECT_EQ(s.screen->subagentChip()->count(), 1);
  s.screen->subagentChip()->tap();
  ASSERT_NE(s.screen->subagentPicker(), nullptr);
  EXPECT_EQ(s.screen->subagentPicker()->children().size(), 1);
  s.screen->closeSubagentPicker();
  EXPECT_EQ(s.screen->subagentPicker(), nullptr);
}

// The attention deck follows the owner's conversations with open requests,
// read again after a change that gives or takes a request (a read answered
// late for an earlier state is dropped); another's page opens its full
// screen through the owner, and a screen opened with the deck as it was
// left comes back to that page; its back control is the owner's.
TEST(ConversationScreen, ItsAttentionDeckPagesTheHostsOtherRequestsAndLeavesForTheirScreens) {
  std::vector<std::vector<AttentionPage>> answers = {{{{"h1", "a2"}, "Build", "Run tests", 1}}};
  int reads = 0;
  std::deque<support::ParkedTask> held;
  bool hold = false;
  std::optional<domain::ConversationKey> opened;
  std::optional<AttentionAway> away;
  const auto owner = [&](ConversationScreenModel::Options& options) {
    options.owner.attentionPages = [&]() -> support::Task<std::vector<AttentionPage>> {
      const std::vector<AttentionPage> answer = answers.at(std::min<std::size_t>(reads++, answers.size() - 1));
      if (hold) co_await support::parkTask([&](support::ParkedTask parked) { held.push_back(std::move(parked)); });
      co_return answer;
    };
    options.owner.openFull = [&](domain::ConversationKey key, AttentionAway left) {
      opened = std::move(key);
      away = std::move(left);
    };
  };
  Screen s;
  s.open(owner);
  AttentionDeckModel& deck = s.screen->attention();
  EXPECT_EQ(reads, 1) << "read at the opening";
  ASSERT_TRUE(deck.shown());
  EXPECT_EQ(deck.currentPage().value("agentID").toString(), "a2");
  EXPECT_FALSE(s.screen->canReturn());

  // A late answer for an earlier state loses to the later one.
  answers = {{{{"h1", "a2"}, "Build", "Run tests", 1}, {{"h1", "a3"}, "Docs", "Install", 1}}, {}};
  reads = 0;
  hold = true;
  s.push(change::PermissionsAdded{{}});
  s.push(change::PermissionsResolved{{"elsewhere"}});
  ASSERT_EQ(held.size(), 2u);
  hold = false;
  std::move(held.back()).resume();
  held.pop_back();
  s.settle();
  EXPECT_FALSE(deck.shown()) << "the later read: nothing needs the user";
  std::move(held.front()).resume();
  held.clear();
  s.settle();
  EXPECT_FALSE(deck.shown()) << "the earlier read came late and is dropped";

  answers = {{{{"h1", "a2"}, "Build", "Run tests", 1}, {{"h1", "a3"}, "Docs", "Install", 1}}};
  reads = 0;
  s.push(change::PermissionsAdded{{}});
  ASSERT_TRUE(deck.showNext());
  ASSERT_TRUE(deck.openCurrent());
  ASSERT_TRUE(opened && away);
  EXPECT_EQ(*opened, (domain::ConversationKey{"h1", "a3"}));

  bool returned = false;
  Screen back;
  back.open([&](ConversationScreenModel::Options& options) {
    owner(options);
    options.owner.returnFromFull = [&] { returned = true; };
    options.attentionReturn = away;
  });
  EXPECT_EQ(back.screen->attention().currentPage().value("agentID").toString(), "a3");
  EXPECT_TRUE(back.screen->attentionSettled());
  // Between its old neighbours, though the dock was fed before the pages
  // were read again.
  EXPECT_EQ(back.screen->attention().presentation().keys,
            (std::vector<domain::ConversationKey>{{"h1", "a2"}, {"h1", "a3"}}));
  EXPECT_TRUE(back.screen->canReturn());
  back.screen->returnFromFull();
  EXPECT_TRUE(returned);
}

// A long user segment the reader opened stays open when its row is made
// again (its delegate scrolled away and back): the screen's list keeps the
// memory of what the reader expanded.
TEST(ConversationScreen, AnOpenedUserSegmentStaysOpenWhenItsRowIsMadeAgain) {
  std::string text;
  for (int line = 1; line <= 45; ++line) text += "line " + std::to_string(line) + "\n";
  Screen s({message("u1", MessageRole::user, "t1", text, 1),
            message("a1", MessageRole::agent, "t1", "Read.", 2)});
  s.open();
  const testing::ReopenedSegment seen =
      testing::openThenMakeAgain(s.timeline(), s.timeline().indexOfTarget(QStringLiteral("u1")), [&] { s.settle(); });
  ASSERT_TRUE(seen.found);
  ASSERT_TRUE(seen.cutAtFirst);
  ASSERT_TRUE(seen.openedFirst);
  EXPECT_FALSE(seen.cutAgain);
}

// What covers the list's bottom growing (the composer taking more lines)
// pins the tail again while the reader follows; a reader who browses is
// left where they are.
TEST(ConversationScreen, AGrowingBottomInsetKeepsTheFollowedTailInView) {
  Screen s;
  s.open();
  std::vector<QString> pins;
  QObject::connect(&s.timeline(), &TimelineViewModel::scrollToTailRequested,
                   [&](const QString& target, bool) { pins.push_back(target); });
  s.atTail();
  pins.clear();
  s.timeline().reportBottomInsetChanged();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins.back(), QStringLiteral("a6"));

  s.browse();
  ASSERT_TRUE(s.timeline().browsing());
  s.timeline().reportBottomInsetChanged();
  EXPECT_EQ(pins.size(), 1u);
}

// A jump the owner asks for lands at once while nothing drags, and waits for
// the end of a drag in progress; rows that arrived below the browsing
// reader are counted for the jump button until it lands.
TEST(ConversationScreen, AJumpTheOwnerAsksForLandsUnlessTheReaderDrags) {
  const struct {
    const char* name;
    bool dragging;
  } cases[] = {{"at rest", false}, {"during a drag", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.open();
    s.atTail();
    s.browse();
    ASSERT_TRUE(s.timeline().showsJumpButton());
    int counted = 0;
    QObject::connect(&s.timeline(), &TimelineViewModel::newBelowCountChanged, [&] { ++counted; });
    for (int i = 7; i <= 8; ++i) {
      s.push(change::MessagesUpserted{{message("a" + std::to_string(i), MessageRole::agent, "t6", "more", i * 2 + 1)},
                                      domain::MessageSource::live});
    }
    EXPECT_EQ(s.timeline().newBelowCount(), 2);
    EXPECT_GE(counted, 2);

    if (c.dragging) s.timeline().reportUserScrolling(true);
    s.screen->requestJump();
    EXPECT_EQ(s.timeline().browsing(), c.dragging);
    if (c.dragging) {
      s.timeline().reportUserScrolling(false);
      EXPECT_FALSE(s.timeline().browsing());
    }
    EXPECT_FALSE(s.timeline().showsJumpButton());
    EXPECT_EQ(s.timeline().newBelowCount(), 0);
  }
}

// What the owner knows of its own reads reaches the screen: an older read
// that failed (its page empty, so no row changes) shows the banner from the
// owner's local issue, with its retry; the latest window the owner read
// again before a jump takes the shown one's place.
TEST(ConversationScreen, TheOwnersReadsReachTheBannerAndTheList) {
  Screen s;
  bool failed = false;
  s.open([&failed](ConversationScreenModel::Options& options) {
    options.owner.olderPage = [&failed]() -> support::Task<std::vector<ChatMessage>> {
      failed = true;
      co_return std::vector<ChatMessage>{};
    };
    options.owner.didFailLoadingOlder = [&failed] { return failed; };
    options.owner.localIssue = [&failed] {
      return failed ? std::optional(domain::TranscriptSyncError::staleRead) : std::nullopt;
    };
  });
  EXPECT_FALSE(s.screen->banner().shown());
  TimelineViewModel& timeline = s.timeline();
  support::spawn(s.views.tasks().main, timeline.older().pages()->retryOlderPage(timeline.older().loadOlder()));
  s.settle();
  EXPECT_TRUE(failed);
  EXPECT_TRUE(s.screen->banner().shown());
  EXPECT_TRUE(s.screen->banner().offersRetry());

  failed = false;
  domain::TolmSnapshot latest;
  latest.messages = turns(5, 8);
  s.screen->presentLatestWindow(latest);
  s.settle();
  EXPECT_EQ(s.ids().front(), "u5");
  EXPECT_EQ(s.ids().back(), "a8");
  EXPECT_FALSE(s.screen->banner().shown());
}


// An older page that names a subagent brings it to the count chip; one
// that names none leaves the chip as it stands.
TEST(ConversationScreen, AnOlderPageNamingASubagentCountsItInTheChip) {
  Screen s(turns(3, 6));
  std::deque<std::vector<ChatMessage>> pages;
  ChatMessage dispatch = message("a2", MessageRole::agent, "t2", "a helper looks", 5);
  dispatch.parts.push_back(MessagePart::subagent(
      domain::SubagentRef{"sub-1", "Ada", std::nullopt, domain::SubagentRef::NameSource::nickname}));
  pages.push_back({message("u2", MessageRole::user, "t2", "question 2", 4), dispatch});
  pages.push_back(turns(1, 1));
  s.open([&pages](ConversationScreenModel::Options& options) {
    options.owner.olderPage = [&pages]() -> support::Task<std::vector<ChatMessage>> {
      std::vector<ChatMessage> page;
      if (!pages.empty()) {
        page = std::move(pages.front());
        pages.pop_front();
      }
      co_return page;
    };
  });
  EXPECT_EQ(s.screen->subagentChip(), nullptr);
  TimelineViewModel& timeline = s.timeline();
  support::spawn(s.views.tasks().main, timeline.older().pages()->retryOlderPage(timeline.older().loadOlder()));
  s.views.advance(std::chrono::milliseconds(460));  // the loading row's least time
  s.settle();
  EXPECT_EQ(s.ids().front(), "u2");
  ASSERT_NE(s.screen->subagentChip(), nullptr);
  EXPECT_EQ(s.screen->subagentChip()->count(), 1);
  support::spawn(s.views.tasks().main, timeline.older().pages()->retryOlderPage(timeline.older().loadOlder()));
  s.views.advance(std::chrono::milliseconds(460));
  s.settle();
  EXPECT_EQ(s.ids().front(), "u1");
  ASSERT_NE(s.screen->subagentChip(), nullptr);
  EXPECT_EQ(s.screen->subagentChip()->count(), 1);
}

// At open the stored reading position comes back once the stored window is
// in: a position in the history anchors its message at the top, the list
// shown at once and browsing; the tail lands on the tail; none leaves the
// list to open at its tail. Until the restoration ends the screen restores.
TEST(ConversationScreen, TheStoredReadingPositionComesBackAtOpen) {
  enum class Stored { history, tail, none };
  const struct {
    const char* name;
    Stored stored;
  } cases[] = {{"a message of the history", Stored::history}, {"the tail", Stored::tail}, {"nothing", Stored::none}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.holdWindow = true;
    if (c.stored != Stored::none) {
      session::ThreadReadingState state;
      state.key = domain::ConversationKey{"h1", "a1"};
      state.revision = 3;
      if (c.stored == Stored::history) {
        state.mode = session::ThreadReadingMode::history;
        state.messageID = "a3";
        state.offset = 12;
      }
      s.reading = state;
    }
    s.open();
    EXPECT_TRUE(s.screen->restoring());
    EXPECT_FALSE(s.timeline().tailShown());
    std::vector<QString> tops;
    std::vector<QString> pins;
    QObject::connect(&s.timeline(), &TimelineViewModel::scrollToTopRequested,
                     [&](const QString& target) { tops.push_back(target); });
    QObject::connect(&s.timeline(), &TimelineViewModel::scrollToTailRequested,
                     [&](const QString& target, bool) { pins.push_back(target); });
    s.releaseWindow();
    EXPECT_FALSE(s.screen->restoring());
    EXPECT_EQ(s.timeline().rowCount(), 12);
    switch (c.stored) {
      case Stored::history:
        EXPECT_TRUE(s.timeline().tailShown());
        EXPECT_TRUE(s.timeline().browsing());
        EXPECT_EQ(tops, std::vector<QString>{QStringLiteral("a3")});
        ASSERT_TRUE(s.screen->context().pendingAnchor());
        EXPECT_EQ(*s.screen->context().pendingAnchor(), (timeline::ReadingAnchor{"a3", 12}));
        break;
      case Stored::tail:
        EXPECT_TRUE(s.timeline().tailShown());
        EXPECT_FALSE(s.timeline().browsing());
        ASSERT_FALSE(pins.empty());
        EXPECT_EQ(pins.back(), QStringLiteral("a6"));
        break;
      case Stored::none:
        EXPECT_FALSE(s.timeline().tailShown());
        EXPECT_TRUE(tops.empty());
        break;
    }
  }
}

// Each layout pass of the list at rest records the agent messages read past
// what was recorded: the furthest one per position scope, each once; a pass
// without readable prose records nothing.
TEST(ConversationScreen, TheMessagesReadAreRecordedAsTheReaderGoes) {
  Screen s;
  s.open();
  s.atTail();
  // Rows 100 points tall: u4 to a6 stand in the 600-point viewport.
  s.layOut(-600);
  EXPECT_EQ(s.reads, (std::vector<std::vector<std::string>>{{"a6"}}));
  s.layOut(-600);
  EXPECT_EQ(s.reads.size(), 1u);

  s.push(change::MessagesUpserted{{message("a7", MessageRole::agent, "t6", "one more", 15)}, domain::MessageSource::live});
  s.layOut(-700, 100, false);
  EXPECT_EQ(s.reads.size(), 1u);
  s.layOut(-700);
  EXPECT_EQ(s.reads.back(), std::vector<std::string>{"a7"});
  // Read again further up: nothing new.
  s.layOut(0);
  EXPECT_EQ(s.reads.size(), 2u);
}

// A drag too short to browse that stops short of the tail leaves the list
// reading there, not following: that place is saved, not the tail.
TEST(ConversationScreen, AReaderLetGoShortOfTheTailIsSavedWhereTheyStopped) {
  Screen s;
  s.open();
  s.atTail();
  s.layOut(-700);
  s.timeline().reportUserScrolling(true);
  s.timeline().reportContentBottom(700, 600);  // 100 points up: not browsing
  s.timeline().reportUserScrolling(false);
  ASSERT_FALSE(s.screen->timeline().browsing());
  s.layOut(-650);
  s.screen->readingSettled();
  s.settle();
  ASSERT_EQ(s.saved.size(), 1u);
  EXPECT_EQ(s.saved[0].mode, session::ThreadReadingMode::history);
  EXPECT_EQ(s.saved[0].messageID, std::optional<std::string>(s.ids()[7]));
  EXPECT_DOUBLE_EQ(s.saved[0].offset, -50);
}

// Where the reader stops browsing is saved: the highest message whose top
// shows and how far below the viewport's top it starts; back at the tail,
// the tail, when the screen goes.
// The same place twice is saved once; each save is newer than the one the
// screen opened on.
TEST(ConversationScreen, TheReadingPositionIsSavedWhereTheReaderStops) {
  Screen s;
  session::ThreadReadingState stored;
  stored.key = domain::ConversationKey{"h1", "a1"};
  stored.revision = 4;
  s.reading = stored;
  s.open();
  s.atTail();
  s.browse();
  // u2's row starts 50 points above the viewport's top, a2's 50 below it.
  s.layOut(-250);
  s.screen->readingSettled();
  s.settle();
  ASSERT_EQ(s.saved.size(), 1u);
  EXPECT_EQ(s.saved[0].mode, session::ThreadReadingMode::history);
  EXPECT_EQ(s.saved[0].messageID, std::optional<std::string>("a2"));
  EXPECT_DOUBLE_EQ(s.saved[0].offset, -50);
  EXPECT_EQ(s.saved[0].position, (std::optional<domain::TranscriptCoordinate>(domain::TranscriptCoordinate{"s", 5})));
  EXPECT_EQ(s.saved[0].revision, 5);
  s.screen->readingSettled();
  s.settle();
  EXPECT_EQ(s.saved.size(), 1u);

  s.screen->requestJump();
  s.screen->disappeared();
  s.settle();
  ASSERT_EQ(s.saved.size(), 2u);
  EXPECT_EQ(s.saved[1].mode, session::ThreadReadingMode::followTail);
  EXPECT_EQ(s.saved[1].messageID, std::nullopt);
  EXPECT_EQ(s.saved[1].revision, 6);
}

// A reader in the last reply, its top far above the viewport and its end in
// view, is kept from its end (its top's distance runs through prose only
// estimated); a reply still streaming grows at its end, and is kept from its
// top.
TEST(ConversationScreen, TheLastReplyReadNearItsEndIsKeptFromItsEndOnceItIsDone) {
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "done");
    Screen s;
    s.open();
    if (streaming) {
      ChatMessage growing = message("a6", MessageRole::agent, "t6", "answer 6 and more", 13);
      growing.state = domain::MessageState::streaming;
      s.push(change::MessagesUpserted{{growing}, domain::MessageSource::live});
    }
    s.atTail();
    s.browse();
    // Only the last row meets the viewport: 900 points above its top, its
    // bottom 500 points down.
    s.timeline().reportRowFrames(
        QVariantList{QVariantMap{{"id", "a6"}, {"x", 0.0}, {"y", -900.0}, {"width", 400.0}, {"height", 1400.0}}}, 400,
        600);
    s.screen->readingSettled();
    s.settle();
    ASSERT_EQ(s.saved.size(), 1u);
    EXPECT_EQ(s.saved[0].mode, session::ThreadReadingMode::history);
    EXPECT_EQ(s.saved[0].messageID, std::optional<std::string>("a6"));
    if (streaming) {
      EXPECT_EQ(s.saved[0].edge, std::nullopt);
      EXPECT_DOUBLE_EQ(s.saved[0].offset, 900);
    } else {
      EXPECT_EQ(s.saved[0].edge, std::optional(session::ThreadReadingEdge::bottom));
      EXPECT_DOUBLE_EQ(s.saved[0].offset, -500);
    }
  }
}

// A permission of the conversation's agent, docked as the screen opens.
domain::PermissionRequest runIt() {
  domain::PermissionRequest request;
  request.id = "t1";
  request.agentID = "a1";
  request.title = "Run it";
  request.actions = {{"allow", "Allow once", domain::PermissionActionStyle::approve}};
  request.kind = domain::PermissionKind::tool;
  request.createdAt = support::Date{1};
  return request;
}

// In a short window the dock's plan rests the composer beside a docked
// request and the composer gives up the focus its entry gave it; when the
// plan holds it beside the card again, it takes that focus back: a plan made
// from a first measure of the card's pieces (as they lay out, taller than
// they end) would else leave the composer in the card without its focus,
// as a window grown under the card would. A focus another control took
// meanwhile (a docked card's the user tabbed into) stays there. The entry
// focus itself waits for the dock's first plan.
TEST(ConversationScreen, TheComposerTakesBackTheFocusItGaveUpOnceTheDocksPlanHoldsItAgain) {
  const domain::PermissionRequest request = runIt();
  const struct {
    const char* name;
    double screen;
    double rest;         // the body at rest as the dock measured it again
    bool takenMeanwhile;  // another control took the focus once it was given up
  } cases[] = {{"the card's pieces measured anew", 300, 100, false},
               {"the window grown", 520, 274, false},
               {"the window grown, a card's control focused meanwhile", 520, 274, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.stored.permissions = {request};
    s.open([](ConversationScreenModel::Options& options) { options.composer.focusOnEntry = true; });
    ASSERT_TRUE(s.screen->requests().dockShowsPermission());
    ComposerViewModel& composer = s.screen->composer();
    AttentionDeckModel& deck = s.screen->attention();
    const auto measure = [&](double screen, double rest) {
      const bool focused = composer.focused();
      deck.measuredDock({{"width", 560},
                         {"screenHeight", screen},
                         {"room", screen - 60},
                         {"capsule", 26},
                         {"margin", 12},
                         {"header", 32},
                         {"composer", focused ? 112.0 : 82.0},
                         {"composerFocused", focused},
                         {"natural", rest + 25},
                         {"whole", rest + 25},
                         {"rest", rest},
                         {"compactRest", rest - 44},
                         {"bodyLine", 17}});
      s.views.advance(std::chrono::milliseconds(100));  // past the entry focus's pause
      s.settle();
    };
    int toCard = 0;
    QObject::connect(s.screen.get(), &ConversationScreenModel::entryFocusToCard, [&] { ++toCard; });
    composer.cardShown();
    s.views.advance(std::chrono::milliseconds(100));
    s.settle();
    EXPECT_FALSE(composer.focused()) << "the entry focus before the dock's plan";
    measure(520, 274);
    ASSERT_FALSE(deck.composerRests());
    ASSERT_TRUE(composer.focused()) << "the entry focus";
    EXPECT_EQ(toCard, 0);
    measure(300, 274);
    ASSERT_TRUE(deck.composerRests());
    EXPECT_FALSE(composer.focused()) << "given up for the request at rest";
    EXPECT_EQ(toCard, 1) << "what the entry focus gave goes on to the card";
    if (c.takenMeanwhile) s.screen->focusTaken();
    measure(c.screen, c.rest);
    ASSERT_FALSE(deck.composerRests());
    EXPECT_EQ(composer.focused(), !c.takenMeanwhile) << "taken back beside the card";
    // Rested again, it gives the focus up again, and takes it back once the card goes.
    measure(300, 274);
    EXPECT_FALSE(composer.focused());
    s.push(change::PermissionsResolved{{"t1"}});
    s.views.advance(std::chrono::milliseconds(100));
    s.settle();
    EXPECT_FALSE(deck.shown());
    EXPECT_EQ(composer.focused(), !c.takenMeanwhile) << "taken back once the card went";
  }
}

// Opening on a request in a window too short to hold the focused composer
// beside it: the composer never shows focused, not even for the frames
// before the stored window is read or the dock's first plan is made (a plan
// made before the body told its rest is none); the entry focus stays on its
// way meanwhile, so that keys typed are held for it, and once the plan
// rests the composer the card holds it for the composer, which takes it
// once the card goes. Opening on no request, it comes once the window is
// read.
TEST(ConversationScreen, TheEntryFocusWaitsForTheStoredWindowAndTheDocksFirstPlan) {
  for (const bool docked : {true, false}) {
    SCOPED_TRACE(docked ? "a request docked" : "none");
    Screen s;
    if (docked) s.stored.permissions = {runIt()};
    s.holdWindow = true;
    s.open([](ConversationScreenModel::Options& options) { options.composer.focusOnEntry = true; });
    ComposerViewModel& composer = s.screen->composer();
    AttentionDeckModel& deck = s.screen->attention();
    bool everFocused = false;
    QObject::connect(&composer, &ComposerViewModel::changed, [&] { everFocused = everFocused || composer.focused(); });
    int toCard = 0;
    QObject::connect(s.screen.get(), &ConversationScreenModel::entryFocusToCard, [&] { ++toCard; });
    composer.cardShown();
    const auto measure = [&](double rest) {
      deck.measuredDock({{"width", 560},
                         {"screenHeight", 300},
                         {"room", 240},
                         {"capsule", 26},
                         {"margin", 12},
                         {"header", 32},
                         {"composer", 82},
                         {"composerFocused", false},
                         {"natural", rest + 25},
                         {"whole", rest + 25},
                         {"rest", rest},
                         {"compactRest", std::max(rest - 44, 0.0)},
                         {"bodyLine", 17}});
      s.views.advance(std::chrono::milliseconds(100));
      s.settle();
    };
    s.views.advance(std::chrono::milliseconds(100));
    s.settle();
    EXPECT_FALSE(everFocused) << "before the stored window";
    EXPECT_TRUE(composer.entryFocusPending());
    s.releaseWindow();
    s.views.advance(std::chrono::milliseconds(100));
    s.settle();
    if (!docked) {
      EXPECT_TRUE(composer.focused()) << "the entry focus once the window is read";
      EXPECT_EQ(toCard, 0);
      continue;
    }
    ASSERT_TRUE(deck.shown());
    measure(0);  // the card's pieces before its body laid out
    EXPECT_FALSE(everFocused) << "before the dock's first plan";
    EXPECT_TRUE(composer.entryFocusPending());
    EXPECT_EQ(toCard, 0);
    measure(274);
    EXPECT_TRUE(deck.composerRests());
    EXPECT_FALSE(everFocused);
    EXPECT_FALSE(composer.entryFocusPending()) << "the composer rests";
    EXPECT_EQ(toCard, 1) << "the card takes the entry focus the composer holds back";
    s.push(change::PermissionsResolved{{"t1"}});
    s.views.advance(std::chrono::milliseconds(100));
    s.settle();
    EXPECT_FALSE(deck.shown());
    EXPECT_TRUE(composer.focused()) << "the composer takes it once the card goes";
  }
}

// Dictation never outlives its card: it ends when the screen goes (the
// composer's view model with it) and when the application is hidden, not
// when it is merely inactive.
TEST(ConversationScreen, DictationEndsWithItsCardAndWhenTheApplicationIsHidden) {
  enum class Then { screenGoes, hidden, inactive };
  const struct {
    const char* name;
    Then then;
    bool cancels;
  } cases[] = {{"the screen goes", Then::screenGoes, true},
               {"the application is hidden", Then::hidden, true},
               {"the application is inactive", Then::inactive, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    std::vector<std::string> steps;
    s.open([&steps](ConversationScreenModel::Options& options) {
      options.composer.dictationAdmitted = true;
      ComposerDictation dictation;
      dictation.start = [&steps]() -> support::Task<void> {
        steps.push_back("start");
        co_return;
      };
      dictation.finish = [&steps](std::string draft) -> support::Task<std::string> {
        steps.push_back("finish");
        co_return draft;
      };
      dictation.cancel = [&steps]() -> support::Task<void> {
        steps.push_back("cancel");
        co_return;
      };
      dictation.levels = [] { return std::optional<support::AsyncStream<float>>(); };
      options.composer.dictation = dictation;
    });
    ASSERT_TRUE(s.screen->composer().sending().micEnabled());
    s.screen->composer().sending().startDictation();
    s.settle();
    ASSERT_EQ(s.screen->composer().sending().dictationState(), QStringLiteral("recording"));
    switch (c.then) {
      case Then::screenGoes:
        s.screen.reset();
        break;
      case Then::hidden:
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
        break;
      case Then::inactive:
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        break;
    }
    s.settle();
    EXPECT_EQ(steps, c.cancels ? (std::vector<std::string>{"start", "cancel"}) : std::vector<std::string>{"start"});
    if (s.screen) {
      EXPECT_EQ(s.screen->composer().sending().dictationState(), c.cancels ? QStringLiteral("idle") : QStringLiteral("recording"));
    }
  }
}

// The queue's drawer may rise into the room above the foot less the third
// of it the timeline keeps, or further as far as its first row needs to
// show whole, never past the room (the list's top); the timeline keeps the
// rest. Question records above it keep their first record whole, from the
// timeline's share and then the drawer's, as far as the drawer's first row
// allows, and that record's controls (68 of its 156) whatever the drawer
// needs. A measure that is no length counts as none.
TEST(ConversationScreen, TheQueueDrawersRoomLeavesTheTimelineAThirdButARowAndTheRecordsTheirControls) {
  const struct {
    const char* name;
    double aboveFoot, leastRise, recordsLeast, recordsWhole, room, kept;
  } cases[] = {
      {"two thirds", 600, 81, 0, 0, 400, 200},
      {"a row over two thirds: as far as it needs", 100, 81, 0, 0, 81, 19},
      {"a row over the room: the room, the row scrolls", 50, 81, 0, 0, 50, 0},
      {"no room", 0, 81, 0, 0, 0, 0},
      {"a room that is no length", std::nan(""), 81, 0, 0, 0, 0},
      {"a row that is no length", 600, std::nan(""), 0, 0, 400, 200},
      {"a negative row", 600, -20, 0, 0, 400, 200},
      {"a record whole from the timeline's third", 600, 81, 68, 156, 400, 44},
      {"a record whole from the drawer's share", 424, 81, 68, 156, 268, 0},
      {"the drawer's row before a record whole", 200, 81, 68, 156, 81, 0},
      {"a record's controls before the drawer's row", 124, 81, 68, 156, 56, 0},
      {"a record's controls over the room", 50, 81, 68, 156, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ScreenRoomRules::queueDrawerRoom(c.aboveFoot, c.leastRise, c.recordsLeast, c.recordsWhole),
                c.room, 1e-9);
    EXPECT_NEAR(ScreenRoomRules::timelineRoomUnderDrawer(c.aboveFoot, c.leastRise, c.recordsLeast, c.recordsWhole),
                c.kept, 1e-9);
  }
}

// The dock keeps room above the card for the typing row (32 with its
// gap) and, beside the risen drawer (239), for the drawer and the first
// record whole (146), else for that record's controls (84). The records
// take what they need between the list's top (60) and what stands under
// them, under the timeline's room and its typing row, which yield to the
// first record's controls.
TEST(ConversationScreen, TheDockKeepsRoomAboveTheCardForTheTypingRowTheRecordsAndTheDrawer) {
  const double nan = std::nan("");
  const struct {
    const char* name;
    double typing, least, whole, rise, above;
  } kept[] = {
      {"a record's controls", 0, 84, 146, 0, 84},
      {"and the typing row", 32, 84, 146, 0, 116},
      {"beside the drawer, the record whole", 32, 84, 146, 239, 417},
      {"no records", 32, 0, 0, 239, 271},
      {"nothing", 0, 0, 0, 0, 0},
      {"measures that are no length", nan, -4, nan, nan, 0},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(ScreenRoomRules::roomAboveDock(c.typing, c.least, c.whole, c.rise), c.above);
  }
  const struct {
    const char* name;
    double floor, height, timeline, typing, least, top;
  } records[] = {
      {"all they need, under the typing row", 400, 146, 0, 32, 84, 400 - 146},
      {"the typing row over them", 238, 146, 0, 32, 84, 92},
      {"the timeline's room over them", 238, 146, 60, 32, 84, 120},
      {"their controls before the typing row", 160, 146, 0, 32, 84, 160 - 84},
      {"no room: the list's top", 50, 146, 0, 32, 84, 50},
      {"no records: none", 400, 0, 0, 32, 0, 400},
      {"a floor that is no length", nan, 146, 0, 32, 84, 60},
  };
  for (const auto& c : records) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ScreenRoomRules::recordsTop(60, c.floor, c.height, c.timeline, c.typing, c.least), c.top,
                1e-9);
  }
}

}  // namespace conversation_screen_test
}  // namespace varn::ui::conversation
