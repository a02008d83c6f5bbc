// The screens of the cards area: the permission cards, the question cards
// and the needs-you queue over the open requests of the fixture conversation
// "permissions" (as the thread store holds them), answered through the fake
// host; and the plan card, reader and execute sheet over the plan of the
// fixture conversation "plan".
//
// `respondPermission` answers a request on screen through its card's own
// controls, so the answer takes the path a tap takes:
//   permission  {"requestId", "actionId"}: the action's button
//   question    {"requestId", "answer.<question id>": an option's label, or a
//               custom text where the question takes one; several labels of a
//               multiple-choice question one per line; "skip.<question id>":
//               "true" to skip one}: each question's page, then the submit
//   needs-you   {"requestId", "actionId"}: the queue's allow or deny of the
//               front request (the action's style picks which)
// A request that is not on screen is "target_not_found"; an answer the card
// does not take (locked, not a valid reply) is "action_rejected".
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/enum_names.h"
#include "ui/conversation/cards/needs_you_queue_model.h"
#include "ui/conversation/cards/permission_card_model.h"
#include "ui/conversation/cards/plan_export_model.h"
#include "ui/conversation/cards/question_card_model.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/testing/card_screen_actions.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using namespace varn::ui::conversation;
using observability::SemanticActionKind;
using observability::SemanticActionRequest;
using observability::SemanticActionResult;
using observability::SemanticFailureCode;
using observability::SemanticRoutePage;

// Fixture conversation names. Each builder reads its rows from one of these and also sets it as
// `models.conversation`, so the data and the declared conversation agree.
constexpr const char* kRequests = "permissions";
constexpr const char* kPlan = "plan";

// The refusals made here all go through this helper, which leaves the first argument of `refused`
// empty and takes only a code and a message.
SemanticActionResult cardRefused(SemanticFailureCode code, std::string message) {
  return SemanticActionResult::refused({}, code, std::move(message));
}

// Returns a pointer into `request.params`, so it is valid only while the request lives unchanged.
// Null means the key is absent; a key with an empty value still gives a non-null pointer.
const std::string* cardParam(const SemanticActionRequest& request, const std::string& key) {
  const auto found = request.params.find(key);
  return found == request.params.end() ? nullptr : &found->second;
}

}  // namespace

// Copies the requests that carry no questions, in the conversation's order. `questionCardsIn`
// takes the complement, so a request of the fixture lands on a permission card or a question card,
// not both.
std::vector<domain::PermissionRequest> toolRequests(const FixtureConversation& conversation) {
  std::vector<domain::PermissionRequest> out;
  for (const auto& request : conversation.permissions) {
    if (!request.questions) out.push_back(request);
  }
  return out;
}

// The id is copied into the callable but the host is held by reference, so the host must outlive
// each card that keeps this callable.
PermissionCardModel::Respond answerPermissionThrough(FakeHost& host, std::string requestID) {
  return [&host, requestID](domain::PermissionAction action) { return host.answerPermission(requestID, std::move(action)); };
}

// --- permission cards

SemanticActionResult respondOnPermissionCards(const std::vector<PermissionCardModel*>& cards, const SemanticActionRequest& request) {
  // Both parameters are required before any card is looked at, so an incomplete request is
  // rejected whatever the screen shows.
  const std::string* requestID = cardParam(request, "requestId");
  const std::string* actionID = cardParam(request, "actionId");
  if (!requestID || !actionID) {
    return cardRefused(SemanticFailureCode::actionRejected, "respondPermission needs params.requestId and params.actionId");
  }
  // The list must hold no null pointers: each model is dereferenced to compare its id. The first
  // card with a matching id is taken.
  const auto card = std::find_if(cards.begin(), cards.end(),
                                 [&](PermissionCardModel* model) { return us(model->requestID()) == *requestID; });
  if (card == cards.end()) {
    return cardRefused(SemanticFailureCode::targetNotFound, "no permission request \"" + *requestID + "\" on the screen");
  }
  const QVariantList actions = (*card)->actions();
  // The card's own action list is searched, not the fixture request, so only an action the card
  // currently offers can go on to `respond`.
  const bool offered = std::any_of(actions.begin(), actions.end(), [&](const QVariant& action) {
    return us(action.toMap().value("id").toString()) == *actionID;
  });
  if (!offered) {
    return cardRefused(SemanticFailureCode::targetNotFound,
                   "the request \"" + *requestID + "\" has no action \"" + *actionID + "\"");
  }
  // Only an open card takes an answer: a tap on a locked one does nothing.
  if (const std::string before = us((*card)->state()); before != "idle" && before != "failed") {
    // A card in "failed" gets past this check as an "idle" one does, so an answer that failed can
    // be tried again.
    return cardRefused(SemanticFailureCode::actionRejected, "the request is answered (" + before + ")");
  }
  (*card)->respond(qs(*actionID));
  // No result of `respond` is used, so the state is read again to learn what happened. This relies
  // on the card leaving "idle" or "failed" before `respond` returns: a card that was "failed" and
  // still reads "failed" counts as having taken nothing.
  const std::string state = us((*card)->state());
  if (state == "idle" || state == "failed") {
    return cardRefused(SemanticFailureCode::actionRejected, "the card took no answer (" + state + ")");
  }
  return screenActionDone(*requestID + ": " + state);
}

