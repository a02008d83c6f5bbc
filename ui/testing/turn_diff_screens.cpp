// The timeline's turn diffs over a host whose reads answer as a script says:
// three turns made from the fixture conversation "changes" (its prompt, then
// a reply that applied a patch), each patch read from the host when its turn
// is on screen.
//
//   timeline-turn-diffs          the lowest turn's read answers the fixture's
//                                patch (its changes card shows); the read of
//                                the turn above fails once (its retry line
//                                shows) and answers the patch when retried
//   timeline-turn-diffs-loading  every read waits: neither card nor retry
//
// Actions of these screens:
//   retryHost  {"messageId"}: the retry button of that row's retry line;
//              "target_not_found" when the row shows none
#include <QObject>
#include <QQuickWindow>

#include <algorithm>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "diff/turn_diff_loader.h"
#include "domain/tolm_snapshot.h"
#include "support/parked_task.h"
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

using conversation::TimelineViewModel;
using observability::SemanticActionKind;
using observability::SemanticActionRequest;
using observability::SemanticActionResult;
using observability::SemanticFailureCode;

constexpr int kTurns = 3;

std::string patchCallID(int turn) { return "turn-diffs-patch-" + std::to_string(turn); }

// The fixture's prompt and reply, as `kTurns` turns whose replies each ran
// one "apply_patch" call before they answered.
std::vector<domain::ChatMessage> patchTurns(const FixtureConversation& fixture) {
  if (fixture.messages.size() < 2) throw std::invalid_argument("the fixture changes holds a prompt and a reply");
  const domain::ChatMessage& prompt = fixture.messages[0];
  const domain::ChatMessage& reply = fixture.messages[1];
  std::vector<domain::MessagePart> replyText;
  for (const domain::MessagePart& part : reply.parts) {
    if (part.asText()) replyText.push_back(part);
  }
  std::vector<domain::ChatMessage> messages;
  for (int turn = 1; turn <= kTurns; ++turn) {
    const std::string n = std::to_string(turn);
    domain::ChatMessage asked = prompt;
    asked.id = "turn-diffs-u" + n;
    asked.turnID = "turn-diffs-t" + n;
    asked.position = domain::TranscriptCoordinate{"turn-diffs", turn * 2};
    domain::ChatMessage answered = reply;
    answered.id = "turn-diffs-a" + n;
    answered.turnID = asked.turnID;
    answered.position = domain::TranscriptCoordinate{"turn-diffs", turn * 2 + 1};
    domain::ToolCallPart call(patchCallID(turn), "apply_patch", "", "", std::nullopt, domain::ToolCallState::done,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    answered.parts = {domain::MessagePart::toolCall(std::move(call))};
    answered.parts.insert(answered.parts.end(), replyText.begin(), replyText.end());
    messages.push_back(std::move(asked));
    messages.push_back(std::move(answered));
  }
  return messages;
}

// The host's side of the reads: the fixture's patch, a first failure for the
// turn above the lowest, or (`holds`) no answer at all while the screen is
// open.
struct ScriptedReads {
  std::string patch;
  bool holds = false;
  int reads = 0;
  int failures = 0;
  std::deque<support::ParkedTask> held;

  diff::TimelineTurnDiffSource::Read read() {
    return [this](std::vector<std::string> toolIDs) -> support::Task<std::optional<diff::TimelineTurnDiff>> {
      ++reads;
      if (holds) {
        co_await support::parkTask([this](support::ParkedTask parked) { held.push_back(std::move(parked)); });
      }
      if (!toolIDs.empty() && toolIDs.front() == patchCallID(kTurns - 1) && failures == 0) {
        ++failures;
        throw std::runtime_error("the host did not answer");
      }
      diff::TimelineTurnDiff diff;
      diff.patch = patch;
      co_return diff;
    };
  }
};

// The list model, its frames, the context and the view model of the open
// timeline; the view model goes first, as it observes the list model, and
// the held reads last, after the loader that awaits them.
struct OpenTurnDiffs : QObject {
  ScriptedReads script;
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::FrameGateway> frames;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<TimelineViewModel> view;
  ~OpenTurnDiffs() override {
    if (frames) frames->stop();
    view.reset();
  }

  bool rowShows(TimelineViewModel::Role role) const {
    for (int i = 0; i < view->rowCount(); ++i) {
      if (view->data(view->index(i), role).toBool()) return true;
    }
    return false;
  }

  // A card or retry line that just showed grows its row on the next frame,
  // and the list follows its tail on a frame after that: the screen is ready
  // to be drawn once the window drew twice running without an element
  // moving. Counted in drawn frames, never in time, so a loaded machine only
  // takes longer. Once still, it stays so.
  bool standsStill(ViewsHost& host) {
    if (stood) return true;
    QQuickWindow* window = host.window();
    if (!window) return true;
    if (!drawing) drawing = QObject::connect(window, &QQuickWindow::frameSwapped, this, [this] { ++drawnFrames; });
    window->update();  // a still window draws nothing; ask for a frame
    if (drawnFrames == drawnAtSample) return false;
    std::vector<ViewsElement> now = host.elements();
    const bool same = drawnAtSample >= 0 && now.size() == sampled.size() &&
                      std::equal(now.begin(), now.end(), sampled.begin(), [](const auto& a, const auto& b) {
                        return a.objectName == b.objectName && a.rect == b.rect && a.visible == b.visible;
                      });
    stillSamples = same ? stillSamples + 1 : 0;
    sampled = std::move(now);
    drawnAtSample = drawnFrames;
    stood = stillSamples >= 2;
    return stood;
  }
  std::vector<ViewsElement> sampled;
  int drawnFrames = 0;
  int drawnAtSample = -1;
  int stillSamples = 0;
  bool stood = false;
  QMetaObject::Connection drawing;
};

ViewsScreenModels turnDiffModels(ViewsHost& host, bool holds) {
  const FixtureConversation& fixture = host.conversation("changes");
  const conversation::ViewTasks tasks = host.tasks();
  const std::shared_ptr<support::Clock> clock = hostClock(tasks);
  auto open = std::make_unique<OpenTurnDiffs>();
  open->script.patch = fixture.turnPatch.value_or("");
  open->script.holds = holds;
  const domain::ConversationKey key{fixture.hostID, fixture.agentID};
  conversation::testing::FixtureTimeline opened =
      openHostTimeline(host, {.agentID = fixture.agentID, .messages = patchTurns(fixture), .presented = key});
  open->model = opened.model;
  open->context = opened.context;
  conversation::TimelineViewModel::Options view = std::move(opened.view);
  view.turnDiffSource = diff::TimelineTurnDiffSource(key, support::Uuid::random(), open->script.read());
  open->view = std::make_unique<TimelineViewModel>(std::move(view));
  open->view->startOpening();
  open->frames = timeline::FrameGateway::make(open->model, std::make_shared<conversation::QtFrameTimerSource>(), clock,
                                              tasks.main);
  open->frames->start();

  ViewsScreenModels models;
  models.conversation = fixture.name;
  models.exposeValue("timelineView", QVariant::fromValue(static_cast<QObject*>(open->view.get())));
  OpenTurnDiffs* raw = open.get();
  // Drawn once the reads the script answers have reached the rows and what
  // they showed has been laid out.
  models.settled = [raw, holds, &host] {
    if (conversation::anyAwaitingInitialAnchor({raw->view.get()})) return false;
    const bool reached = holds ? !raw->script.held.empty()
                               : raw->rowShows(TimelineViewModel::ShowsTurnChangesRole) &&
                                     raw->rowShows(TimelineViewModel::ShowsTurnDiffRetryRole);
    return reached && raw->standsStill(host);
  };
  models.onAction(SemanticActionKind::retryHost, [raw](const SemanticActionRequest& request) {
    const auto id = request.params.find("messageId");
    if (id == request.params.end() || id->second.empty()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "retryHost needs params.messageId");
    }
    const int row = raw->view->indexOfTarget(QString::fromStdString(id->second));
    if (row < 0 || !raw->view->data(raw->view->index(row), TimelineViewModel::ShowsTurnDiffRetryRole).toBool()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound,
                                           "no retry line under " + id->second);
    }
    raw->view->retryTurnDiff(row);  // the retry line's button
    return screenActionDone("reading");
  });
  models.keep(std::move(open));
  return models;
}

}  // namespace

void registerTurnDiffScreens(ViewsScreenRegistry& registry) {
  const char* content = "TimelineScreen.qml";
  registry.add(ViewsScreen{"timeline-turn-diffs",
                           "three patched turns of the fixture changes: the lowest one's changes read, the one above "
                           "failed once and offers a retry",
                           600, 800, content, [](ViewsHost& host) { return turnDiffModels(host, false); }});
  registry.add(ViewsScreen{"timeline-turn-diffs-loading",
                           "three patched turns of the fixture changes whose reads have not answered yet", 600, 800,
                           content, [](ViewsHost& host) { return turnDiffModels(host, true); }});
}

}  // namespace varn::ui::testing
