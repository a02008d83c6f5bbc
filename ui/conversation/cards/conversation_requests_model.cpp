/*
 * Holds a conversation's pending requests and turns the chosen one into cards for the dock.
 * Changes to the set come in through setPending, added and resolved, and the user's choices
 * through dismiss and openQuestion. Each of these edits pending_, panel_ or shown_, then calls
 * choose to settle the id in shown_, then rebuild to make the cards and emit changed. Answers take
 * another path: cards and queue call the wrapped owner_ functions, which record the state in
 * sent_, and showSent passes it to the cards in place without remaking them.
 */
#include "ui/conversation/cards/conversation_requests_model.h"

#include <QMetaObject>
#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <utility>

#include "ui/conversation/cards/needs_you_queue_model.h"
#include "ui/conversation/cards/permission_card_model.h"
#include "ui/conversation/cards/question_card_model.h"

namespace varn::ui::conversation {

namespace {

using namespace std::chrono_literals;

// A present but empty question list counts as a tool request. Code that dereferences
// request.questions, or takes its front(), relies on this test having passed.
bool isQuestion(const domain::PermissionRequest& request) { return request.questions && !request.questions->empty(); }

// Dismissals and drafts in panel_ are stored and looked up under this identity, so both sides must
// build it the same way.
PermissionPanelState::Identity identityOf(const domain::PermissionRequest& request) { return {request, std::nullopt}; }

// Without a status check a hung answer stays hung.
support::Task<bool> noRecovery() { co_return false; }

}  // namespace

ConversationRequestsModel::ConversationRequestsModel(Owner owner, ViewTasks tasks, std::function<bool()> inForeground,
                                                     bool reduceMotion, QObject* parent)
    : QObject(parent), owner_(std::move(owner)), tasks_(tasks), inForeground_(std::move(inForeground)) {
  // Every answer of every card goes through one send per request.
  const QPointer<ConversationRequestsModel> self(this);
  // Copied before the members are replaced: a wrapper that read owner_.respond when called would
  // find itself there and never reach the owner.
  const Owner inner = owner_;
  owner_.respond = [self, respond = inner.respond](domain::PermissionRequest request, domain::PermissionAction action) {
    // The id is copied out first, as the next statement moves the request into the closure.
    std::string id = request.id;
    return sendOnce(self, std::move(id), [respond, request = std::move(request), action = std::move(action)] {
      return respond(request, action);
    });
  };
  owner_.answer = [self, answer = inner.answer](domain::PermissionRequest request, QuestionAnswers::Selections answers) {
    std::string id = request.id;
    return sendOnce(self, std::move(id), [answer, request = std::move(request), answers = std::move(answers)] {
      return answer(request, answers);
    });
  };
  // Without an owner's recover the member stays empty. The question card's callback in rebuild
  // tests for that and falls back to noRecovery.
  if (inner.recover) {
    owner_.recover = [self, recover = inner.recover](domain::PermissionRequest request) {
      return recoverSent(self, std::move(request), recover);
    };
  }
  // This is the wrapped function, not inner.respond, so a swipe in the queue and a button on a
  // card for the same request meet the same lock in sent_.
  const std::function<support::Task<SubmitState>(domain::PermissionRequest, domain::PermissionAction)> respond =
      owner_.respond;
  queue_ = std::make_unique<NeedsYouQueueModel>(
      PermissionInteractionConfiguration{0.5, 1s, 3s},
      [respond](domain::PermissionRequest request, domain::PermissionAction action) {
        return respond(std::move(request), std::move(action));
      },
      nullptr, tasks_);
  queue_->setReduceMotion(reduceMotion);
  // QML reads the queue through a property while the unique_ptr deletes it, so the QML engine must
  // never take it over.
  QQmlEngine::setObjectOwnership(queue_.get(), QQmlEngine::CppOwnership);
}

// Defined here because the header only forward-declares NeedsYouQueueModel, and the unique_ptr
// needs the complete type to delete it.
ConversationRequestsModel::~ConversationRequestsModel() = default;

// Checks the lock and writes the submitting entry with no suspension in between, so two quick taps
// on the main thread cannot both get through. The parameters are taken by value because the
// coroutine uses them after the caller may have returned; self is tested again after the wait, as
// the model can be destroyed meanwhile.
support::Task<PermissionSubmitState> ConversationRequestsModel::sendOnce(
    QPointer<ConversationRequestsModel> self, std::string requestID,
    std::function<support::Task<SubmitState>()> send) {
  // With the model gone there is no entry to lock or update, but the answer is still sent.
  if (!self) co_return co_await send();
  if (const auto held = self->sent_.find(requestID);
      held != self->sent_.end() && PermissionCard::isTerminalLocked(held->second.state)) {
    co_return held->second.state;  // one is on its way or decided: this one never leaves
  }
  // The ticket tells two sends for one request apart. Say send 1 hangs and a status check erases
  // its entry, then a second answer gets ticket 2: when send 1 finally returns, it finds 2 in the
  // entry and leaves the newer state alone.
  const std::uint64_t ticket = ++self->sendTicket_;
  self->sent_[requestID] = Sent{SubmitState::of(SubmitState::Kind::submitting), ticket};
  self->showSent();
  SubmitState result = co_await send();
  if (!self) co_return result;
  // Looked up afresh, since the entry may have been erased during the wait and an earlier iterator
  // would dangle.
  const auto held = self->sent_.find(requestID);
  // Resolved meanwhile, or let go by a status check: the outcome is the card's alone.
  if (held == self->sent_.end() || held->second.ticket != ticket) co_return result;
  // A failure is stored too. Whether the next answer may leave depends on what isTerminalLocked
  // says of this state.
  held->second.state = result;
  self->showSent();
  co_return result;
}

support::Task<bool> ConversationRequestsModel::recoverSent(
    QPointer<ConversationRequestsModel> self, domain::PermissionRequest request,
    std::function<support::Task<bool>(domain::PermissionRequest)> recover) {
  const std::string id = request.id;
  const bool again = co_await recover(std::move(request));
  // Erasing the entry is what unlocks the request: the next sendOnce finds nothing held. A false
  // result leaves the lock as it was.
  if (again && self && self->sent_.erase(id) > 0) self->showSent();
  co_return again;
}

std::optional<PermissionSubmitState> ConversationRequestsModel::sent(const std::string& requestID) const {
  const auto held = sent_.find(requestID);
  return held == sent_.end() ? std::nullopt : std::optional(held->second.state);
}

// Only cards in their places are updated; those kept in the left pointers stay as they were.
void ConversationRequestsModel::showSent() {
  for (PermissionCardModel* card : {permission_, front_, next_}) {
    if (card) card->setCurrentSubmitState(sent(us(card->requestID())));
  }
  const domain::PermissionRequest* shown = dockRequest();
  if (question_ && shown) {
    // The question card takes a plain state, so a missing entry becomes idle. This is also how it
    // opens again after recoverSent erased the entry.
    question_->setCurrentState(sent(shown->id).value_or(SubmitState::of(SubmitState::Kind::idle)));
  }
  if (kind_ == Kind::queue && shown) queue_->setOwnerState(sent(shown->id));
}

QString ConversationRequestsModel::dockKind() const {
  switch (kind_) {
    case Kind::permission: return QStringLiteral("permission");
    case Kind::question: return QStringLiteral("question");
    case Kind::queue: return QStringLiteral("queue");
    case Kind::none: break;
  }
  return {};
}

// The pointer leads into pending_ and holds only until that vector is next changed.
const domain::PermissionRequest* ConversationRequestsModel::dockRequest() const {
  return shown_ ? find(*shown_) : nullptr;
}

QString ConversationRequestsModel::dockRequestID() const {
  const domain::PermissionRequest* request = dockRequest();
  return request ? qs(request->id) : QString();
}

QObject* ConversationRequestsModel::dockCard() const {
  if (permission_) return permission_;
  return question_;
}

// One question with options is enough: a request with a free-text question and a multiple-choice
// one gives true.
bool ConversationRequestsModel::dockChoiceQuestion() const {
  const domain::PermissionRequest* request = dockRequest();
  if (!request || !isQuestion(*request)) return false;
  return std::any_of(request->questions->begin(), request->questions->end(),
                     [](const domain::PermissionQuestion& q) { return !q.options.empty(); });
}

// Falls back to the card that last left the place, so this can be non-null while dockCard is null.
// The kind, not this pointer, tells what the dock shows.
QObject* ConversationRequestsModel::dockPermission() const {
  return permission_ ? permission_ : leftPermission_;
}
QObject* ConversationRequestsModel::dockQuestion() const {
  return question_ ? static_cast<QObject*>(question_) : leftQuestion_;
}
QObject* ConversationRequestsModel::shownQueueFront() const { return front_ ? front_ : leftFront_; }
QObject* ConversationRequestsModel::shownQueueNext() const { return next_ ? next_ : leftNext_; }
QObject* ConversationRequestsModel::queueObject() const { return queue_.get(); }
QObject* ConversationRequestsModel::queueFront() const { return front_; }
QObject* ConversationRequestsModel::queueNext() const { return next_; }

const domain::PermissionRequest* ConversationRequestsModel::find(const std::string& id) const {
  const auto found =
      std::find_if(pending_.begin(), pending_.end(), [&](const domain::PermissionRequest& each) { return each.id == id; });
  return found == pending_.end() ? nullptr : &*found;
}

std::vector<PermissionPanelState::Identity> ConversationRequestsModel::identities() const {
  std::vector<PermissionPanelState::Identity> out;
  out.reserve(pending_.size());
  for (const domain::PermissionRequest& request : pending_) out.push_back(identityOf(request));
  return out;
}

void ConversationRequestsModel::setPending(std::vector<domain::PermissionRequest> requests) {
  // The stored requests are no arrivals: the panel picks among them.
  std::stable_sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) {
    return a.createdAt.secondsSince2001 < b.createdAt.secondsSince2001;
  });
  pending_ = std::move(requests);
  // Must follow the assignment above, as find searches the new pending_. Requests still pending
  // keep their answer state across the reload.
  std::erase_if(sent_, [this](const auto& each) { return find(each.first) == nullptr; });
  choose();
  rebuild();
}

