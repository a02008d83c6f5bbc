#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>

#include "domain/tolm_snapshot.h"
#include "timeline/conversation_presentation_context.h"
#include "ui/conversation/testing/fixture_timeline.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/timeline_test_support.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/timeline/timeline_sync_banner_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"

namespace varn::ui::conversation {
namespace timeline_sync_banner_test {

using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;
using domain::SynchronizationIssue;
using domain::TranscriptSyncError;
using Presentation = std::function<void()>;

using timeline_testing::turns;

// The timeline of turns 5 to 8 whose owner loads turns 1 to 4 as its older
// page when the test lets it answer.
struct Older {
  std::function<support::Task<Presentation>()> load;  // none: the test's gate
  std::function<bool()> didFail;
  bool offered = true;
};

struct Banner {
  explicit Banner(TimelineSyncBannerModel::Owner owner = {}, Older offer = {}) {
    testing::FixtureTimeline opened = testing::openFixtureTimeline(
        {.clock = views.clock, .messages = turns(5, 8), .presented = domain::ConversationKey{"h1", "a1"}, .texts = texts});
    model = opened.model;
    context = opened.context;
    TimelineViewModel::Options vm = std::move(opened.view);
    vm.tasks = tasks();
    if (offer.offered) {
      vm.loadOlder = offer.load ? offer.load : [this]() -> support::Task<Presentation> { return older.answer(); };
    }
    vm.didFailLoadingOlder = offer.didFail;
    rows = std::make_unique<TimelineViewModel>(std::move(vm));
    TimelineSyncBannerModel::Options banner;
    banner.timeline = rows.get();
    banner.agentID = "a1";
    banner.texts = texts;
    banner.tasks = tasks();
    banner.owner = std::move(owner);
    model_ = std::make_unique<TimelineSyncBannerModel>(std::move(banner));
  }
  ViewTasks tasks() { return views.tasks(); }
  ~Banner() {
    model_.reset();
    rows.reset();
  }
  void show(std::vector<ChatMessage> messages) {
    domain::TolmSnapshot snapshot;
    snapshot.messages = std::move(messages);
    model->apply(snapshot, false);
  }
  // The owner's older page: turns 1 to 4 above what is shown.
  Presentation olderPage() {
    return [this] { show(turns(1, 8)); };
  }
  void settle() {
    views.run();
    QCoreApplication::processEvents();
    views.run();
  }
  TimelineSyncBannerModel& banner() { return *model_; }

