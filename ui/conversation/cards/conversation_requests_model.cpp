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

bool isQuestion(const domain::PermissionRequest& request) { return request.questions && !request.questions->empty(); }

PermissionPanelState::Identity identityOf(const domain::PermissionRequest& request) { return {request, std::nullopt}; }

// The owner's answer to a question; one it accepted is remembered, so the
// question keeps its record once it has left.
support::Task<PermissionSubmitState> answerQuestion(QPointer<QObject> holder,
                                                   std::function<void(const std::string&)> accepted,
                                                   ConversationRequestsModel::Owner owner,
                                                   domain::PermissionRequest request,
                                                   QuestionAnswers::Selections answers) {
  const std::string id = request.id;
  const PermissionSubmitState state = co_await owner.answer(std::move(request), std::move(answers));
  if (holder && state.kind == PermissionSubmitState::Kind::accepted) accepted(id);
  co_return state;
}

// Without a status check a hung answer stays hung.
support::Task<bool> noRecovery() { co_return false; }

}  // namespace

ConversationRequestsModel::ConversationRequestsModel(Owner owner, ViewTasks tasks, std::function<bool()> inForeground,
                                                     bool reduceMotion, QObject* parent)
    : QObject(parent), owner_(std::move(owner)), tasks_(tasks), inForeground_(std::move(inForeground)) {
  const std::function<support::Task<SubmitState>(domain::PermissionRequest, domain::PermissionAction)> respond =
      owner_.respond;
  queue_ = std::make_unique<NeedsYouQueueModel>(
      PermissionInteractionConfiguration{0.5, 1s, 3s},
      [respond](domain::PermissionRequest request, domain::PermissionAction action) {
        return respond(std::move(request), std::move(action));
      },
      nullptr, tasks_);
  queue_->setReduceMotion(reduceMotion);
  QQmlEngine::setObjectOwnership(queue_.get(), QQmlEngine::CppOwnership);
}

ConversationRequestsModel::~ConversationRequestsModel() = default;

QString ConversationRequestsModel::dockKind() const {
  switch (kind_) {
    case Kind::permission: return QStringLiteral("permission");
    case Kind::question: return QStringLiteral("question");
    case Kind::queue: return QStringLiteral("queue");
    case Kind::none: break;
  }
  return {};
}

const domain::PermissionRequest* ConversationRequestsModel::dockRequest() const {
  if (viewing_) {
    const auto found = std::find_if(answered_.begin(), answered_.end(),
                                    [&](const domain::PermissionRequest& each) { return each.id == *viewing_; });
    return found == answered_.end() ? nullptr : &*found;
  }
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

bool ConversationRequestsModel::dockChoiceQuestion() const {
  const domain::PermissionRequest* request = dockRequest();
  if (!request || !isQuestion(*request)) return false;
  return std::any_of(request->questions->begin(), request->questions->end(),
                     [](const domain::PermissionQuestion& q) { return !q.options.empty(); });
}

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
  choose();
  rebuild();
}

void ConversationRequestsModel::added(const std::vector<domain::PermissionRequest>& requests) {
  std::vector<domain::PermissionRequest> arriving = requests;
  std::stable_sort(arriving.begin(), arriving.end(), [](const auto& a, const auto& b) {
    return a.createdAt.secondsSince2001 < b.createdAt.secondsSince2001;
  });
  domain::TextSet dismissed;
  for (const PermissionPanelState::Identity& identity : panel_.dismissed) dismissed.insert(identity.request.id);
  const bool foreground = !inForeground_ || inForeground_();
  for (const domain::PermissionRequest& request : arriving) {
    const auto held = std::find_if(pending_.begin(), pending_.end(), [&](const auto& each) { return each.id == request.id; });
    if (held != pending_.end()) {
      *held = request;
    } else {
      pending_.push_back(request);
    }
    const domain::PermissionRequest* current = shown_ ? find(*shown_) : nullptr;
    const PermissionPresentation::Decision decision = PermissionPresentation::decide(
        current ? std::optional(*current) : std::nullopt, request, foreground, dismissed);
    if (decision.kind == PermissionPresentation::Decision::Kind::present) {
      shown_ = decision.request->id;
      viewing_.reset();
    }
  }
  choose();
  rebuild();
}

void ConversationRequestsModel::resolved(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const auto gone = std::find_if(pending_.begin(), pending_.end(), [&](const auto& each) { return each.id == id; });
    if (gone == pending_.end()) continue;
    pending_.erase(gone);
  }
  choose();
  rebuild();
}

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

void ConversationRequestsModel::dropCards() {
  for (QObject* card : {static_cast<QObject*>(permission_), static_cast<QObject*>(question_),
                        static_cast<QObject*>(front_), static_cast<QObject*>(next_)}) {
    // The QML may still hold it while it redraws: it goes on a later turn.
    if (card) card->deleteLater();
  }
  permission_ = nullptr;
  question_ = nullptr;
  front_ = nullptr;
  next_ = nullptr;
}

