#include "ui/testing/conversation_screen_owner.h"

#include <QPointer>
#include <QQmlEngine>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "diff/turn_diff.h"
#include "domain/conversation_annotation.h"
#include "domain/history_page.h"
#include "domain/queued_input.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "session/composer_draft_coordinator.h"
#include "session/session_records.h"
#include "session/sqlite_session_store.h"
#include "surfaces/resource_channel.h"
#include "support/clock.h"
#include "support/uuid.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/cards/question_answers.h"
#include "ui/conversation/composer/annotation_sheet_model.h"
#include "ui/conversation/composer/attention_deck_model.h"
#include "ui/conversation/composer/attention_pages.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/attachment_strip_model.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/composer/composer_field.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/composer/pending_queue_model.h"
#include "ui/conversation/composer/pending_queue_rules.h"
#include "ui/conversation/composer/queue_drawer_model.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/conversation/timeline/timeline_sync_banner_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/fake_agent.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/host_images.h"
#include "ui/testing/host_thread_store.h"
#include "ui/testing/outbox_channel.h"
#include "ui/testing/timeline_screen_options.h"
#include "ui/testing/views_host.h"

namespace varn::ui::testing {

using namespace varn::ui::conversation;

namespace {

// How many of the newest stored messages the screen opens on, and how many
// an older page brings.
constexpr std::int64_t kWindow = 100;
constexpr std::int64_t kOlderPage = 100;

// The ecosystem of the fixture hosts' agents, as their file channel names it.
constexpr const char* kEcosystem = "codex";

// Where the next older page starts: the store's cursor while it holds more;
// then the host's pages, its cursor once one answered and whether it holds
// more. `failed`: the last older read failed; `issue`: why it failed, none
// once an older read succeeded. `latestIssue`: why the last read of the
// latest window failed, none once one succeeded or the conversation was
// synchronised again: an older page that comes meanwhile leaves it, since
// the latest output is still not shown. The banner tells the latest
// window's failure first.
struct OlderPages {
  std::optional<domain::TimelineCursor> next;
  bool opened = false;
  std::optional<std::string> hostCursor;
  bool hostExhausted = false;
  bool failed = false;
  std::optional<domain::TranscriptSyncError> issue;
  std::optional<domain::TranscriptSyncError> latestIssue;