// Takes arrivals oldest first and lets each one compete with whatever is shown at that moment, so
// an earlier arrival of the same batch can be the current one for the next.
void ConversationRequestsModel::added(const std::vector<domain::PermissionRequest>& requests) {
  std::vector<domain::PermissionRequest> arriving = requests;
  std::stable_sort(arriving.begin(), arriving.end(), [](const auto& a, const auto& b) {
    return a.createdAt.secondsSince2001 < b.createdAt.secondsSince2001;
  });
  domain::TextSet dismissed;
  for (const PermissionPanelState::Identity& identity : panel_.dismissed) dismissed.insert(identity.request.id);
  // Without a callback the application counts as in the foreground. It is asked once, so the whole
  // batch is judged alike.
  const bool foreground = !inForeground_ || inForeground_();
  for (const domain::PermissionRequest& request : arriving) {
    // An id already pending is replaced where it stands, so a repeated arrival makes no duplicate
    // and keeps its position.
    const auto held = std::find_if(pending_.begin(), pending_.end(), [&](const auto& each) { return each.id == request.id; });
    if (held != pending_.end()) {
      *held = request;
    } else {
      pending_.push_back(request);
    }
    // Looked up anew each round: push_back may have moved the vector's storage, and shown_ may
    // have changed.
    const domain::PermissionRequest* current = shown_ ? find(*shown_) : nullptr;
    const PermissionPresentation::Decision decision = PermissionPresentation::decide(
        current ? std::optional(*current) : std::nullopt, request, foreground, dismissed);
    if (decision.kind == PermissionPresentation::Decision::Kind::present) {
      shown_ = decision.request->id;
    }
  }
  choose();
  rebuild();
}