void ConversationRequestsModel::rebuild() {
  const domain::PermissionRequest* front = dockRequest();
  Kind kind = Kind::none;
  std::optional<domain::PermissionRequest> behind;
  if (front) {
    if (isQuestion(*front)) {
      kind = Kind::question;
    } else {
      for (const domain::PermissionRequest& request : pending_) {
        if (request.id != front->id && !isQuestion(request)) {
          behind = request;
          break;
        }
      }
      kind = behind ? Kind::queue : Kind::permission;
    }
  }
  const std::string key = front ? front->id + (viewing_ ? "#viewing" : "") : std::string();
  const QPointer<ConversationRequestsModel> self(this);
  const auto recordCard = [&](const domain::PermissionRequest& shown) {
    auto* card = new PermissionCardModel(
        shown, PermissionCard::Presentation::record, PermissionCard::LayoutStyle::card,
        PermissionSubmitState::of(PermissionSubmitState::Kind::idle), std::nullopt, true,
        [respond = owner_.respond, shown](domain::PermissionAction action) { return respond(shown, std::move(action)); },
        tasks_, this);
    QQmlEngine::setObjectOwnership(card, QQmlEngine::CppOwnership);
    return card;
  };
  if (kind != kind_ || key != cardRequest_) {
    dropCards();
    kind_ = kind;
    cardRequest_ = key;
    const domain::PermissionRequest request = front ? *front : domain::PermissionRequest{};
    const auto respond = [respond = owner_.respond, request](domain::PermissionAction action) {
      return respond(request, std::move(action));
    };
    switch (kind) {
      case Kind::permission:
        permission_ = new PermissionCardModel(request, PermissionCard::Presentation::interactive,
                                              PermissionCard::LayoutStyle::dock,
                                              PermissionSubmitState::of(PermissionSubmitState::Kind::idle), std::nullopt,
                                              true, respond, tasks_, this);
        QQmlEngine::setObjectOwnership(permission_, QQmlEngine::CppOwnership);
        break;
      case Kind::question: {
        QuestionAnswers::Inputs inputs;
        inputs.questions = *request.questions;
        inputs.skip = request.questionSkip;
        inputs.readOnly = viewing_.has_value();
        // The panel keeps the text of a question without options.
        inputs.freeformDraft = panel_.draftFor(identityOf(request));
        const auto accepted = [self](const std::string& id) {
          if (!self) return;
          const auto pending = std::find_if(self->pending_.begin(), self->pending_.end(),
                                            [&](const auto& each) { return each.id == id; });
          if (pending == self->pending_.end()) return;
          const bool known = std::any_of(self->answered_.begin(), self->answered_.end(),
                                         [&](const auto& each) { return each.id == id; });
          if (!known) self->answered_.push_back(*pending);
        };
        question_ = new QuestionCardModel(
            inputs,
            [self, accepted, owner = owner_, request](QuestionAnswers::Selections answers) {
              return answerQuestion(QPointer<QObject>(self.data()), accepted, owner, request, std::move(answers));
            },
            [recover = owner_.recover, request]() { return recover ? recover(request) : noRecovery(); },
            [self, id = request.id] {
              if (!self) return;
              // The card asks from inside its own signal: it goes on a later turn.
              QMetaObject::invokeMethod(
                  self.data(), [self, id] { if (self) self->dismiss(id); }, Qt::QueuedConnection);
            },
            tasks_, this);
        QQmlEngine::setObjectOwnership(question_, QQmlEngine::CppOwnership);
        question_->onFreeformDraftChanged = [self, request](const std::string& draft) {
          if (self) self->panel_.setDraft(identityOf(request), draft);
        };
        break;
      }
      case Kind::queue:
        front_ = recordCard(request);
        break;
      case Kind::none:
        break;
    }
  }
  if (kind_ == Kind::queue) {
    const std::string nextID = behind ? behind->id : std::string();
    if (!next_ || us(next_->requestID()) != nextID) {
      if (next_) next_->deleteLater();
      next_ = behind ? recordCard(*behind) : nullptr;
    }
    queue_->setRequests(*front, behind);
  }
  records_.clear();
  const auto record = [this](const domain::PermissionRequest& request, bool readOnly) {
    records_.push_back(QVariantMap{{QStringLiteral("requestID"), qs(request.id)},
                                   {QStringLiteral("prompt"), qs(PermissionCard::shownQuestionText(request.questions->front().prompt))},
                                   {QStringLiteral("readOnly"), readOnly}});
  };
  for (const domain::PermissionRequest& request : pending_) {
    if (!isQuestion(request) || (kind_ == Kind::question && !viewing_ && front && front->id == request.id)) continue;
    record(request, false);
  }
  for (const domain::PermissionRequest& request : answered_) {
    if (!find(request.id)) record(request, true);
  }
  Q_EMIT changed();
}

void ConversationRequestsModel::dismiss(const std::string& requestID) {
  if (viewing_ && *viewing_ == requestID) {
    viewing_.reset();
  } else if (const domain::PermissionRequest* request = find(requestID)) {
    panel_.dismissed.insert(identityOf(*request));
    if (shown_ == requestID) shown_.reset();
  }
  choose();
  rebuild();
}

void ConversationRequestsModel::openQuestion(const QString& requestID) {
  const std::string id = us(requestID);
  if (viewing_ == id) {
    viewing_.reset();  // the record's button again: the view closes
  } else if (const domain::PermissionRequest* request = find(id)) {
    panel_.dismissed.erase(identityOf(*request));
    shown_ = id;
    viewing_.reset();
  } else if (std::any_of(answered_.begin(), answered_.end(), [&](const auto& each) { return each.id == id; })) {
    viewing_ = id;
  } else {
    return;
  }
  choose();
  rebuild();
}

}  // namespace varn::ui::conversation
