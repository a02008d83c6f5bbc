// The timeline's rows of two finished turns, built here rather than read
// from a fixture, so that each kind of row shows:
//
//   timeline-rows  the first turn folded (its header a fold button, the rule
//                  right under it, the answer with its reply actions: copy,
//                  share of the prompt, time); the second open (its run of
//                  three reads folded into one group card, the rule after the
//                  process, the answer with its actions)
//
// Times are written in en_US in UTC, so the drawing is the same anywhere.
#include <QObject>
#include <QPointer>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/tolm_snapshot.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/frame_gateway.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/testing/fixture_message.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"
#include "ui/testing/timeline_screen_options.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

constexpr const char* kRowsAgent = "agent-rows";
constexpr double kRowsStart = 736214400;  // 2024-04-30 00:00 UTC

domain::ChatMessage rowsMessage(std::string id, domain::MessageRole role, std::string turn,
                                std::vector<domain::MessagePart> parts, std::int64_t position,
                                std::optional<domain::AgentMessagePhase> phase = std::nullopt) {
  domain::ChatMessage m =
      conversation::testing::fixtureMessage(std::move(id), role, std::move(turn), std::move(parts), position);
  m.agentID = kRowsAgent;
  m.agentPhase = phase;
  m.createdAt = support::Date{kRowsStart + 60.0 * static_cast<double>(position)};
  m.position = domain::TranscriptCoordinate{"rows", position};
  return m;
}

domain::MessagePart rowsRead(std::string callID, std::string path) {
  domain::ToolCallPart call(std::move(callID), "read", "", "", std::move(path), domain::ToolCallState::done,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  return domain::MessagePart::toolCall(std::move(call));
}

domain::ChatTurn rowsTurn(std::string id, double start, double end) {
  domain::ChatTurn turn;
  turn.id = std::move(id);
  turn.agentID = kRowsAgent;
  turn.status = domain::TurnStatus::completed;
  turn.startedAt = support::Date{kRowsStart + start};
  turn.endedAt = support::Date{kRowsStart + end};
  return turn;
}

domain::TolmSnapshot rowsConversation() {
  using domain::AgentMessagePhase;
  using domain::MessagePart;
  using domain::MessageRole;
  domain::TolmSnapshot snapshot;
  snapshot.messages = {
      rowsMessage("rows-u1", MessageRole::user, "rows-t1", {MessagePart::text("Why does the retry test time out?")}, 1),
      rowsMessage("rows-p1", MessageRole::agent, "rows-t1", {rowsRead("rows-c0", "tests/retry_test.cpp")}, 2,
                  AgentMessagePhase::commentary),
      rowsMessage("rows-a1", MessageRole::agent, "rows-t1",
                  {MessagePart::text("Its timer waited on the old clock; it now waits on the injected one.")}, 3,
                  AgentMessagePhase::finalAnswer),
      rowsMessage("rows-u2", MessageRole::user, "rows-t2", {MessagePart::text("Read the three runners too.")}, 4),
      rowsMessage("rows-r1", MessageRole::agent, "rows-t2", {rowsRead("rows-c1", "ci/runner_a.yml")}, 5,
                  AgentMessagePhase::commentary),
      rowsMessage("rows-r2", MessageRole::agent, "rows-t2", {rowsRead("rows-c2", "ci/runner_b.yml")}, 6,
                  AgentMessagePhase::commentary),
      rowsMessage("rows-r3", MessageRole::agent, "rows-t2", {rowsRead("rows-c3", "ci/runner_c.yml")}, 7,
                  AgentMessagePhase::commentary),
      rowsMessage("rows-a2", MessageRole::agent, "rows-t2",
                  {MessagePart::text("All three set the same timeout, so none of them hides the race.")}, 8,
                  AgentMessagePhase::finalAnswer),
  };
  snapshot.turns = {rowsTurn("rows-t1", 60, 180), rowsTurn("rows-t2", 240, 480)};
  return snapshot;
}

// The list model, its frames, the context and the view model; the view
// model goes first, as it observes the list model.
struct OpenRows : QObject {
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::FrameGateway> frames;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<conversation::TimelineViewModel> view;
  ~OpenRows() override {
    if (frames) frames->stop();
    view.reset();
  }
};

ViewsScreenModels rowsModels(ViewsHost& host) {
  const conversation::ViewTasks tasks = host.tasks();
  const std::shared_ptr<support::Clock> clock = hostClock(tasks);
  auto open = std::make_unique<OpenRows>();
  domain::TolmSnapshot rows = rowsConversation();
  conversation::testing::FixtureTimeline opened =
      openHostTimeline(host, {.agentID = kRowsAgent,
                              .messages = std::move(rows.messages),
                              .turns = std::move(rows.turns),
                              .presented = domain::ConversationKey{"host-1", kRowsAgent}});
  open->model = opened.model;
  open->context = opened.context;
  // The second turn is open: its process shows.
  for (const timeline::TurnSection& section : open->model->turnSections()) {
    if (section.anchorMessageID == "rows-u2") open->model->expandTurn(section);
  }
  conversation::TimelineViewModel::Options view = std::move(opened.view);
  view.allowsMessageShare = true;
  view.showsTimelineTimestamp = true;
  view.locale = "en_US";
  view.timeZone = "UTC";
  open->view = std::make_unique<conversation::TimelineViewModel>(std::move(view));
  open->view->startOpening();
  open->frames = timeline::FrameGateway::make(open->model, std::make_shared<conversation::QtFrameTimerSource>(), clock,
                                              tasks.main);
  open->frames->start();

  ViewsScreenModels models;
  showHostTimeline(models, open->view.get());
  models.keep(std::move(open));
  return models;
}

}  // namespace

void registerTimelineRowScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"timeline-rows",
                           "two finished turns: one folded, one open with a group of reads, each answer with its "
                           "reply actions",
                           600, 1000,
                           "TimelineScreen.qml",
                           [](ViewsHost& host) { return rowsModels(host); }});
}

}  // namespace varn::ui::testing