void ConversationRequestsModel::resolved(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const auto gone = std::find_if(pending_.begin(), pending_.end(), [&](const auto& each) { return each.id == id; });
    // Unknown or repeated ids are skipped.
    if (gone == pending_.end()) continue;
    pending_.erase(gone);
    sent_.erase(id);
  }
  choose();
  rebuild();
}

// Leaves shown_ empty or naming a pending request, which rebuild relies on. A shown request that
// is pending and not dismissed stays; otherwise the panel picks from all pending ones.
void ConversationRequestsModel::choose() {
  const std::vector<PermissionPanelState::Identity> all = identities();
  const PermissionPanelState::IdentitySet set(all.begin(), all.end());
  // A draft outlives nothing but its request's time in the pending set.
  panel_.reconcile(set, [this](const domain::PermissionRequest& request) { return find(request.id) == nullptr; });
  const domain::PermissionRequest* current = shown_ ? find(*shown_) : nullptr;
  if (current && !panel_.dismissed.contains(identityOf(*current))) return;
  const std::optional<domain::PermissionRequest> picked =
      panel_.pending(all, current ? std::optional(*current) : std::nullopt);
  shown_ = picked ? std::optional(picked->id) : std::nullopt;
}

// Moves a card into its place, or with a null made only empties the place. If A is shown, a null
// call parks A in left; a later call with B schedules A for deletion and shows B. A null call on
// an empty place changes nothing, so a parked card survives repeated drops.
template <typename Card>
void ConversationRequestsModel::place(Card*& shown, Card*& left, Card* made) {
  if (shown) {
    // It leaves its place but stays for the views until the next card of it.
    if (left) left->deleteLater();
    left = shown;
    shown = nullptr;
  }
  if (!made) return;
  // The views still draw the one it replaces while they redraw: it goes on a later turn.
  if (left) left->deleteLater();
  left = nullptr;
  shown = made;
}

