// The screens of the timeline area: the timeline itself over the 200
// messages of the "timeline" fixture, opened at its tail; and the chrome the
// timeline draws over its rows (the bottom backdrop and the jump button) and
// the shared edit label, over the rows of a fixture conversation. The
// timeline also opens with its newest reply still streaming.
#include <QPointer>

#include <memory>

#include "domain/tolm_snapshot.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/timeline/timeline_services.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

// The list model, the context and the view model of one open timeline; the
// view model goes first, as it observes the list model.
struct OpenTimeline : QObject {
  std::unique_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<conversation::TimelineViewModel> view;
  ~OpenTimeline() override { view.reset(); }
};

// `streaming`: the newest reply still arrives (drawn with its fade at the
// host's capture phase).
ViewsScreenModels timelineModels(ViewsHost& host, bool streaming) {
  const FixtureConversation& fixture = host.conversation("timeline");
  const conversation::ViewTasks tasks = host.tasks();
  // The host's clock outlives every screen it opens.
  const std::shared_ptr<support::Clock> clock(std::shared_ptr<void>{}, tasks.clock);
  auto open = std::make_unique<OpenTimeline>();
  timeline::TimelineListModel::Options options;
  options.agentID = fixture.agentID;
  options.clock = clock;
  options.texts = conversation::timelineTexts();
  open->model = std::make_unique<timeline::TimelineListModel>(std::move(options));
  domain::TolmSnapshot snapshot;
  snapshot.messages = fixture.messages;
  if (streaming && snapshot.messages.size() >= 2) {
    // The turn began a little while ago, so its header counts working
    // seconds rather than the fixture's age.
    const support::Date started = clock->now().addingSeconds(-42);
    auto last = snapshot.messages.end();
    (last - 2)->createdAt = started;
    (last - 1)->createdAt = started;
    (last - 1)->state = domain::MessageState::streaming;
  }
  open->model->apply(snapshot, false);
  open->context = timeline::ConversationPresentationContext::make(
      domain::ConversationKey{fixture.hostID, fixture.agentID}, clock);
  open->context->setActive(true);
  conversation::TimelineViewModel::Options view;
  view.model = open->model.get();
  view.context = open->context;
  view.clock = clock;
  view.texts = conversation::timelineTexts();
  view.reduceMotion = host.environment().reduceMotion();
  view.environment = &host.environment();
  view.tasks = tasks;
  open->view = std::make_unique<conversation::TimelineViewModel>(std::move(view));
  open->view->startOpening();
  ViewsScreenModels models;
  models.conversation = fixture.name;
  models.exposeValue("timelineView", QVariant::fromValue(static_cast<QObject*>(open->view.get())));
  const QPointer<conversation::TimelineViewModel> shown(open->view.get());
  models.settled = [shown] { return shown && shown->tailShown(); };
  models.keep(std::move(open));
  return models;
}

}  // namespace

void registerTimelineScreens(ViewsScreenRegistry& registry) {
  const auto content = [](ViewsHost&) -> QByteArray {
    return "TimelineList { anchors.fill: parent; timeline: timelineView }";
  };
  registry.add(ViewsScreen{"timeline", "the timeline over the 200 messages of the timeline fixture, at its tail", 600,
                           800, content, [](ViewsHost& host) { return timelineModels(host, false); }});
  registry.add(ViewsScreen{"timeline-streaming",
                           "the timeline fixture at its tail while its newest reply still streams", 600, 800, content,
                           [](ViewsHost& host) { return timelineModels(host, true); }});
  registry.add(ViewsScreen{
      "timeline-chrome",
      "the timeline's bottom backdrop and jump button over the fixture conversation prose, and the edit label", 600, 700,
      [](ViewsHost&) -> QByteArray {
        return R"(
Item {
    anchors.fill: parent
    Flickable {
        id: rows
        anchors.fill: parent
        contentHeight: column.height + 32
        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 16
            TolmEditLabel {
                title: "Rename this thread"
            }
            Repeater {
                model: viewsHost.textNodes("prose")
                Text {
                    width: column.width
                    text: modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.primaryText
                    font: Theme.fonts.body
                }
            }
        }
    }
    // A band of colour under the backdrop, so that its fade shows.
    Rectangle {
        objectName: "timeline-chrome.band"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 120
        color: "#3366cc"
    }
    TimelineBottomBackdrop {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 120
    }
    TimelineJumpButton {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        onAction: rows.contentY = rows.contentHeight - rows.height
    }
}
)";
      }});
}

}  // namespace varn::ui::testing