  conversation_testing::Views views;
  timeline::TextLookup texts = [](std::string_view key, const std::vector<timeline::TextArgument>&) {
    return std::string(key);
  };
  testing::AnswerGate<Presentation> older;
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<TimelineViewModel> rows;
  std::unique_ptr<TimelineSyncBannerModel> model_;
};

SynchronizationIssue issue(std::optional<std::string> agent, std::optional<std::string> object,
                           TranscriptSyncError code = TranscriptSyncError::staleRead) {
  return SynchronizationIssue{std::move(agent), std::move(object), code};
}

// Which issue shows, what it says and where it sits: above the row of the
// message it names when that row is shown, else above every row.
TEST(TimelineSyncBanner, ShowsTheFirstIssueOfItsAgentAboveTheRowItNames) {
  struct Case {
    const char* name;
    std::vector<SynchronizationIssue> issues;
    std::optional<TranscriptSyncError> local;
    bool shown;
    const char* text;
    const char* inlineID;
  } cases[] = {
      {"nothing reported", {}, std::nullopt, false, "", ""},
      {"another agent's issue", {issue("a2", std::nullopt)}, std::nullopt, false, "", ""},
      {"a host-wide issue", {issue(std::nullopt, std::nullopt)}, std::nullopt, true, "timeline.sync.incomplete", ""},
      {"about a row on screen", {issue("a1", "a6")}, std::nullopt, true, "timeline.sync.incomplete", "a6"},
      {"about a message not shown", {issue("a1", "a2")}, std::nullopt, true, "timeline.sync.incomplete", ""},
      {"the first of two", {issue("a2", "u5"), issue("a1", "u7"), issue("a1", "u8")}, std::nullopt, true,
       "timeline.sync.incomplete", "u7"},
      {"reported before local", {issue("a1", "a8", TranscriptSyncError::cancelled)},
       TranscriptSyncError::persistenceFailed, true, "timeline.sync.incomplete", "a8"},
      {"a local issue alone", {}, TranscriptSyncError::persistenceFailed, true, "timeline.sync.unsaved", ""},
      {"unsaved", {issue("a1", std::nullopt, TranscriptSyncError::persistenceFailed)}, std::nullopt, true,
       "timeline.sync.unsaved", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimelineSyncBannerModel::Owner owner;
    const std::optional<TranscriptSyncError> local = c.local;
    owner.localIssue = [local] { return local; };
    Banner b(std::move(owner));
    b.banner().setSyncIssues(c.issues);
    EXPECT_EQ(b.banner().shown(), c.shown);
    EXPECT_EQ(b.banner().text(), QString::fromUtf8(c.text));
    EXPECT_EQ(b.banner().inlineMessageID(), QString::fromUtf8(c.inlineID));
    EXPECT_EQ(b.banner().offersRetry(), c.shown);
  }
  // An issue about a message that an older page brings moves above its row.
  Banner b;
  b.banner().setSyncIssues({issue("a1", "u2")});
  EXPECT_EQ(b.banner().inlineMessageID(), "");
  b.show(turns(1, 8));
  b.settle();
  EXPECT_EQ(b.banner().inlineMessageID(), "u2");
}

// The retry loads one older page however often it is tapped: the page
// shows loading at least 0.45 s, lands above the rows, and the banner stays
// until the owner stops reporting the issue.
TEST(TimelineSyncBanner, ARetryLoadsOneOlderPageAtATime) {
  Banner b;
  b.banner().setSyncIssues({issue("a1", std::nullopt)});
  EXPECT_TRUE(b.rows->showsOlderIndicator());
  EXPECT_FALSE(b.rows->showsOlderLoading());
  b.banner().retry();
  b.banner().retry();
  b.settle();
  b.banner().retry();
  b.settle();
  EXPECT_EQ(b.older.calls, 1);
  EXPECT_TRUE(b.banner().retrying());
  EXPECT_TRUE(b.rows->showsOlderLoading());
  EXPECT_EQ(b.rows->rowCount(), 8);

  b.older.release(b.olderPage());
  b.settle();
  EXPECT_TRUE(b.rows->showsOlderLoading());  // held for the minimum
  EXPECT_EQ(b.rows->rowCount(), 8);
  b.views.advance(std::chrono::milliseconds(460));
  b.settle();
  EXPECT_FALSE(b.rows->showsOlderLoading());
  EXPECT_FALSE(b.banner().retrying());
  EXPECT_EQ(b.rows->rowCount(), 16);
  EXPECT_EQ(b.rows->data(b.rows->index(0), TimelineViewModel::MessageIDRole).toString(), "u1");
  EXPECT_EQ(b.rows->older().pages()->lastResult(), timeline::TimelineOlderRefreshGate::Result::loaded);
  EXPECT_TRUE(b.banner().shown());

  // With the issue cleared the banner goes, and its retry with it.
  b.banner().setSyncIssues({});
  EXPECT_FALSE(b.banner().shown());
  EXPECT_FALSE(b.banner().offersRetry());
  b.banner().retry();  // no banner, no button: nothing
  b.settle();
  EXPECT_EQ(b.older.calls, 1);
}

// With both offered, a failed older page is retried first; otherwise the
// owner's synchronisation runs. Only an older loader: it is retried whatever
// the owner says of the last load.
TEST(TimelineSyncBanner, ARetryTakesTheFailedOlderPageFirst) {
  struct Case {
    bool sync;
    bool older;
    bool failed;
    int olderCalls;
    int syncCalls;
  } cases[] = {
      {true, true, true, 1, 0},
      {true, true, false, 0, 1},
      {false, true, false, 1, 0},
      {false, true, true, 1, 0},
      {true, false, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sync << c.older << c.failed);
    testing::AnswerGate<bool> sync;
    TimelineSyncBannerModel::Owner owner;
    if (c.sync) {
      owner.retrySync = [&sync]() -> support::Task<void> { co_await sync.answer(); };
    }
    const bool failed = c.failed;
    Older offer;
    offer.didFail = [failed] { return failed; };
    offer.offered = c.older;
    Banner b(std::move(owner), std::move(offer));
    b.banner().setSyncIssues({issue("a1", std::nullopt)});
    b.banner().retry();
    b.settle();
    EXPECT_EQ(b.older.calls, c.olderCalls);
    EXPECT_EQ(sync.calls, c.syncCalls);
    if (sync.calls > 0) sync.release(true);
    if (b.older.calls > 0) b.older.release(Presentation{});
    b.views.advance(std::chrono::milliseconds(460));
    b.settle();
    EXPECT_FALSE(b.banner().retrying());
  }
}

// An older page that fails leaves the rows and the banner as they were and
// takes the next retry; a banner that goes while its retry waits writes
// nothing afterwards.
TEST(TimelineSyncBanner, AFailedOrAbandonedRetryChangesNothing) {
  int loads = 0;
  Older offer;
  offer.load = [&loads]() -> support::Task<Presentation> {
    ++loads;
    throw std::runtime_error("the page did not come");
    co_return Presentation{};
  };
  Banner failing({}, std::move(offer));
  failing.banner().setSyncIssues({issue("a1", std::nullopt)});
  failing.banner().retry();
  failing.views.advance(std::chrono::milliseconds(460));
  failing.settle();
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(failing.banner().retrying());
  EXPECT_FALSE(failing.rows->showsOlderLoading());
  EXPECT_EQ(failing.rows->rowCount(), 8);
  EXPECT_TRUE(failing.banner().shown());
  failing.banner().retry();
  failing.views.advance(std::chrono::milliseconds(460));
  failing.settle();
  EXPECT_EQ(loads, 2);

  Banner abandoned;
  abandoned.banner().setSyncIssues({issue("a1", std::nullopt)});
  abandoned.banner().retry();
  abandoned.settle();
  ASSERT_EQ(abandoned.older.calls, 1);
  // The list leaves the screen, its banner first.
  abandoned.model_.reset();
  abandoned.rows.reset();
  abandoned.older.release(abandoned.olderPage());
  abandoned.views.advance(std::chrono::milliseconds(460));
  abandoned.settle();
  EXPECT_EQ(abandoned.model->messageIDs().size(), 8u);  // the page was dropped unpresented
}

}  // namespace timeline_sync_banner_test
}  // namespace varn::ui::conversation
