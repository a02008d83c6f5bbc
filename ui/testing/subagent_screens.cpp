// The screens of a conversation's subagents: the timeline over two turns
// that started subagents (their turns unfolded, the first turn's created
// row open), the count chip for one and for five subagents, and the
// subagent picker at its root and with a finished subagent's transcript
// pushed, its pages answered at once by a scripted fetch.
#include <QPointer>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/tolm_snapshot.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/testing/fixture_message.h"
#include "ui/conversation/timeline/subagent_disclosure_model.h"
#include "ui/conversation/timeline/subagent_picker_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"
#include "ui/testing/timeline_screen_options.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;
using domain::SubagentRef;
using domain::SubagentTerminal;

// The messages' agent and the key the timeline is presented under must agree, so both take it from
// here.
constexpr const char* kSubagentAgent = "agent-subagents";

// No terminal state means the subagent is still running, as for Cy below.
SubagentRef subagentRef(std::string id, std::string name, std::optional<SubagentTerminal> terminal) {
  return SubagentRef{std::move(id), std::move(name), terminal, SubagentRef::NameSource::nickname};
}

// One fixture message whose time and transcript coordinate both come from `position`, so the two
// orders cannot disagree. Positions need to rise within a conversation and not repeat.
ChatMessage subagentMessage(std::string id, MessageRole role, std::string turn, std::vector<MessagePart> parts,
                            std::int64_t position) {
  ChatMessage m = conversation::testing::fixtureMessage(std::move(id), role, std::move(turn), std::move(parts), position);
  m.agentID = kSubagentAgent;
  // Messages stand 20 seconds apart: position 1 is 20 seconds past the base, position 6 is 120.
  m.createdAt = support::Date{736214400.0 + 20.0 * static_cast<double>(position)};
  m.position = domain::TranscriptCoordinate{"fixture", position};
  return m;
}

// The subagents of the first turn: one finished, one cancelled, one running.
std::vector<SubagentRef> firstTurnSubagents() {
  return {subagentRef("sub-ada", "Ada", SubagentTerminal::completed),
          subagentRef("sub-bo", "Bo", SubagentTerminal::cancelled), subagentRef("sub-cy", "Cy", std::nullopt)};
}

// Two turns of three messages each: the request, the message that starts the subagents, and the
// closing answer. The id "sub-p1" is looked up again by subagentTimelineModels to open its row, so
// the two must change together.
std::vector<ChatMessage> subagentConversation() {
  std::vector<MessagePart> dispatch{MessagePart::text("I split the review into three parts and asked a helper for each.")};
  // The text goes in first and the three subagents after it, giving the first turn's dispatch four
  // parts in the order they were started.
  for (const SubagentRef& ref : firstTurnSubagents()) dispatch.push_back(MessagePart::subagent(ref));
  return {
      subagentMessage("sub-u1", MessageRole::user, "sub-t1", {MessagePart::text("Review the three modules in parallel.")}, 1),
      subagentMessage("sub-p1", MessageRole::agent, "sub-t1", std::move(dispatch), 2),
      subagentMessage("sub-f1", MessageRole::agent, "sub-t1",
                      {MessagePart::text("Ada found two issues in the parser; Bo was stopped; Cy is still reading.")}, 3),
      subagentMessage("sub-u2", MessageRole::user, "sub-t2", {MessagePart::text("Ask one more helper about the tests.")}, 4),
      subagentMessage("sub-p2", MessageRole::agent, "sub-t2",
                      {MessagePart::text("A helper looks at the tests."),
                       MessagePart::subagent(subagentRef("sub-di", "Di", SubagentTerminal::failed))},
                      5),
      subagentMessage("sub-f2", MessageRole::agent, "sub-t2", {MessagePart::text("Di could not finish.")}, 6),
  };
}

// Holds together what the timeline screen draws from, so that one object can be handed to the
// screen's models to keep. The view is released first, while the list model and the context are
// still held.
struct OpenSubagentTimeline : QObject {
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<conversation::TimelineViewModel> view;
  ~OpenSubagentTimeline() override { view.reset(); }
};

ViewsScreenModels subagentTimelineModels(ViewsHost& host) {
  // The steps below depend on their order: the turns are unfolded before the view opens, and the
  // subagents' row is looked for after that, since a folded turn hides it.
  auto open = std::make_unique<OpenSubagentTimeline>();
  conversation::testing::FixtureTimeline opened =
      openHostTimeline(host, {.agentID = kSubagentAgent,
                              .messages = subagentConversation(),
                              .presented = domain::ConversationKey{"host-1", kSubagentAgent}});
  open->model = opened.model;
  open->context = opened.context;
  // Finished turns open folded, their subagents with their process.
  const std::vector<timeline::TurnSection> sections = open->model->turnSections();
  // The sections were copied out beforehand, so the loop does not walk a list that unfolding may
  // change.
  for (const timeline::TurnSection& section : sections) open->model->expandTurn(section);
  open->view = std::make_unique<conversation::TimelineViewModel>(std::move(opened.view));
  open->view->startOpening();
  // The cast gives null when the row has no disclosure of this type, and the row then stays as it
  // opened.
  if (auto* disclosure = qobject_cast<conversation::SubagentDisclosureModel*>(
          open->view->subagentDisclosure(open->view->indexOfTarget(QStringLiteral("sub-p1"))))) {
    // This flips the row rather than setting it, so it opens "created" because the row starts
    // closed.
    disclosure->toggle(QStringLiteral("created"));
  }
  ViewsScreenModels models;
  // The raw pointer is taken here, before `open` is moved away below; the models then own the
  // timeline for as long as the screen needs it.
  showHostTimeline(models, open->view.get());
  models.keep(std::move(open));
  return models;
}