namespace {

// Builds one card for each tool request and splits them between the dock and the timeline, while
// `all` keeps a plain pointer to every one so that a single handler can answer either kind.
ViewsScreenModels permissionCards(ViewsHost& host) {
  ViewsScreenModels models;
  models.conversation = kRequests;
  const auto requests = toolRequests(host.conversation(kRequests));
  // These pointers own nothing. The models belong to `models` once exposed, and the handler below
  // may use the pointers only while those models exist.
  std::vector<PermissionCardModel*> all;
  std::vector<std::unique_ptr<PermissionCardModel>> timeline;
  // Both lists are empty only on the first pass. With three requests, the first gets the dock
  // layout and goes into `all`, which makes the test false for the second and third, and they go
  // to `timeline`.
  for (const auto& request : requests) {
    // The first in the dock above the composer, the others in the timeline.
    const auto layout = all.empty() && timeline.empty() ? PermissionCard::LayoutStyle::dock : PermissionCard::LayoutStyle::card;
    auto card = std::make_unique<PermissionCardModel>(
        request, PermissionCard::Presentation::interactive, layout, PermissionSubmitState::of(PermissionSubmitState::Kind::idle),
        std::nullopt, true, answerPermissionThrough(host.fakeHost(), request.id), host.tasks());
    if (layout == PermissionCard::LayoutStyle::dock) {
      // `expose` takes the card over and hands back the plain pointer, which is what `all` keeps.
      // With no tool requests this line never runs and "permissionDock" is not exposed.
      all.push_back(models.expose("permissionDock", std::move(card)));
    } else {
      timeline.push_back(std::move(card));
    }
  }
  // The timeline cards join `all` only after `exposeList` has taken them over, so the dock card
  // stays first and the rest follow in request order. The list is exposed even when it is empty.
  for (PermissionCardModel* card : models.exposeList("permissionCards", std::move(timeline))) all.push_back(card);
  // The vector of pointers is captured by copy because `all` is local to this function and the
  // handler is called after it returns.
  models.onAction(SemanticActionKind::respondPermission,
                  [all](const SemanticActionRequest& request) { return respondOnPermissionCards(all, request); });
  return models;
}

// --- question cards

struct ShownQuestionCard {
  // A copy of the request, kept beside its card because the answer handler needs the questions and
  // their options to turn labels into option indexes.
  domain::PermissionRequest request;
  // Not owned: the model is held by the screen's models, and this pointer is good only as long as
  // they are.
  QuestionCardModel* model = nullptr;
};

// Splits on line feeds: "A\nB" gives "A" and "B", "A\n" gives just "A", and "A\n\nB" keeps the
// empty line between them. An empty text gives no lines, so a multiple-choice question with an
// empty answer has nothing chosen on its page.
std::vector<std::string> answerLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

// Works in two passes, first checking every label and then driving the card page by page, and
// finally submits. `shown` must be the request that `model` was built from, since page numbers and
// option indexes are taken from it.
SemanticActionResult answerOnQuestionCard(const domain::PermissionRequest& shown, QuestionCardModel& model,
                                          const SemanticActionRequest& request) {
  const std::string requestID = shown.id;
  // `locked()` is tested besides the state, so a locked card is refused even when its state reads
  // "idle" or "failed".
  if (const std::string before = us(model.state()); model.locked() || (before != "idle" && before != "failed")) {
    return cardRefused(SemanticFailureCode::actionRejected, "the request is answered (" + before + ")");
  }
  // Dereferenced without a check, so the caller must pass a request that has questions.
  // `questionCardsIn` guarantees it by skipping requests without any.
  const std::vector<domain::PermissionQuestion>& questions = *shown.questions;
  // Every answer is one the card offers before any is chosen, so a refused
  // request leaves the card as it was.
  for (const domain::PermissionQuestion& question : questions) {
    const std::string* answer = cardParam(request, "answer." + question.id);
    // Nothing to check when the question has no answer in the request, takes custom text, or has
    // no options at all; in the last two cases an unknown label is typed in as text further down.
    if (!answer || question.allowsCustomAnswer || question.options.empty()) continue;
    // Only a multiple-choice answer is split into lines. A single-choice answer is compared as one
    // whole label, so a line feed in it is part of the label.
    for (const std::string& label : question.allowsMultipleSelections ? answerLines(*answer) : std::vector{*answer}) {
      if (std::none_of(question.options.begin(), question.options.end(),
                       [&](const domain::PermissionQuestion::Option& o) { return o.label == label; })) {
        return cardRefused(SemanticFailureCode::actionRejected,
                           "the question \"" + question.id + "\" has no option \"" + label + "\"");
      }
    }
  }
  // The index of a question doubles as its page number, so this walk depends on the card paging
  // through the questions in the request's order.
  for (std::size_t page = 0; page < questions.size(); ++page) {
    const domain::PermissionQuestion& question = questions[page];
    const std::string* answer = cardParam(request, "answer." + question.id);
    const std::string* skip = cardParam(request, "skip." + question.id);
    // A question with neither an answer nor a skip of exactly "true" is left untouched. If both
    // are given, the answer wins, because the skip branch below runs only without one.
    if (!answer && !(skip && *skip == "true")) continue;
    if (model.locked()) break;  // an earlier choice sent the reply
    // The page must be turned first: `skip`, `chooseOption`, `chooseOther` and `setDraft` name no
    // question, so they act on the page the card is on.
    model.answers().goToPage(static_cast<std::int64_t>(page));
    if (!answer) {
      model.skip();
      continue;
    }
    for (const std::string& label : question.allowsMultipleSelections ? answerLines(*answer) : std::vector{*answer}) {
      // Options are matched by label but chosen by position. With options A, B and C, the answer
      // "C\nA" calls `chooseOption(2)` and then `chooseOption(0)`, in the order of the lines.
      const auto option = std::find_if(question.options.begin(), question.options.end(),
                                       [&](const domain::PermissionQuestion::Option& o) { return o.label == label; });
      if (option != question.options.end()) {
        model.chooseOption(static_cast<int>(option - question.options.begin()));
      } else {
        // Custom text is reached only for labels the first pass let through. A question with
        // options needs its "other" choice selected before the draft is set; one without options
        // takes the draft directly.
        if (!question.options.empty()) model.chooseOther();
        model.setDraft(qs(label));
      }
    }
  }
  // A choice above may already have sent the reply and locked the card, in which case submitting
  // again is skipped.
  if (!model.locked()) model.submit();
  // The outcome is read from the state: a card still "idle" or "failed" after the submit has sent
  // nothing that holds, for instance when a question was left without an answer it needs.
  const std::string state = us(model.state());
  if (state == "idle" || state == "failed") {
    return cardRefused(SemanticFailureCode::actionRejected, "the answers are no valid reply (" + state + ")");
  }
  return screenActionDone(requestID + ": " + state);
}

namespace {

// Only the request id is required here. Answers and skips are optional parameters, and whether
// they add up to a reply is decided by the card when it is submitted.
SemanticActionResult answerQuestions(const std::vector<ShownQuestionCard>& cards, const SemanticActionRequest& request) {
  const std::string* requestID = cardParam(request, "requestId");
  if (!requestID) return cardRefused(SemanticFailureCode::actionRejected, "respondPermission needs params.requestId");
  const auto card = std::find_if(cards.begin(), cards.end(),
                                 [&](const ShownQuestionCard& each) { return each.request.id == *requestID; });
  if (card == cards.end()) {
    return cardRefused(SemanticFailureCode::targetNotFound, "no question request \"" + *requestID + "\" on the screen");
  }
  return answerOnQuestionCard(card->request, *card->model, request);
}

// The question cards in `state` (idle: open to answers; any other: the
// host's answer taken, the card showing its receipt).
ViewsScreenModels questionCardsIn(ViewsHost& host, PermissionSubmitState state) {
  // Shared by the open and the answered screen, which differ only in the state passed in; cards,
  // callbacks and the action handler are built the same way for both.
  ViewsScreenModels models;
  models.conversation = kRequests;
  FakeHost& fake = host.fakeHost();
  std::vector<ShownQuestionCard> cards;
  std::vector<std::unique_ptr<QuestionCardModel>> shown;
  for (const auto& request : host.conversation(kRequests).permissions) {
    if (!request.questions) continue;
    QuestionAnswers::Inputs inputs;
    inputs.questions = *request.questions;
    inputs.skip = request.questionSkip;
    // Copied so that the callbacks below own their id and don't depend on the loop's `request`
    // after the iteration ends.
    const std::string id = request.id;
    auto model = std::make_unique<QuestionCardModel>(
        inputs,
        [&fake, id](QuestionAnswers::Selections selections) {
          // Rebuilds the selections from their iterator range, converting them to the container
          // type that `answerQuestion` takes.
          return fake.answerQuestion(id, {selections.begin(), selections.end()});
        },
        // A hung answer may be sent again while the host has not had one.
        [&fake, id]() -> support::Task<bool> { co_return !fake.answered(id); }, nullptr, host.tasks());
    // Sets the state directly on the model, so a card can start as answered without any answer
    // passing through the fake host.
    model->setCurrentState(state);
    // The plain pointer has to be taken before the next line moves the model away; afterwards
    // `model` is null.
    cards.push_back({request, model.get()});
    shown.push_back(std::move(model));
  }
  models.exposeList("questionCards", std::move(shown));
  // `cards` is copied into the handler, requests included, so only the model pointers still depend
  // on the exposed models.
  models.onAction(SemanticActionKind::respondPermission,
                  [cards](const SemanticActionRequest& request) { return answerQuestions(cards, request); });
  return models;
}

ViewsScreenModels questionCards(ViewsHost& host) {
  return questionCardsIn(host, PermissionSubmitState::of(PermissionSubmitState::Kind::idle));
}

ViewsScreenModels answeredQuestionCards(ViewsHost& host) {
  return questionCardsIn(host, PermissionSubmitState::of(PermissionSubmitState::Kind::accepted));
}

// --- the needs-you queue

ViewsScreenModels needsYouQueue(ViewsHost& host) {
  using namespace std::chrono_literals;
  // Exposes the queue, and up to two cards drawn with it, then wires the queue's movement into the
  // host's motion trace and its decisions into the action handler.
  ViewsScreenModels models;
  models.conversation = kRequests;
  const auto requests = toolRequests(host.conversation(kRequests));
  FakeHost& fake = host.fakeHost();
  // `queue` stays a plain pointer to a model that `models` owns. The callback inside keeps a
  // reference to the fake host, which must outlive the queue.
  auto* queue = models.expose(
      "needsYouQueue",
      std::make_unique<NeedsYouQueueModel>(
          PermissionInteractionConfiguration{0.5, 1s, 3s},
          [&fake](domain::PermissionRequest request, domain::PermissionAction action) {
            return fake.answerPermission(request.id, std::move(action));
          },
          nullptr, host.tasks()));
  // Read once, while the screen is built. The motion events below report the queue's own value,
  // not the environment's.
  queue->setReduceMotion(host.environment().reduceMotion());
  // The front card draws the command the queue approves; the one behind draws none.
  const auto card = [&](const domain::PermissionRequest& request, bool front) {
    // Both cards use the record presentation and start idle, since the answer is given through the
    // queue; only the front one also gets the `AnsweredByQueue` tag.
    constexpr auto record = PermissionCard::Presentation::record;
    constexpr auto layout = PermissionCard::LayoutStyle::card;
    const auto idle = PermissionSubmitState::of(PermissionSubmitState::Kind::idle);
    return front ? std::make_unique<PermissionCardModel>(request, record, layout, idle, std::nullopt, true,
                                                         answerPermissionThrough(fake, request.id), host.tasks(),
                                                         PermissionCardModel::AnsweredByQueue{})
                 : std::make_unique<PermissionCardModel>(request, record, layout, idle, std::nullopt, true,
                                                         answerPermissionThrough(fake, request.id), host.tasks());
  };
  // With no requests the queue is exposed empty, and neither "needsYouFront" nor "needsYouBehind"
  // exists for the screen.
  if (!requests.empty()) {
    // The queue gets at most two requests: out of three, the first is the front, the second is
    // behind it and the third is not passed on. With one, the second argument is empty.
    queue->setRequests(requests[0], requests.size() > 1 ? std::optional(requests[1]) : std::nullopt);
    models.expose("needsYouFront", card(requests[0], true));
    // With a single request the card behind is built from that same request, so both names are
    // exposed whenever the front one is.
    models.expose("needsYouBehind", card(requests.size() > 1 ? requests[1] : requests[0], false));
  }
  // The card's movement, as the queue reports it.
  QObject::connect(queue, &NeedsYouQueueModel::interactionChanged, queue, [&host, queue] {
    observability::UIMotionTraceEvent event;
    event.kind = "needsYouCard";
    event.role = "needs-you.card.current";
    // The frame comes from the first element with this object name. If the card is not among the
    // elements, the event is still recorded, with its frame left unset.
    for (const ViewsElement& element : host.elements()) {
      if (element.objectName != "needs-you.card.current") continue;
      event.frame = observability::UIObservationFrame{element.rect.x(), element.rect.y(), element.rect.width(),
                                                      element.rect.height()};
      break;
    }
    event.reduceMotion = queue->reduceMotion();
    // What the queue shows under the card ("none", "rejectStaged",
    // "receipt", ...), or "submitting" while a send is under way (an
    // accessibility action's too); at rest unless a drag, a countdown or a
    // send is under way.
    event.state = queue->isSubmitting() ? std::string("submitting") : us(queue->status());
    // Both conditions are needed: a send under way keeps the event unsettled even if the phase
    // reads "idle" or "receipt".
    event.settled = !queue->isSubmitting() &&
                    (queue->phase() == QLatin1String("idle") || queue->phase() == QLatin1String("receipt"));
    event.properties = std::map<std::string, double>{{"offset", queue->cardOffset()}, {"progress", queue->progress()}};
    host.recordMotion(std::move(event));
  });
  // The requests are captured by copy because the vector is local to this function. The emptiness
  // check must come first, since `front()` on an empty vector is undefined.
  models.onAction(SemanticActionKind::respondPermission, [queue, requests](const SemanticActionRequest& request) {
    if (requests.empty()) return cardRefused(SemanticFailureCode::targetNotFound, "the queue holds no request");
    return respondOnNeedsYouQueue(*queue, requests.front(), request);
  });
  return models;
}

}  // namespace

SemanticActionResult respondOnNeedsYouQueue(NeedsYouQueueModel& queue, const domain::PermissionRequest& front,
                                            const SemanticActionRequest& request) {
  const std::string* requestID = cardParam(request, "requestId");
  const std::string* actionID = cardParam(request, "actionId");
  if (!requestID || !actionID) {
    return cardRefused(SemanticFailureCode::actionRejected, "respondPermission needs params.requestId and params.actionId");
  }
  // Two ids have to match: the queue's current one, so that the decision lands on the request
  // named, and that of `front`, because the actions are looked up there. Once the queue shows
  // another request, the old id is answered with "target_not_found".
  if (us(queue.currentID()) != *requestID || front.id != *requestID) {
    return cardRefused(SemanticFailureCode::targetNotFound, "the request \"" + *requestID + "\" is not at the front");
  }
  const auto& actions = front.actions;
  // The action is looked up for its style alone. `decide` gets no action id, so two approving
  // actions of one request lead to the same decision.
  const auto action = std::find_if(actions.begin(), actions.end(),
                                   [&](const domain::PermissionAction& a) { return a.id == *actionID; });
  if (action == actions.end()) {
    return cardRefused(SemanticFailureCode::targetNotFound,
                       "the request \"" + *requestID + "\" has no action \"" + *actionID + "\"");
  }
  // A neutral action maps to neither decision, so it is refused here; past this point, any style
  // other than approve becomes a reject.
  if (action->style == domain::PermissionActionStyle::neutral) {
    return cardRefused(SemanticFailureCode::actionRejected, "the queue answers only with allow or deny");
  }
  // Only an open front takes an answer: one on its way or decided takes none.
  if (queue.isSubmitting() || queue.phase() == QLatin1String("receipt")) {
    return cardRefused(SemanticFailureCode::actionRejected, "the request is answered (" + us(queue.phase()) + ")");
  }
  queue.decide(action->style == domain::PermissionActionStyle::approve ? conversation::PermissionDecision::allow
                                                                        : conversation::PermissionDecision::reject);
  // The decision counts as taken only if a send is under way or the receipt is showing as soon as
  // `decide` returns; any other phase is reported as a refusal.
  if (!queue.isSubmitting() && queue.phase() != QLatin1String("receipt")) {
    return cardRefused(SemanticFailureCode::actionRejected, "the queue took no answer (" + us(queue.phase()) + ")");
  }
  return screenActionDone(*requestID + ": " + us(queue.phase()));
}

namespace {

// --- the plan

ViewsScreenModels planCards(ViewsHost& host) {
  // Takes the plan out of the fixture's messages and splits it into a title and a body, which are
  // exposed as values, with the body also given to the export model.
  ViewsScreenModels models;
  models.conversation = kPlan;
  std::string plan;
  for (const domain::ChatMessage& message : host.conversation(kPlan).messages) {
    if (message.role != domain::MessageRole::agent) continue;
    for (const domain::MessagePart& part : message.parts) {
      // Each match overwrites the one before, so the last agent text that is not thinking becomes
      // the plan. Without one, `plan` stays empty and so do the title and the body.
      if (const auto* text = part.asText(); text && !text->thinking) plan = text->content;
    }
  }
  // "# Title", a blank line, then the steps.
  std::string title = plan.substr(0, plan.find('\n'));
  // Only a leading "# " is removed, so a "## " heading would stay whole. "# Move the cache\n\n1.
  // Measure" gives the title "Move the cache" and, after the next two steps, the body "1.
  // Measure".
  if (title.starts_with("# ")) title.erase(0, 2);
  // A plan of a single line has no line feed, so it is all title and the body is empty.
  std::string body = plan.find('\n') == std::string::npos ? std::string() : plan.substr(plan.find('\n') + 1);
  // Drops the blank lines before the steps. If the body is empty or holds nothing but line feeds,
  // the search returns `npos` and the erase clears it all.
  body.erase(0, body.find_first_not_of('\n'));
  models.exposeValue("planTitle", qs(title));
  models.exposeValue("planBody", qs(body));
  // The second argument is worked out after the leading blank lines are gone, so a plan with a
  // title and only blank lines below it counts as empty.
  models.expose("planExport", std::make_unique<PlanExportModel>(body, body.empty()));
  return models;
}

}  // namespace

// Each entry pairs a screen name and its QML file with the builder that makes its models; the
// names a builder exposes must match what that QML file reads.
void registerCardScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"permission",
                           "the permission cards of the open requests of the fixture permissions: one in the dock, "
                           "the others in the timeline",
                           520, 720,
                           "PermissionScreen.qml",
                           permissionCards});
  registry.add(ViewsScreen{"question", "the question cards of the open requests of the fixture permissions", 520, 640,
                           "QuestionScreen.qml", questionCards});
  // Uses the same QML file as "question"; only the builder differs, and with it the state the
  // cards start in.
  registry.add(ViewsScreen{"question-answered",
                           "the question cards of the fixture permissions once the host took their answer: the "
                           "receipt, the controls at rest",
                           520, 640, "QuestionScreen.qml",
                           answeredQuestionCards});
  // The one entry here that also names a route page; the others leave that field at its default.
  registry.add(ViewsScreen{"needs-you", "the needs-you queue over the open requests of the fixture permissions", 480, 420,
                           "NeedsYouScreen.qml",
                           needsYouQueue, SemanticRoutePage::needsYou});
  registry.add(ViewsScreen{"plan", "the plan card, the execute sheet and the reader over the fixture plan", 520, 960,
                           "PlanScreen.qml",
                           planCards});
}

}  // namespace varn::ui::testing
