// The screens of the timeline area: the timeline itself over the 200
// messages of the "timeline" fixture, opened at its tail; and the chrome the
// timeline draws over its rows (the bottom backdrop and the jump button) and
// the shared edit label, over the rows of a fixture conversation. The
// timeline also opens with its newest reply still streaming.
//
// Actions of the timeline screens:
//   sendMessage  {"text"}: the text as the user's message and a reply that a
//                scripted agent streams under it, a line per beat;
//                "action_rejected" without a text or while a reply arrives
// Motion: from a send on, a "timelineFollow" event per display frame with
// the reply's frame, "following" or "browsing", until the reply has ended
// and its frame stood still (the last event, settled).
#include <QPointer>
#include <QRectF>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "domain/tolm_snapshot.h"
#include "observability/automation/ui_motion_trace.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/frame_gateway.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/timeline_screen_options.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using observability::SemanticActionKind;
using observability::SemanticActionRequest;
using observability::SemanticActionResult;
using observability::SemanticFailureCode;

// The lines the scripted agent streams in answer to a sent message, one per
// beat of its timer: each makes the reply taller, so the list must follow.
constexpr int kStreamedLines = 8;
constexpr auto kStreamBeat = std::chrono::milliseconds(60);

// The list model, the frames that drive it, the context and the view model
// of one open timeline, and the agent that answers what is sent to it; the
// view model goes first, as it observes the list model.
struct OpenTimeline : QObject {
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::FrameGateway> frames;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<conversation::TimelineViewModel> view;
  // The streamed reply, while the agent writes it.
  QTimer agent;
  std::optional<domain::ChatMessage> reply;
  std::string replyID;
  // Samples the reply's frame for the motion trace. A frame stands still
  // only when the window drew in between and the model showed nothing new;
  // it has settled once it stood still twice running. Two samples can fall
  // between the reply's last line and the list laying it out (the rows are
  // refreshed after the model's change, the layout waits for the next
  // frame), and the frame would seem settled a few lines short.
  QTimer sampler;
  std::optional<QRectF> sampled;
  std::int64_t sampledVersion = -1;
  int drawnFrames = 0;
  int drawnAtSample = 0;
  int stillSamples = 0;
  QMetaObject::Connection drawing;
  int streamedLines = 0;
  int sent = 0;
  ~OpenTimeline() override {
    QObject::disconnect(drawing);
    agent.stop();
    sampler.stop();
    if (frames) frames->stop();
    view.reset();
  }

  // The user's message and the start of the agent's streamed answer.
  void send(const std::string& text, support::Date now) {
    ++sent;
    const std::string turn = "timeline-turn-" + std::to_string(sent);
    domain::ChatMessage prompt;
    prompt.id = "timeline-sent-" + std::to_string(sent);
    prompt.agentID = agentID;
    prompt.role = domain::MessageRole::user;
    prompt.turnID = turn;
    prompt.parts = {domain::MessagePart::text(text)};
    prompt.state = domain::MessageState::done;
    prompt.createdAt = now;
    model->upsert(prompt, false, true);
    domain::ChatMessage answer;
    answer.id = "timeline-reply-" + std::to_string(sent);
    answer.agentID = agentID;
    answer.role = domain::MessageRole::agent;
    answer.turnID = turn;
    answer.state = domain::MessageState::streaming;
    answer.createdAt = now;
    replyID = answer.id;
    reply = std::move(answer);
    streamedLines = 0;
    sampled.reset();
    sampledVersion = -1;
    stillSamples = 0;
    beat();
    agent.start();
    sampler.start();
  }
  // One more line of the reply; the last one ends it.
  void beat() {
    if (!reply) return;
    ++streamedLines;
    std::string content;
    for (int line = 1; line <= streamedLines; ++line) {
      if (line > 1) content += "\n\n";
      content += "Line " + std::to_string(line) + " of the streamed reply, long enough to wrap across the width of the timeline.";
    }
    reply->parts = {domain::MessagePart::text(content)};
    if (streamedLines >= kStreamedLines) reply->state = domain::MessageState::done;
    model->upsert(*reply, false, true);
    if (reply->state == domain::MessageState::done) {
      agent.stop();
      reply.reset();
    }
  }

  std::string agentID;
};

