// The timeline with older pages to load: the newest hundred of the 200
// messages of the "timeline" fixture, opened at the tail under a banner that
// reports an incomplete synchronisation; the banner's retry, or the reader
// coming near the top, loads the older hundred as one page, after which the
// conversation's start is reached.
//
// Actions of the screen:
//   scrollThread  {"to": "up"}: one drag of a reader's finger toward the
//                 list's start; {"to": "top"}: such drags one after another
//                 until the list stands at its top; "target_not_found"
//                 without the list, "stale_state" while it still opens,
//                 "action_rejected" for any other destination
//   retryHost     {}: the banner's retry button (it loads the older page)
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <string>
#include <vector>

#include "domain/synchronization_issue.h"
#include "domain/tolm_snapshot.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/frame_gateway.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/timeline/timeline_sync_banner_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/older_page_trace.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/timeline_screen_options.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using observability::SemanticActionKind;
using observability::SemanticActionRequest;
using observability::SemanticActionResult;
using observability::SemanticFailureCode;

// How many of the fixture's messages the window holds at first.
constexpr std::size_t kNewest = 100;

// The list model, the frames that drive it, the context, the list's view
// model and its banner; the banner goes first (it reads the list), then the
// list (it observes the list model).
struct OpenOlderPages : QObject {
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::FrameGateway> frames;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<conversation::TimelineViewModel> view;
  std::unique_ptr<conversation::TimelineSyncBannerModel> banner;
  std::unique_ptr<OlderPageTrace> trace;  // how the reader's row stood as the page landed
  std::vector<domain::ChatMessage> all;
  bool pageGiven = false;
  quint64 inputTime = 1000;  // the synthesised input's clock, rising
  ~OpenOlderPages() override {
    if (frames) frames->stop();
    trace.reset();
    banner.reset();
    view.reset();
  }
};

ViewsScreenModels olderPageModels(ViewsHost& host) {
  const FixtureConversation& fixture = host.conversation("timeline");
  const conversation::ViewTasks tasks = host.tasks();
  const std::shared_ptr<support::Clock> clock = hostClock(tasks);
  auto open = std::make_unique<OpenOlderPages>();
  OpenOlderPages* raw = open.get();
  open->all = fixture.messages;
  const std::size_t first = open->all.size() > kNewest ? open->all.size() - kNewest : 0;
  conversation::testing::FixtureTimeline opened = openHostTimeline(
      host, {.agentID = fixture.agentID,
             .messages = std::vector(open->all.begin() + static_cast<std::ptrdiff_t>(first), open->all.end()),
             .presented = domain::ConversationKey{fixture.hostID, fixture.agentID}});
  open->model = opened.model;
  open->context = opened.context;

  conversation::TimelineViewModel::Options view = std::move(opened.view);
  // The owner's page: every message of the conversation, the start with it.
  view.loadOlder = [raw]() -> support::Task<std::function<void()>> {
    co_return [raw] {
      raw->pageGiven = true;
      domain::TolmSnapshot whole;
      whole.messages = raw->all;
      raw->model->apply(whole, false);
    };
  };
  view.canLoadOlder = [raw] { return !raw->pageGiven; };
  open->view = std::make_unique<conversation::TimelineViewModel>(std::move(view));
  open->view->startOpening();
  open->trace = std::make_unique<OlderPageTrace>(host, *open->view);

  conversation::TimelineSyncBannerModel::Options banner;
  banner.timeline = open->view.get();
  banner.agentID = fixture.agentID;
  banner.texts = conversation::timelineTexts();
  banner.tasks = tasks;
  open->banner = std::make_unique<conversation::TimelineSyncBannerModel>(std::move(banner));
  open->banner->setSyncIssues(
      {domain::SynchronizationIssue{fixture.agentID, std::nullopt, domain::TranscriptSyncError::staleRead}});

  open->frames = timeline::FrameGateway::make(open->model, std::make_shared<conversation::QtFrameTimerSource>(), clock,
                                              tasks.main);
  open->frames->start();

  ViewsScreenModels models;
  models.conversation = fixture.name;
  showHostTimeline(models, open->view.get());
  models.exposeValue("timelineBanner", QVariant::fromValue(static_cast<QObject*>(open->banner.get())));
  models.onAction(SemanticActionKind::scrollThread, [&host, raw](const SemanticActionRequest& request) {
    const auto to = request.params.find("to");
    if (to == request.params.end() || (to->second != "top" && to->second != "up")) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected,
                                           "scrollThread goes \"up\" or to the \"top\" here");
    }
    QQuickWindow* window = host.window();
    QQuickItem* list = window ? namedItem(window->contentItem(), QStringLiteral("conversation.timeline")) : nullptr;
    if (!list) return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound, "no timeline list to scroll");
    if (!list->isEnabled()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::staleState, "the list is still opening");
    }
    if (to->second == "up") {
      dragDown(*window, *list, raw->inputTime);
      return screenActionDone("dragged once");
    }
    // Each drag moves the list by what it laid out; rows made above as it
    // goes have heights it only estimated, so it is dragged until it says
    // it stands at its top.
    int drags = 0;
    while (!list->property("atYBeginning").toBool() && drags < kMostDrags) {
      dragDown(*window, *list, raw->inputTime);
      ++drags;
    }
    if (!list->property("atYBeginning").toBool()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "the list never reached its top");
    }
    return screenActionDone("at the top after " + std::to_string(drags) + " drags");
  });
  models.onAction(SemanticActionKind::retryHost, [raw](const SemanticActionRequest&) {
    if (!raw->banner->offersRetry()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound, "the banner offers no retry");
    }
    raw->banner->retry();  // the banner's retry button
    return screenActionDone("retrying");
  });
  models.keep(std::move(open));
  return models;
}

}  // namespace

void registerOlderPageScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{
      "timeline-older",
      "the newest hundred messages of the timeline fixture under a sync banner whose retry loads the older hundred",
      600, 800,
      "TimelineOlderScreen.qml",
      [](ViewsHost& host) { return olderPageModels(host); }});
}

}  // namespace varn::ui::testing