// A finished subagent's transcript: its task and what it answered.
std::map<std::string, domain::HistoryPage> subagentPages() {
  // Keyed by subagent id, which has to match the ids of firstTurnSubagents. Ada alone has a page,
  // as hers is the transcript that gets pushed.
  std::map<std::string, domain::HistoryPage> pages;
  domain::HistoryPage ada;
  ada.messages = {
      subagentMessage("ada-1", MessageRole::user, "ada-t", {MessagePart::text("Review parser.c for error handling.")}, 1),
      subagentMessage("ada-2", MessageRole::agent, "ada-t",
                      {MessagePart::text("Two issues: a length read before it is checked, and a leak on the error "
                                         "path of the header reader.")},
                      2),
  };
  // Marks the history as complete, so there is no older page to ask for.
  ada.availability = domain::availability::Exhausted{};
  pages.emplace("sub-ada", std::move(ada));
  return pages;
}

// Builds the picker for both of its screens: at its root, or with Ada's transcript pushed on top
// when `pushed` is set.
ViewsScreenModels subagentPickerModels(ViewsHost& host, bool pushed) {
  // Shared, because the read callback outlives this function and keeps the pages alive through its
  // own copy of the pointer.
  auto pages = std::make_shared<const std::map<std::string, domain::HistoryPage>>(subagentPages());
  conversation::SubagentPickerModel::Options options;
  options.parentTitle = "Review the three modules in parallel.";
  options.children = firstTurnSubagents();
  options.read = [pages](std::string childID, std::optional<std::string> cursor) -> support::Task<domain::HistoryPage> {
    const auto found = pages->find(childID);
    // A single page is all there is, so a request with a cursor gets an empty one, as does a child
    // without a page: "sub-ada" with no cursor returns two messages, "sub-bo" none.
    if (cursor || found == pages->end()) co_return domain::HistoryPage{};
    co_return found->second;
  };
  options.tasks = host.tasks();
  // A pointer to the host's own environment, so the host must outlive the picker.
  options.environment = &host.environment();
  options.dismiss = [] {};  // the host has nowhere to close it to
  ViewsScreenModels models;
  // The models own the picker from here on; the returned pointer is borrowed, to push the
  // transcript.
  auto* picker = models.expose("subagentPicker", std::make_unique<conversation::SubagentPickerModel>(std::move(options)));
  if (pushed) {
    picker->push(QStringLiteral("sub-ada"));
    // Guarded, as the check below may be called after the picker is gone; it then answers false
    // instead of reading a dead object.
    const QPointer<conversation::SubagentPickerModel> shown(picker);
    // The transcript is read through a task, so the screen counts as settled once the transcript
    // model exists and its top is empty. The root picker sets no such check.
    models.settled = [shown] {
      return shown && shown->transcriptModel() && shown->transcriptModel()->top().isEmpty();
    };
  }
  return models;
}

}  // namespace

// Adds the four screens by name, with their window size, QML file and the function that builds
// their models.
void registerSubagentScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"timeline-subagents",
                           "two turns that started subagents, unfolded, the first turn's created row open", 600, 800,
                           "TimelineScreen.qml",
                           subagentTimelineModels});
  registry.add(ViewsScreen{"subagent-chip", "the subagent count chip for one and for five subagents", 400, 200,
                           "SubagentChipScreen.qml",
                           [](ViewsHost&) {
                             // The chips need nothing from the host: a fixed count, and a callback
                             // that does nothing when called.
                             ViewsScreenModels models;
                             models.expose("chipOne", std::make_unique<conversation::SubagentCountChipModel>(
                                                          timeline::SubagentChipModel{1}, [] {}));
                             models.expose("chipFive", std::make_unique<conversation::SubagentCountChipModel>(
                                                           timeline::SubagentChipModel{5}, [] {}));
                             return models;
                           }});
  // Both picker screens load the same QML and differ in the flag passed on and in height, the
  // transcript getting 720 points against 300.
  const char* picker = "SubagentPickerScreen.qml";
  registry.add(ViewsScreen{"subagent-picker", "the subagent picker: the parent and three subagents", 520, 300, picker,
                           [](ViewsHost& host) { return subagentPickerModels(host, false); }});
  registry.add(ViewsScreen{"subagent-transcript", "the subagent picker with a finished subagent's transcript pushed",
                           520, 720, picker, [](ViewsHost& host) { return subagentPickerModels(host, true); }});
}

}  // namespace varn::ui::testing
