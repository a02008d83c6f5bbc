#include "ui/testing/conversation_screen_owner.h"

#include <QPointer>
#include <QQmlEngine>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "diff/turn_diff.h"
#include "domain/conversation_annotation.h"
#include "domain/history_page.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "session/session_records.h"
#include "session/sqlite_session_store.h"
#include "support/clock.h"
#include "support/uuid.h"
#include "ui/conversation/cards/question_answers.h"
#include "ui/conversation/composer/annotation_sheet_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/testing/fake_agent.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/host_thread_store.h"
#include "ui/testing/timeline_screen_options.h"
#include "ui/testing/views_host.h"

namespace varn::ui::testing {

using namespace varn::ui::conversation;

namespace {

// How many of the newest stored messages the screen opens on, and how many
// an older page brings.
constexpr std::int64_t kWindow = 100;
constexpr std::int64_t kOlderPage = 100;

// Where the next older page starts; none once the conversation's start is in.
struct OlderPages {
  std::optional<domain::TimelineCursor> next;
  bool opened = false;
};

// The stored window of the conversation: its newest messages, its turns and
// its open requests, each with the questions its host sent with it.
support::Task<domain::TolmSnapshot> storedWindow(std::shared_ptr<session::SqliteSessionStore> store,
                                                 domain::ConversationKey key,
                                                 std::vector<domain::PermissionRequest> hosted,
                                                 std::shared_ptr<OlderPages> older) {
  domain::TolmSnapshot window;
  domain::HistoryPage newest = co_await store->history(key.hostID, key.agentID, std::nullopt, kWindow);
  window.messages = std::move(newest.messages);
  older->next = newest.nextOlder;
  older->opened = true;
  window.turns = co_await store->turns(key.hostID, key.agentID);
  const domain::TolmSnapshot tail = co_await store->cachedTail(key.hostID, 0);
  for (const domain::PermissionRequest& request : tail.permissions) {
    if (request.agentID != key.agentID) continue;
    domain::PermissionRequest shown = request;
    const auto sent = std::find_if(hosted.begin(), hosted.end(), [&](const auto& each) { return each.id == request.id; });
    if (sent != hosted.end()) {
      shown.questions = sent->questions;
      shown.questionSkip = sent->questionSkip;
    }
    window.permissions.push_back(std::move(shown));
  }
  std::stable_sort(window.permissions.begin(), window.permissions.end(), [](const auto& a, const auto& b) {
    return a.createdAt.secondsSince2001 < b.createdAt.secondsSince2001;
  });
  co_return window;
}

// The page before the oldest one shown, oldest first.
support::Task<std::vector<domain::ChatMessage>> olderStored(std::shared_ptr<session::SqliteSessionStore> store,
                                                           domain::ConversationKey key,
                                                           std::shared_ptr<OlderPages> older) {
  if (!older->next) co_return std::vector<domain::ChatMessage>{};
  domain::HistoryPage page = co_await store->history(key.hostID, key.agentID, older->next, kOlderPage);
  older->next = page.nextOlder;
  co_return std::move(page.messages);
}

// An answer that reached the fake host goes to its agent, which resolves
// the request through the store (and goes on with a turn that waited).
support::Task<PermissionSubmitState> answeredThrough(ViewsHost* host, domain::ConversationKey key,
                                                    std::string requestID,
                                                    support::Task<PermissionSubmitState> answer) {
  const PermissionSubmitState state = co_await std::move(answer);
  if (state.kind == PermissionSubmitState::Kind::accepted) host->agent().answered(key.hostID, key.agentID, requestID);
  co_return state;
}

support::Task<bool> answerableAgain(FakeHost* fake, std::string requestID) { co_return !fake->answered(requestID); }

support::Task<std::optional<diff::TimelineTurnDiff>> turnPatch(std::string patch) {
  diff::TimelineTurnDiff diff;
  diff.patch = std::move(patch);
  co_return diff;
}

// A send through the fake host; one it took (not a duplicate) goes to its
// agent, and the timeline lands on the latest output, where the answer comes.
support::Task<ComposerSendOutcome> sendThrough(QPointer<ConversationScreenOwner> owner, ViewsHost* host,
                                              domain::ConversationKey key, support::Task<ComposerSendOutcome> send) {
  const std::size_t before = host->record().sentMessages.size();
  const ComposerSendOutcome outcome = co_await std::move(send);
  if (host->record().sentMessages.size() > before) {
    host->agent().delivered(key.hostID, key.agentID, host->record().sentMessages.back().text);
    if (owner) owner->screenModel().requestJump();
  }
  co_return outcome;
}

}  // namespace

ConversationScreenOwner::ConversationScreenOwner(
    ViewsHost& host, const FixtureConversation& shown,
    std::function<void(const std::string& hostID, const std::string& project)> startThread, QObject* parent)
    : QObject(parent),
      host_(host),
      hostID_(shown.hostID),
      agentID_(shown.agentID),
      project_(shown.project),
      startThread_(std::move(startThread)),
      tasks_(host.tasks()) {
  const std::shared_ptr<support::Clock> clock = hostClock(tasks_);
  const domain::ConversationKey key{shown.hostID, shown.agentID};
  const std::shared_ptr<session::SqliteSessionStore> store = host.threadStore().store();
  const QPointer<ConversationScreenOwner> self(this);
  ViewsHost* on = &host;
  FakeHost* fake = &host.fakeHost();

  ConversationScreenModel::Owner owner;
  HostThreadStore* changes = &host.threadStore();
  owner.changes = [changes] { return changes->changes(); };
  // The fixture's requests and the agent's, with their questions.
  std::vector<domain::PermissionRequest> hosted = shown.permissions;
  for (domain::PermissionRequest& asked : host.agent().asked(shown.agentID)) hosted.push_back(std::move(asked));
  auto older = std::make_shared<OlderPages>();
  owner.window = [store, key, hosted, older] { return storedWindow(store, key, hosted, older); };
  owner.olderPage = [store, key, older] { return olderStored(store, key, older); };
  owner.canLoadOlder = [older] { return !older->opened || older->next.has_value(); };
  owner.requests.respond = [on, fake, key](domain::PermissionRequest request, domain::PermissionAction action) {
    const std::string id = request.id;
    return answeredThrough(on, key, id, fake->answerPermission(id, std::move(action)));
  };
  owner.requests.answer = [on, fake, key](domain::PermissionRequest request, QuestionAnswers::Selections answers) {
    const std::string id = request.id;
    return answeredThrough(on, key, id,
                           fake->answerQuestion(id, std::map<std::string, std::vector<std::string>>(answers.begin(),
                                                                                                   answers.end())));
  };
  // A hung answer may be sent again while the host has had none.
  owner.requests.recover = [fake](domain::PermissionRequest request) -> support::Task<bool> {
    return answerableAgain(fake, request.id);
  };
  if (shown.turnPatch) {
    // The host's diff of each settled turn: the fixture's last patch.
    owner.turnDiffSource = diff::TimelineTurnDiffSource(
        key, support::Uuid::random(), [patch = *shown.turnPatch](std::vector<std::string>) {
          return turnPatch(patch);
        });
  }
  owner.parentTitle = shown.title;
  owner.readingState = [store, key] { return store->threadReadingState(key); };
  owner.saveReadingState = [store](session::ThreadReadingState state) {
    return store->saveThreadReadingState(std::move(state));
  };
  owner.recordReads = [self, store, key](std::vector<domain::ChatMessage> messages) -> support::Task<void> {
    for (const domain::ChatMessage& message : messages) co_await store->markRead(key, message.id);
    if (self) self->refreshUnread();
  };
  owner.retrySync = [on, key]() { return on->agent().resync(key.hostID, key.agentID); };
  owner.annotate = [self](const std::string& messageID, const std::string& passage) {
    if (self) self->annotate(messageID, passage);
  };
  owner.allowsMessageShare = true;
  owner.showsTimelineTimestamp = true;

  editor_ = ComposerEditingSession::make(
      key, [](session::ComposerDraft) -> support::Task<void> { co_return; }, tasks_.main, clock);
  ComposerInputs inputs;
  inputs.hostShortName = shown.hostID;
  // The input takes the focus as the screen comes on.
  inputs.focusOnEntry = true;
  // The host's model and how much of its context the conversation uses.
  inputs.modelContext.modelName = "Model A";
  inputs.modelContext.contextWindow = 200000;
  inputs.modelContext.usedTokens = 52000;
  inputs.editingSession = editor_;
  inputs.onSend = [self, on, fake, key, name = shown.name](std::string text,
                                                           std::vector<domain::InputAttachment> attachments,
                                                           std::optional<std::string> identity) {
    return sendThrough(self, on, key,
                       fake->sendMessage(name, std::move(text), std::move(attachments), std::move(identity)));
  };
  inputs.onSendAnnotatedDraft = [self, on, fake, key, name = shown.name](session::ComposerDraft draft) {
    return sendThrough(self, on, key, fake->sendAnnotatedDraft(name, std::move(draft)));
  };
  inputs.onOpenAnnotations = [self] {
    if (self) self->openAnnotations();
  };
  inputs.dictationAdmitted = true;
  inputs.dictation = fake->recordedDictation();

  ConversationScreenModel::Options options;
  options.key = key;
  options.owner = std::move(owner);
  options.composer = std::move(inputs);
  options.tasks = tasks_;
  options.clock = clock;
  options.environment = &host.environment();
  options.reduceMotion = host.environment().reduceMotion();
  screen_ = std::make_unique<ConversationScreenModel>(std::move(options));
  QQmlEngine::setObjectOwnership(screen_.get(), QQmlEngine::CppOwnership);
  refreshUnread();
  watching_ = support::ScopedTask<void>(support::spawn(tasks_.main, watchUnread(self, changes->changes())));
}

support::Task<void> ConversationScreenOwner::watchUnread(QPointer<ConversationScreenOwner> self,
                                                        support::AsyncStream<domain::TolmChange> changes) {
  while (std::optional<domain::TolmChange> change = co_await changes.next()) {
    if (!self) co_return;
    self->refreshUnread();
  }
  co_return;
}

ConversationScreenOwner::~ConversationScreenOwner() {
  sheet_.reset();
  screen_.reset();
}

QObject* ConversationScreenOwner::screen() const { return screen_.get(); }
QObject* ConversationScreenOwner::annotationSheet() const { return sheet_.get(); }
ComposerViewModel& ConversationScreenOwner::composerModel() const { return screen_->composer(); }

void ConversationScreenOwner::refreshUnread() {
  const QPointer<ConversationScreenOwner> self(this);
  support::spawn(tasks_.main, [self, store = host_.threadStore().store(),
                               key = domain::ConversationKey{hostID_, agentID_}]() -> support::Task<void> {
    session::SessionFilter filter;
    filter.hostID = key.hostID;
    const std::vector<session::ConversationOverview> lines = co_await store->overviews(filter);
    if (!self) co_return;
    for (const session::ConversationOverview& line : lines) {
      if (line.key == key) self->unread_ = line.unreadCount;
    }
  });
}

void ConversationScreenOwner::annotate(const std::string& messageID, const std::string& passage) {
  std::vector<domain::ConversationAnnotation> annotations = editor_->annotations();
  annotations.push_back(domain::ConversationAnnotation{support::Uuid::random(), messageID, passage, ""});
  editor_->setAnnotations(std::move(annotations));
  screen_->composerController().field().noteBindings();  // the chip counts the draft's annotations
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