  std::optional<domain::TranscriptSyncError> localIssue() const { return latestIssue ? latestIssue : issue; }
};

// The stored window of the conversation: its newest messages, its turns and
// its open requests, each with the questions its host sent with it.
support::Task<domain::TolmSnapshot> storedWindow(HostThreadStore* thread, domain::ConversationKey key,
                                                 std::vector<domain::PermissionRequest> hosted,
                                                 std::shared_ptr<OlderPages> older) {
  const std::shared_ptr<session::SqliteSessionStore> store = thread->store();
  domain::TolmSnapshot window;
  domain::HistoryPage newest = co_await thread->history(key.hostID, key.agentID, std::nullopt, kWindow);
  window.messages = std::move(newest.messages);
  older->next = newest.nextOlder;
  older->opened = true;
  older->hostCursor.reset();
  older->hostExhausted = false;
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

// The host's page before the oldest message shown, once the store holds
// none older: from the host's cursor when it gave one, else before that
// message. A cursor given twice, or a page of nothing that says more may
// come, ends the host's pages rather than asking again for ever.
support::Task<domain::HistoryPage> olderHosted(QPointer<ConversationScreenOwner> owner, FakeHost* host,
                                               const FixtureConversation* shown, std::shared_ptr<OlderPages> older) {
  domain::HistoryRequest request;
  request.agentID = shown->agentID;
  request.remoteCursor = older->hostCursor;
  request.limit = kOlderPage;
  if (owner) {
    const timeline::TimelineListModel& list = owner->screenModel().listModel();
    if (!list.messageIDs().empty()) {
      request.beforeMessageID = list.messageIDs().front();
      if (const domain::ChatMessage* oldest = list.sourceMessage(list.messageIDs().front())) {
        request.beforePosition = oldest->position;
      }
    }
  }
  domain::HistoryPage page = co_await host->history(*shown, std::move(request));
  if (const auto* more = std::get_if<domain::availability::More>(&page.availability)) {
    if (page.messages.empty() || older->hostCursor == more->remoteCursor) {
      older->hostExhausted = true;
    } else {
      older->hostCursor = more->remoteCursor;
    }
  } else if (std::holds_alternative<domain::availability::Exhausted>(page.availability)) {
    older->hostExhausted = true;
  } else if (const auto* unavailable = std::get_if<domain::availability::Unavailable>(&page.availability)) {
    page.issue = unavailable->reason;  // read as a failed page: the banner's retry asks again
  }
  co_return page;
}

// The page before the oldest one shown, oldest first: the store's while it
// holds older messages, then the host's. A read that failed, or that could
// not be answered (an issue and no message), brings nothing and is
// remembered as failed, its cursor kept for the retry; one that succeeds
// clears the failure.
support::Task<std::vector<domain::ChatMessage>> olderStored(QPointer<ConversationScreenOwner> owner,
                                                           HostThreadStore* store, FakeHost* host,
                                                           const FixtureConversation* shown,
                                                           std::shared_ptr<OlderPages> older) {
  const bool stored = older->next.has_value();
  if (!stored && older->hostExhausted) co_return std::vector<domain::ChatMessage>{};
  domain::HistoryPage page;
  std::exception_ptr failure;
  try {
    if (stored) {
      page = co_await store->history(shown->hostID, shown->agentID, older->next, kOlderPage);
    } else {
      page = co_await olderHosted(owner, host, shown, older);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && support::isCancellation(failure)) co_return std::vector<domain::ChatMessage>{};
  if (failure || (page.messages.empty() && page.issue)) {
    older->failed = true;
    older->issue = failure ? domain::syncIssueOfFailedRead(failure) : *page.issue;
    co_return std::vector<domain::ChatMessage>{};
  }
  older->failed = false;
  older->issue.reset();
  if (stored) older->next = page.nextOlder;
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

// A page of a subagent's transcript, as the store keeps it under the
// subagent's own id.
support::Task<domain::HistoryPage> subagentPage(std::shared_ptr<session::SqliteSessionStore> store, std::string hostID,
                                                std::string childID, std::optional<std::string> cursor) {
  std::optional<domain::TimelineCursor> before;
  if (cursor) before = domain::TimelineCursor{*cursor};
  co_return co_await store->history(hostID, childID, before, kOlderPage);
}

support::Task<bool> answerableAgain(FakeHost* fake, std::string requestID) { co_return !fake->answered(requestID); }

// The banner's retry of the synchronisation: once the host sent the
// conversation again, the screen follows its latest output, so a failed read
// of the latest window no longer stands.
support::Task<void> resynced(ViewsHost* host, domain::ConversationKey key, std::shared_ptr<OlderPages> older) {
  co_await host->agent().resync(key.hostID, key.agentID);
  older->latestIssue.reset();
}

// Before a jump to the latest output: the shown window is the latest while
// it holds the newest stored message; otherwise (a message the screen never
// followed) the latest stored window takes its place, and the older pages
// start again from it. False when a read failed: the jump does not happen
// and the banner tells why.
support::Task<bool> latestWindow(QPointer<ConversationScreenOwner> owner, HostThreadStore* store,
                                 domain::ConversationKey key, std::vector<domain::PermissionRequest> hosted,
                                 std::shared_ptr<OlderPages> older) {
  std::exception_ptr failure;
  std::optional<domain::TolmSnapshot> window;
  try {
    const domain::HistoryPage newest = co_await store->history(key.hostID, key.agentID, std::nullopt, 1);
    if (!owner) co_return false;
    if (!newest.messages.empty() && !owner->screenModel().listModel().sourceMessage(newest.messages.back().id)) {
      window = co_await storedWindow(store, key, hosted, older);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!owner) co_return false;
  if (failure) {
    if (support::isCancellation(failure)) co_return false;
    older->latestIssue = domain::syncIssueOfFailedRead(failure);
    owner->screenModel().banner().refresh();
    co_return false;
  }
  const bool wasFailing = older->latestIssue.has_value();
  older->latestIssue.reset();
  if (window) {
    older->failed = false;
    older->issue.reset();
    owner->screenModel().presentLatestWindow(std::move(*window));
  } else if (wasFailing) {
    owner->screenModel().banner().refresh();
  }
  co_return true;
}

// A save of the editing session through the coordinator. Once the screen
// went, its newest draft was handed over whole (`handedOver`): a save that
// was still waiting for the one before it would write an older draft after
// that, and writes nothing.
support::Task<void> draftSaved(std::shared_ptr<session::ComposerDraftCoordinator> drafts,
                               std::shared_ptr<const bool> handedOver, session::ComposerDraft draft) {
  if (*handedOver) co_return;
  co_await drafts->save(std::move(draft)).value();
}

// The conversation's draft as the store keeps it once the writes before
// have ended, or the newest one whose write has not succeeded, taken by the
// editing session unless the user began typing meanwhile. A stored draft
// that cannot be read is not taken: it stands in the store until the user's
// own draft is written over it.
support::Task<void> storedDraft(std::weak_ptr<ComposerEditingSession> editor,
                                std::shared_ptr<session::ComposerDraftCoordinator> drafts,
                                domain::ConversationKey key) {
  std::string expected;
  if (const auto session = editor.lock()) {
    expected = session->draftRevision();
  } else {
    co_return;
  }
  std::optional<session::ComposerDraft> stored;
  std::exception_ptr failure;
  try {
    stored = co_await drafts->draft(key);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && support::isCancellation(failure)) co_return;
  if (const auto unsaved = drafts->unsavedDraft(key)) {
    stored = *unsaved;
  } else if (failure) {
    co_return;
  }
  if (const auto session = editor.lock()) session->load(stored, std::nullopt, expected);
}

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

// A send while the agent's turn runs: it waits in the store's queue of the
// conversation (under the draft's identity, so that a second tap of the same
// send queues nothing more), and the screen shows it there.
support::Task<ComposerSendOutcome> queueBehindTurn(QPointer<ConversationScreenOwner> owner,
                                                  std::shared_ptr<session::SqliteSessionStore> store,
                                                  std::shared_ptr<support::Clock> clock, domain::ConversationKey key,
                                                  std::string text, std::vector<domain::InputAttachment> attachments,
                                                  std::optional<std::string> identity) {
  domain::QueuedInput input;
  input.id = identity.value_or(support::Uuid::random().text());
  input.key = key;
  input.text = std::move(text);
  input.attachments = std::move(attachments);
  input.reason = domain::QueueReason::agentBusy;
  input.enqueuedAt = clock->now();
  input.state = domain::QueueItemState::waiting;
  co_await store->acceptQueuedInput(std::move(input), std::nullopt);
  if (owner) owner->queuedOne();
  co_return ComposerSendOutcome::queuedBehindActiveTurn;
}

// One change of a queued input through the store: `change` edits the stored
// input (false: the input is not there, or not the change's to make), the
// request is recorded with the fake host, the queue shown again.
support::Task<bool> changeQueued(QPointer<ConversationScreenOwner> owner,
                                 std::shared_ptr<session::SqliteSessionStore> store, FakeHost* fake,
                                 domain::ConversationKey key, std::string id, std::string request,
                                 std::function<bool(domain::QueuedInput&)> change) {
  std::vector<domain::QueuedInput> items = co_await store->queuedInputs(key);
  const auto found = std::find_if(items.begin(), items.end(), [&](const auto& each) { return each.id == id; });
  if (found == items.end() || !change(*found)) co_return false;
  co_await store->saveQueuedInput(*found);
  fake->queueRequest(std::move(request));
  if (owner) owner->refreshQueue();
  co_return true;
}

// What `agentWorking` asks: the agent on a turn it does not answer, and two
// of the user's sends waiting behind it in the store's queue, the second
// with the photo staged in the host's outbox.
support::Task<void> atWork(ViewsHost* host, std::shared_ptr<session::SqliteSessionStore> store,
                           std::shared_ptr<support::Clock> clock, domain::ConversationKey key, bool* written) {
  co_await host->agent().workOn(key.hostID, key.agentID, "Set up the cache as well.");
  int number = 0;
  for (const char* text : {"Then run the linters", "Open a pull request once it is green"}) {
    domain::QueuedInput input;
    input.id = key.agentID + "-queued-" + std::to_string(++number);
    input.key = key;
    input.text = text;
    input.reason = domain::QueueReason::agentBusy;
    input.enqueuedAt = clock->now();
    if (number == 2) {
      domain::InputAttachment photo;
      photo.id = input.id + "-photo";
      photo.kind = domain::AttachmentKind::image;
      photo.outboxKey = "outbox/photo.png";
      photo.fileName = "photo.png";
      photo.mimeType = "image/png";
      photo.byteSize = 48213;
      photo.remoteRef = "uploads/photo.png";
      photo.state = domain::InputAttachmentState::uploaded;
      input.attachments = {std::move(photo)};
    }
    co_await store->acceptQueuedInput(std::move(input), std::nullopt);
  }
  *written = true;
}

// The timeline's reads of the store: older pages, what the last read's
// failure left (the banner's retry and local issue), and the latest window
// before a jump.
void wireReads(ConversationScreenModel::Owner& owner, QPointer<ConversationScreenOwner> self, HostThreadStore* store,
               FakeHost* host, const FixtureConversation* shown, const std::vector<domain::PermissionRequest>& hosted,
               const std::shared_ptr<OlderPages>& older) {
  const domain::ConversationKey key{shown->hostID, shown->agentID};
  owner.olderPage = [self, store, host, shown, older] { return olderStored(self, store, host, shown, older); };
  owner.canLoadOlder = [older] { return !older->opened || older->next.has_value() || !older->hostExhausted; };
  owner.didFailLoadingOlder = [older] { return older->failed; };
  owner.localIssue = [older] { return older->localIssue(); };
  owner.prepareLatestWindow = [self, store, key, hosted, older] {
    return latestWindow(self, store, key, hosted, older);
  };
}

// What the rows and the list ask of the owner: the host's pictures, the
// resend of an unconfirmed message, and a tap on the list.
void wireRows(ConversationScreenModel::Owner& owner, QPointer<ConversationScreenOwner> self,
              const domain::ConversationKey& key) {
  // The host's pictures: the photos a user sent and the files an agent sent.
  const std::shared_ptr<surfaces::AttachmentResourceChannel> images = hostImageChannel();
  owner.sentImageChannel = images;
  owner.sentImageHostID = key.hostID;
  owner.fileChannel = AttachmentSource{images, key.hostID, kEcosystem};
  owner.onResendUnknown = [self](const std::string& messageID) {
    if (self) self->resend(messageID);
  };
  // A tap on the list leaves the composer: its input gives up the focus.
  owner.onTimelineTap = [self] {
    if (self) self->screenModel().composerController().field().resignComposerFocus();
  };
}

// The attention deck's pages: the host's conversations with open requests
// as the store holds them. Another's page opens that conversation's screen
// (the deck as it was left kept by the host), whose back control comes back.
void wireAttention(ConversationScreenModel::Owner& owner, const QPointer<ConversationScreenOwner>& self,
                   ViewsHost& host, const domain::ConversationKey& key) {
  ViewsHost* on = &host;
  owner.attentionPages = [store = host.threadStore().store(),
                          hostID = key.hostID]() -> support::Task<std::vector<AttentionPage>> {
    const domain::TolmSnapshot tail = co_await store->cachedTail(hostID, 0);
    co_return attentionPages(tail, hostID);
  };
  owner.openFull = [self, on](domain::ConversationKey target, AttentionAway away) {
    for (const auto& [name, conversation] : on->conversations()) {
      if (conversation.hostID == target.hostID && conversation.agentID == target.agentID) {
        on->openFromAttention(name, std::move(away));
        return;
      }
    }
    // No screen of it here: the deck stays as it was.
    if (self) self->screenModel().attention().restore(away);
  };
  if (host.canReturnFromAttention()) owner.returnFromFull = [on] { on->returnFromAttention(); };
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
      name_(shown.name),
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
  owner.changes = [changes, hostID = shown.hostID] { return changes->changes(hostID); };
  // The agent's requests and the fixture's, with their questions (the
  // agent's first: a store kept from an earlier run lists them among the
  // fixture's, without their questions).
  std::vector<domain::PermissionRequest> hosted = host.agent().asked(shown.hostID, shown.agentID);
  hosted.insert(hosted.end(), shown.permissions.begin(), shown.permissions.end());
  auto older = std::make_shared<OlderPages>();
  owner.window = [changes, key, hosted, older] { return storedWindow(changes, key, hosted, older); };
  wireReads(owner, self, changes, fake, &host.conversation(shown.name), hosted, older);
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
  // What the user does with the queued inputs goes to the store.
  PendingQueueActions queue;
  queue.onEdit = [self, store, fake, key](std::string id, std::string text) {
    const std::string request = "edit " + id + " " + text;
    return changeQueued(self, store, fake, key, id, request, [text](domain::QueuedInput& input) {
      if (input.state != domain::QueueItemState::waiting) return false;
      input.text = text;
      return true;
    });
  };
  queue.onRemoveAttachment = [self, store, fake, key](std::string id, std::string file) {
    return changeQueued(self, store, fake, key, id, "removeAttachment " + id + " " + file,
                        [file](domain::QueuedInput& input) {
                          return std::erase_if(input.attachments, [&](const auto& each) { return each.id == file; }) > 0;
                        });
  };
  queue.onRetryAttachment = [self, store, fake, key](std::string id, std::string file) {
    return changeQueued(self, store, fake, key, id, "retryAttachment " + id + " " + file,
                        [file](domain::QueuedInput& input) {
                          for (domain::InputAttachment& attachment : input.attachments) {
                            if (attachment.id != file) continue;
                            attachment.state = domain::InputAttachmentState::uploading;
                            return true;
                          }
                          return false;
                        });
  };
  queue.onCancel = [self, store, fake, key](std::string id) -> support::Task<bool> {
    co_await store->removeQueuedInput(id, key);
    fake->queueRequest("cancel " + id);
    if (self) self->refreshQueue();
    co_return true;
  };
  queue.onRetry = [self, store, fake, key](std::string id) -> support::Task<bool> {
    const std::optional<domain::QueuedInput> again = co_await store->retryQueuedInput(id, key);
    fake->queueRequest("retry " + id);
    if (self) self->refreshQueue();
    co_return again.has_value();
  };
  queue.onMove = [self, store, fake, key](std::vector<std::string> order) -> support::Task<bool> {
    std::string request = "move";
    for (const std::string& id : order) request += " " + id;
    const bool moved = co_await store->reorderQueuedInputs(key, std::move(order));
    fake->queueRequest(std::move(request));
    if (self) self->refreshQueue();
    co_return moved;
  };
  queue.onSendNowItemID = [self, fake](std::string id) -> support::Task<bool> {
    fake->queueRequest("sendNow " + id);
    if (self) self->dispatchQueued(id);
    co_return true;
  };
  owner.queue = std::move(queue);
  owner.parentTitle = shown.title;
  owner.readSubagent = [store, key](std::string childID, std::optional<std::string> cursor) {
    return subagentPage(store, key.hostID, std::move(childID), std::move(cursor));
  };
  owner.readingState = [store, key] { return store->threadReadingState(key); };
  owner.saveReadingState = [store](session::ThreadReadingState state) {
    return store->saveThreadReadingState(std::move(state));
  };
  owner.recordReads = [self, store, key](std::vector<domain::ChatMessage> messages) -> support::Task<void> {
    for (const domain::ChatMessage& message : messages) co_await store->markRead(key, message.id);
    if (self) self->refreshUnread();
  };
  owner.retrySync = [on, key, older] { return resynced(on, key, older); };
  owner.annotate = [self](const std::string& messageID, const std::string& passage) {
    if (self) self->annotate(messageID, passage);
  };
  wireRows(owner, self, key);
  wireAttention(owner, self, host, key);
  owner.allowsMessageShare = true;
  owner.showsTimelineTimestamp = true;

  // The draft is kept in the thread store, in the order its changes were
  // made, and the one kept there comes back when the screen opens again.
  const std::shared_ptr<session::ComposerDraftCoordinator> drafts = host.drafts();
  editor_ = ComposerEditingSession::make(
      key,
      [drafts, handedOver = std::shared_ptr<const bool>(draftHandedOver_)](session::ComposerDraft draft) {
        return draftSaved(drafts, handedOver, std::move(draft));
      },
      tasks_.main, clock);
  drafting_ = support::ScopedTask<void>(support::spawn(tasks_.main, storedDraft(editor_, drafts, key)));
  ComposerInputs inputs;
  inputs.hostShortName = shown.hostID;
  // The input takes the focus as the screen comes on.
  inputs.focusOnEntry = true;
  // The host's model and how much of its context the conversation uses.
  inputs.modelContext.modelName = "Model A";
  inputs.modelContext.contextWindow = 200000;
  inputs.modelContext.usedTokens = 52000;
  inputs.editingSession = editor_;
  // The host's outbox, where staged and queued attachments wait.
  inputs.attachmentChannel = stagedOutboxChannel();
  inputs.attachmentHostID = shown.hostID;
  inputs.onSend = [self, on, fake, store, clock, key, name = shown.name](
                      std::string text, std::vector<domain::InputAttachment> attachments,
                      std::optional<std::string> identity) {
    if (on->agent().busy(key.hostID, key.agentID)) {
      return queueBehindTurn(self, store, clock, key, std::move(text), std::move(attachments), std::move(identity));
    }
    return sendThrough(self, on, key,
                       fake->sendMessage(name, std::move(text), std::move(attachments), std::move(identity)));
  };
  inputs.onSendAnnotatedDraft = [self, on, fake, key, name = shown.name](session::ComposerDraft draft) {
    return sendThrough(self, on, key, fake->sendAnnotatedDraft(name, std::move(draft)));
  };
  inputs.onOpenAnnotations = [self] {
    if (self) self->openAnnotations();
  };
  inputs.onInterrupt = [self] {
    if (self) self->interrupt();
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
  options.attentionReturn = host.takeAttentionReturn();
  screen_ = std::make_unique<ConversationScreenModel>(std::move(options));
  QQmlEngine::setObjectOwnership(screen_.get(), QQmlEngine::CppOwnership);
  refreshUnread();
  refreshQueue();
  if (host.options().agentWorking) {
    auto work = [self, on, store, clock, key]() -> support::Task<void> {
      bool written = false;
      co_await atWork(on, store, clock, key, &written);
      if (!self) co_return;
      self->working_ = written;
      self->refreshQueue();
    };
    preset_ = support::ScopedTask<void>(support::spawn(tasks_.main, std::move(work)));
  }
  watching_ = support::ScopedTask<void>(support::spawn(tasks_.main, watchStore(self, changes->changes(hostID_))));
}

void ConversationScreenOwner::resend(const std::string& messageID) {
  if (!resending_.insert(messageID).second) return;  // one resend of a message at a time
  const QPointer<ConversationScreenOwner> self(this);
  support::spawn(tasks_.main, [self, host = &host_, key = domain::ConversationKey{hostID_, agentID_},
                               messageID]() -> support::Task<void> {
    const bool delivered = co_await host->fakeHost().resendMessage(messageID);
    if (!self) co_return;
    self->resending_.erase(messageID);
    const domain::ChatMessage* shown = self->screen_->listModel().sourceMessage(messageID);
    if (!delivered || !shown) co_return;
    // The host has it now: the store holds it sent, and the screen follows.
    domain::change::MessagesUpserted sent;
    sent.messages.push_back(*shown);
    sent.messages.back().state = domain::MessageState::done;
    sent.source = domain::MessageSource::live;
    co_await host->threadStore().ingest(std::move(sent), key.hostID);
  });
}

void ConversationScreenOwner::interrupt() {
  ComposerInputs asking = screen_->composerInputs();
  if (asking.stopRequesting) return;
  asking.stopRequesting = true;
  screen_->setComposerInputs(std::move(asking));
  const QPointer<ConversationScreenOwner> self(this);
  support::spawn(tasks_.main, [self, fake = &host_.fakeHost(), name = name_]() -> support::Task<void> {
    co_await fake->interruptTurn(name);
    if (!self) co_return;
    ComposerInputs answered = self->screen_->composerInputs();
    answered.stopRequesting = false;
    self->screen_->setComposerInputs(std::move(answered));
  });
}

support::Task<void> ConversationScreenOwner::watchStore(QPointer<ConversationScreenOwner> self,
                                                       support::AsyncStream<domain::TolmChange> changes) {
  while (std::optional<domain::TolmChange> change = co_await changes.next()) {
    if (!self) co_return;
    if (self->mayChangeUnread(*change)) self->refreshUnread();
    // The turn of this conversation ended: the next queued input goes.
    const auto* turn = change->as<domain::change::TurnChanged>();
    if (turn && turn->turn.agentID == self->agentID_ && turn->turn.status != domain::TurnStatus::active) {
      self->dispatchQueued(std::nullopt);
    }
  }
  co_return;
}

void ConversationScreenOwner::queuedOne() {
  refreshQueue();
  // The turn may have ended while the input was being written.
  if (!host_.agent().busy(hostID_, agentID_)) dispatchQueued(std::nullopt);
}

bool ConversationScreenOwner::openedAsAsked() const {
  if (!host_.options().agentWorking) return true;
  return working_ && screen_->queuedInputs().size() == 2 && screen_->timeline().typing() &&
         screen_->subagentChip() != nullptr && screen_->queueDrawer()->queueModel()->picturesSettled();
}

void ConversationScreenOwner::refreshQueue() {
  const QPointer<ConversationScreenOwner> self(this);
  support::spawn(tasks_.main, [self, store = host_.threadStore().store(),
                               key = domain::ConversationKey{hostID_, agentID_}]() -> support::Task<void> {
    std::vector<domain::QueuedInput> items = co_await store->queuedInputs(key);
    if (!self) co_return;
    // Any waiting input may be sent at once, ahead of the others.
    std::set<std::string> eligible;
    for (const domain::QueuedInput& input : items) {
      if (input.state == domain::QueueItemState::waiting) eligible.insert(input.id);
    }
    self->screen_->setQueuedInputs(std::move(items), std::move(eligible));
  });
}

void ConversationScreenOwner::dispatchQueued(std::optional<std::string> id) {
  if (dispatching_) return;
  dispatching_ = true;
  const QPointer<ConversationScreenOwner> self(this);
  support::spawn(tasks_.main, [self, host = &host_, store = host_.threadStore().store(),
                               key = domain::ConversationKey{hostID_, agentID_}, name = name_,
                               id = std::move(id)]() -> support::Task<void> {
    std::vector<domain::QueuedInput> items = co_await store->queuedInputs(key);
    const auto next = std::find_if(items.begin(), items.end(), [&](const domain::QueuedInput& input) {
      return input.state == domain::QueueItemState::waiting && (!id || input.id == *id);
    });
    if (next == items.end()) {
      if (self) self->dispatching_ = false;
      co_return;
    }
    domain::QueuedInput sending = *next;
    sending.state = domain::QueueItemState::dispatching;
    co_await store->saveQueuedInput(sending);
    if (self) self->refreshQueue();
    // Sent as the composer sends, under the input's identity; once the host
    // has it, it leaves the queue.
    support::Task<ComposerSendOutcome> sent =
        sendThrough(self, host, key, host->fakeHost().sendMessage(name, sending.text, sending.attachments, sending.id));
    co_await std::move(sent);
    co_await store->removeQueuedInput(sending.id, key);
    if (!self) co_return;
    self->dispatching_ = false;
    self->refreshQueue();
  });
}

ConversationScreenOwner::~ConversationScreenOwner() {
  // Saves still on their way: the newest draft goes to the coordinator now,
  // behind the writes it has, so that the screen opened next reads it.
  if (editor_->hasPendingSave() && !editor_->recallingQueuedText()) host_.drafts()->save(editor_->draft());
  *draftHandedOver_ = true;
  sheet_.reset();
  screen_.reset();
}

QObject* ConversationScreenOwner::screen() const { return screen_.get(); }
QObject* ConversationScreenOwner::annotationSheet() const { return sheet_.get(); }
ComposerViewModel& ConversationScreenOwner::composerModel() const { return screen_->composer(); }

void ConversationScreenOwner::refreshUnread() {
  if (readingUnread_) {
    unreadStale_ = true;
    return;
  }
  readingUnread_ = true;
  const QPointer<ConversationScreenOwner> self(this);
  support::spawn(tasks_.main, [self, store = host_.threadStore().store(),
                               key = domain::ConversationKey{hostID_, agentID_}]() -> support::Task<void> {
    for (bool again = true; again;) {
      std::int64_t count = 0;
      try {
        count = co_await store->unreadCount(key);
      } catch (...) {
        if (self) self->readingUnread_ = false;
        throw;
      }
      if (!self) co_return;
      self->unread_ = count;
      again = std::exchange(self->unreadStale_, false);
    }
    self->readingUnread_ = false;
  });
}

bool ConversationScreenOwner::mayChangeUnread(const domain::TolmChange& change) {
  if (const auto* upserted = change.as<domain::change::MessagesUpserted>()) {
    bool fresh = false;
    for (const domain::ChatMessage& message : upserted->messages) {
      // Only an agent message placed in the transcript counts.
      if (message.agentID != agentID_ || message.role != domain::MessageRole::agent || !message.position) continue;
      if (countedMessages_.insert(message.id).second) fresh = true;
    }
    return fresh;
  }
  if (const auto* replaced = change.as<domain::change::HistoryReplaced>()) {
    return replaced->replacement.agentID == agentID_;
  }
  if (const auto* retracted = change.as<domain::change::LocalMessageRetracted>()) {
    return !retracted->agentID || *retracted->agentID == agentID_;
  }
  return false;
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
