#include "ui/testing/conversation_screen_owner.h"

#include <QMetaObject>
#include <QPointer>
#include <QQmlEngine>

#include <string>
#include <utility>
#include <vector>

#include "domain/conversation_annotation.h"
#include "domain/tolm_snapshot.h"
#include "support/clock.h"
#include "support/uuid.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/composer/annotation_sheet_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/timeline/timeline_services.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/timeline_screen_options.h"
#include "ui/testing/views_host.h"

namespace varn::ui::testing {

using namespace varn::ui::conversation;

namespace {

// A send through the fake host; one it recorded (not a duplicate) shows in
// the owner's timeline as the user's message, as a host's transcript would.
support::Task<ComposerSendOutcome> sendShown(QPointer<ConversationScreenOwner> owner, FakeHost* fake,
                                             support::Task<ComposerSendOutcome> send) {
  const std::size_t before = fake->record().sentMessages.size();
  const ComposerSendOutcome outcome = co_await std::move(send);
  if (owner && fake->record().sentMessages.size() > before) owner->showSent(fake->record().sentMessages.back().text);
  co_return outcome;
}

}  // namespace

ConversationScreenOwner::ConversationScreenOwner(
    ViewsHost& host, const FixtureConversation& shown,
    std::function<void(const std::string& hostID, const std::string& project)> startThread, QObject* parent)
    : QObject(parent),
      hostID_(shown.hostID),
      agentID_(shown.agentID),
      project_(shown.project),
      startThread_(std::move(startThread)),
      tasks_(host.tasks()) {
  const ViewTasks& tasks = tasks_;
  const std::shared_ptr<support::Clock> clock = hostClock(tasks);
  const domain::ConversationKey key{shown.hostID, shown.agentID};

  conversation::testing::FixtureTimeline opened =
      openHostTimeline(host, {.agentID = shown.agentID, .messages = shown.messages, .presented = key});
  list_ = opened.model;
  context_ = opened.context;
  conversation::TimelineViewModel::Options view = std::move(opened.view);
  const QPointer<ConversationScreenOwner> self(this);
  view.annotate = [self](const std::string& messageID, const std::string& passage) {
    if (self) self->annotate(messageID, passage);
  };
  timeline_ = std::make_unique<TimelineViewModel>(std::move(view));

  editor_ = ComposerEditingSession::make(
      key, [](session::ComposerDraft) -> support::Task<void> { co_return; }, tasks.main, clock);
  auto values = std::make_shared<ComposerOwnedValues>();
  controller_ = ComposerController::make(values, tasks.main, clock);
  ComposerInputs inputs;
  inputs.hostShortName = shown.hostID;
  inputs.editingSession = editor_;
  FakeHost* fake = &host.fakeHost();
  inputs.onSend = [self, fake, name = shown.name](std::string text, std::vector<domain::InputAttachment> attachments,
                                                   std::optional<std::string> identity) {
    return sendShown(self, fake, fake->sendMessage(name, std::move(text), std::move(attachments), std::move(identity)));
  };
  inputs.onSendAnnotatedDraft = [self, fake, name = shown.name](session::ComposerDraft draft) {
    return sendShown(self, fake, fake->sendAnnotatedDraft(name, std::move(draft)));
  };
  inputs.onOpenAnnotations = [self] {
    if (self) self->openAnnotations();
  };
  controller_->setInputs(std::move(inputs));
  composer_ = std::make_unique<ComposerViewModel>(controller_, tasks_);
  for (QObject* object : {static_cast<QObject*>(timeline_.get()), static_cast<QObject*>(composer_.get())}) {
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
  }
}

ConversationScreenOwner::~ConversationScreenOwner() {
  sheet_.reset();
  composer_.reset();
  timeline_.reset();
}

QObject* ConversationScreenOwner::timeline() const { return timeline_.get(); }
QObject* ConversationScreenOwner::composer() const { return composer_.get(); }
QObject* ConversationScreenOwner::annotationSheet() const { return sheet_.get(); }

void ConversationScreenOwner::annotate(const std::string& messageID, const std::string& passage) {
  std::vector<domain::ConversationAnnotation> annotations = editor_->annotations();
  annotations.push_back(domain::ConversationAnnotation{support::Uuid::random(), messageID, passage, ""});
  editor_->setAnnotations(std::move(annotations));
  controller_->noteBindings();  // the chip counts the draft's annotations
}

void ConversationScreenOwner::showSent(const std::string& text) {
  const support::Date now = tasks_.clock->now();
  domain::ChatMessage message;
  message.id = "conversation-sent-" + std::to_string(++sent_);
  message.agentID = agentID_;
  message.role = domain::MessageRole::user;
  message.turnID = "conversation-turn-" + std::to_string(sent_);
  message.parts = {domain::MessagePart::text(text)};
  message.state = domain::MessageState::done;
  message.createdAt = now;
  list_->upsert(message, false, true);
}

void ConversationScreenOwner::openAnnotations() {
  if (sheet_) return;
  sheet_ = std::make_unique<ComposerAnnotationSheetModel>(editor_, std::nullopt, tasks_);
  QQmlEngine::setObjectOwnership(sheet_.get(), QQmlEngine::CppOwnership);
  connect(sheet_.get(), &ComposerAnnotationSheetModel::dismissRequested, this,
          &ConversationScreenOwner::closeAnnotations);
  Q_EMIT annotationSheetChanged();
}

void ConversationScreenOwner::closeAnnotations() {
  if (!sheet_) return;
  // The sheet may be the one asking: it goes once its signal has returned.
  std::unique_ptr<ComposerAnnotationSheetModel> closing = std::move(sheet_);
  Q_EMIT annotationSheetChanged();
  closing.release()->deleteLater();
}

void ConversationScreenOwner::createThread() {
  if (canCreateThread() && startThread_) startThread_(hostID_, project_);
}

}  // namespace varn::ui::testing