void ConversationRequestsModel::dropCards() {
  // The cast is needed because the template deduces Card from this argument too, and a bare
  // nullptr has no pointer type to deduce from.
  place(permission_, leftPermission_, static_cast<PermissionCardModel*>(nullptr));
  place(question_, leftQuestion_, static_cast<QuestionCardModel*>(nullptr));
  place(front_, leftFront_, static_cast<PermissionCardModel*>(nullptr));
  place(next_, leftNext_, static_cast<PermissionCardModel*>(nullptr));
}

// Works out the kind from shown_ and pending_, remakes only the cards whose request changed, then
// refreshes the queue and the records. Run choose first, or the dock may still show a dismissed
// request.
void ConversationRequestsModel::rebuild() {
  const domain::PermissionRequest* front = dockRequest();
  Kind kind = Kind::none;
  std::optional<domain::PermissionRequest> behind;
  if (front) {
    if (isQuestion(*front)) {
      kind = Kind::question;
    } else {
      // The first other tool request in pending_ goes behind the front one. Questions are passed
      // over: with tool A shown, then question Q and tool B, B is behind; with only Q left, A gets
      // the single permission card.
      for (const domain::PermissionRequest& request : pending_) {
        if (request.id != front->id && !isQuestion(request)) {
          behind = request;
          break;
        }
      }
      kind = behind ? Kind::queue : Kind::permission;
    }
  }
  const std::string key = front ? front->id : std::string();
  const QPointer<ConversationRequestsModel> self(this);
  // The queue's cards are records: the front one, which the queue answers,
  // draws the command it approves, as the dock's card does.
  const auto recordCard = [&](const domain::PermissionRequest& shown, bool front) {
    const auto respond = [respond = owner_.respond, shown](domain::PermissionAction action) {
      return respond(shown, std::move(action));
    };
    const auto idle = PermissionSubmitState::of(PermissionSubmitState::Kind::idle);
    constexpr auto record = PermissionCard::Presentation::record;
    constexpr auto layout = PermissionCard::LayoutStyle::card;
    auto* card = front ? new PermissionCardModel(shown, record, layout, idle, sent(shown.id), true, respond, tasks_,
                                                 PermissionCardModel::AnsweredByQueue{}, this)
                       : new PermissionCardModel(shown, record, layout, idle, sent(shown.id), true, respond,
                                                 tasks_, this);
    QQmlEngine::setObjectOwnership(card, QQmlEngine::CppOwnership);
    return card;
  };
  // While kind and request id stay the same the cards are kept, so an unrelated arrival does not
  // replace a card in use. If B arrives behind a lone A, the kind turns from permission to queue
  // and A gets a new front card.
  if (kind != kind_ || key != cardRequest_) {
    dropCards();
    kind_ = kind;
    cardRequest_ = key;
    // A copy, because the callbacks below outlive this call and pending_ may change under them.
    const domain::PermissionRequest request = front ? *front : domain::PermissionRequest{};
    const auto respond = [respond = owner_.respond, request](domain::PermissionAction action) {
      return respond(request, std::move(action));
    };
    const auto buttonsCard = [&](PermissionCard::LayoutStyle layout) {
      auto* card = new PermissionCardModel(request, PermissionCard::Presentation::interactive, layout,
                                           PermissionSubmitState::of(PermissionSubmitState::Kind::idle),
                                           sent(request.id), true, respond, tasks_, this);
      QQmlEngine::setObjectOwnership(card, QQmlEngine::CppOwnership);
      return card;
    };
    switch (kind) {
      case Kind::permission:
        place(permission_, leftPermission_, buttonsCard(PermissionCard::LayoutStyle::dock));
        break;
      case Kind::question: {
        QuestionAnswers::Inputs inputs;
        inputs.questions = *request.questions;
        inputs.skip = request.questionSkip;
        inputs.currentState = sent(request.id).value_or(SubmitState::of(SubmitState::Kind::idle));
        // The panel keeps the text of a question without options.
        inputs.freeformDraft = panel_.draftFor(identityOf(request));
        auto* card = new QuestionCardModel(
            inputs,
            [answer = owner_.answer, request](QuestionAnswers::Selections answers) {
              return answer(request, std::move(answers));
            },
            [recover = owner_.recover, request]() { return recover ? recover(request) : noRecovery(); },
            [self, id = request.id] {
              if (!self) return;
              // The card asks from inside its own signal: it goes on a later turn.
              QMetaObject::invokeMethod(
                  self.data(), [self, id] { if (self) self->dismiss(id); }, Qt::QueuedConnection);
            },
            tasks_, this);
        QQmlEngine::setObjectOwnership(card, QQmlEngine::CppOwnership);
        // Saved on each change without a rebuild, so the card being typed in stays. A card made
        // later for the request starts from this text.
        card->onFreeformDraftChanged = [self, request](const std::string& draft) {
          if (self) self->panel_.setDraft(identityOf(request), draft);
        };
        place(question_, leftQuestion_, card);
        break;
      }
      case Kind::queue:
        // A decision no swipe can give: the front card answers with its own buttons.
        place(front_, leftFront_,
              NeedsYouCardQueue::showsButtons(request) ? buttonsCard(PermissionCard::LayoutStyle::card)
                                                       : recordCard(request, true));
        break;
      case Kind::none:
        break;
    }
  }
  if (kind_ == Kind::queue) {
    const std::string nextID = behind ? behind->id : std::string();
    // The card behind can change while the front stays: with A, B and C pending, resolving B
    // remakes only this one, for C.
    if (!next_ || us(next_->requestID()) != nextID) {
      place(next_, leftNext_, behind ? recordCard(*behind, false) : nullptr);
    }
    queue_->setRequests(*front, behind);
    queue_->setOwnerState(sent(front->id));
  }
  // Each pending question not in the dock; an answered one leaves with its
  // request, as the conversation's history holds what came of it.
  records_.clear();
  for (const domain::PermissionRequest& request : pending_) {
    // While a tool request holds the dock every pending question is listed; while a question holds
    // it, only the others are.
    if (!isQuestion(request) || (kind_ == Kind::question && front && front->id == request.id)) continue;
    records_.push_back(QVariantMap{{QStringLiteral("requestID"), qs(request.id)},
                                   {QStringLiteral("prompt"), qs(PermissionCard::shownQuestionText(request.questions->front().prompt).withEllipsis())}});
  }
  // One signal serves all the notifying properties, so it comes last, once kind, cards and records
  // agree.
  Q_EMIT changed();
}

void ConversationRequestsModel::dismiss(const std::string& requestID) {
  if (const domain::PermissionRequest* request = find(requestID)) {
    // Marked before choose runs, which would otherwise be free to pick the same request again.
    panel_.dismissed.insert(identityOf(*request));
    if (shown_ == requestID) shown_.reset();
  }
  choose();
  rebuild();
}

void ConversationRequestsModel::openQuestion(const QString& requestID) {
  const domain::PermissionRequest* request = find(us(requestID));
  if (!request) return;
  // The dismissal has to go first: choose would turn away from a shown request that is still
  // marked dismissed.
  panel_.dismissed.erase(identityOf(*request));
  shown_ = request->id;
  choose();
  rebuild();
}

}  // namespace varn::ui::conversation