// `streaming`: the newest reply still arrives (drawn with its fade at the
// host's capture phase).
ViewsScreenModels timelineModels(ViewsHost& host, bool streaming) {
  const FixtureConversation& fixture = host.conversation("timeline");
  const conversation::ViewTasks tasks = host.tasks();
  const std::shared_ptr<support::Clock> clock = hostClock(tasks);
  auto open = std::make_unique<OpenTimeline>();
  open->agentID = fixture.agentID;
  std::vector<domain::ChatMessage> messages = fixture.messages;
  if (streaming && messages.size() >= 2) {
    // The turn began a little while ago, so its header counts working
    // seconds rather than the fixture's age.
    const support::Date started = clock->now().addingSeconds(-42);
    auto last = messages.end();
    (last - 2)->createdAt = started;
    (last - 1)->createdAt = started;
    (last - 1)->state = domain::MessageState::streaming;
  }
  conversation::testing::FixtureTimeline opened =
      openHostTimeline(host, {.agentID = fixture.agentID,
                              .messages = std::move(messages),
                              .presented = domain::ConversationKey{fixture.hostID, fixture.agentID}});
  open->model = opened.model;
  open->context = opened.context;
  open->view = std::make_unique<conversation::TimelineViewModel>(std::move(opened.view));
  open->view->startOpening();
  open->frames = timeline::FrameGateway::make(open->model, std::make_shared<conversation::QtFrameTimerSource>(), clock,
                                              tasks.main);
  open->frames->start();
  open->agent.setInterval(kStreamBeat);
  OpenTimeline* raw = open.get();
  QObject::connect(&open->agent, &QTimer::timeout, raw, [raw] { raw->beat(); });

  // The streamed reply's frame once per display frame from the send on,
  // until the reply has ended and its frame stood still for one frame.
  open->sampler.setInterval(std::chrono::milliseconds(16));
  QObject::connect(&open->sampler, &QTimer::timeout, raw, [&host, raw] {
    observability::UIMotionTraceEvent event;
    event.kind = "timelineFollow";
    event.sampleSource = "frame";
    const std::string role = "message-" + raw->replyID;
    event.role = role;
    std::optional<QRectF> rect;
    for (const ViewsElement& element : host.elements()) {
      if (element.objectName != role) continue;
      rect = element.rect;  // the row; the bubble or text inside it comes later
      break;
    }
    if (rect) event.frame = observability::UIObservationFrame{rect->x(), rect->y(), rect->width(), rect->height()};
    event.state = raw->view->browsing() ? std::string("browsing") : std::string("following");
    if (QQuickWindow* window = host.window()) {
      if (!raw->drawing) {
        raw->drawing = QObject::connect(window, &QQuickWindow::frameSwapped, raw, [raw] { ++raw->drawnFrames; });
      }
      // A still window draws nothing; ask for a frame so one can pass.
      if (!raw->reply) window->update();
    }
    const std::int64_t version = raw->model->frameVersion();
    const bool still = !raw->reply && rect && rect == raw->sampled && version == raw->sampledVersion &&
                       raw->drawnFrames > raw->drawnAtSample;
    raw->stillSamples = still ? raw->stillSamples + 1 : 0;
    const bool settled = raw->stillSamples >= 2;
    event.settled = settled;
    event.reduceMotion = host.environment().reduceMotion();
    std::map<std::string, double> properties{{"frameVersion", static_cast<double>(raw->model->frameVersion())}};
    if (const QQuickWindow* window = host.window()) properties.emplace("viewportHeight", window->height());
    event.properties = std::move(properties);
    host.recordMotion(std::move(event));
    raw->sampled = rect;
    raw->sampledVersion = version;
    raw->drawnAtSample = raw->drawnFrames;
    if (settled) raw->sampler.stop();
  });

  ViewsScreenModels models;
  models.conversation = fixture.name;
  showHostTimeline(models, open->view.get());
  const support::Clock* time = tasks.clock;
  models.onAction(SemanticActionKind::sendMessage, [raw, time](const SemanticActionRequest& request) {
    const auto text = request.params.find("text");
    if (text == request.params.end() || text->second.empty()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "sendMessage needs params.text");
    }
    if (raw->reply) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "a reply is still arriving");
    }
    raw->send(text->second, time->now());
    return screenActionDone("streaming");
  });
  models.keep(std::move(open));
  return models;
}

}  // namespace

void registerTimelineScreens(ViewsScreenRegistry& registry) {
  // At its tail, its bottom veiled.
  const ViewsScreenQml content{"TimelineScreen.qml", {{"bottomFade", true}}};
  registry.add(ViewsScreen{"timeline", "the timeline over the 200 messages of the timeline fixture, at its tail, its bottom veiled", 600,
                           800, content, [](ViewsHost& host) { return timelineModels(host, false); }});
  registry.add(ViewsScreen{"timeline-streaming",
                           "the timeline fixture at its tail while its newest reply still streams", 600, 800, content,
                           [](ViewsHost& host) { return timelineModels(host, true); }});
  registry.add(ViewsScreen{
      "timeline-chrome",
      "the timeline's bottom backdrop and jump button over the fixture conversation prose, and the edit label", 600, 700,
      "TimelineChromeScreen.qml"});
}

}  // namespace varn::ui::testing
