#include "ui/conversation/timeline/conversation_screen_model.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <variant>

#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "observability/caught_error.h"
#include "observability/logger.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/frame_gateway.h"
#include "timeline/subagent_projection.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/composer/attention_deck_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_placement_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/message/user_message_model.h"
#include "ui/conversation/composer/queue_drawer_controller.h"
#include "ui/conversation/composer/queue_drawer_model.h"
#include "ui/conversation/timeline/screen_room_model.h"
#include "ui/conversation/timeline/subagent_disclosure_model.h"
#include "ui/conversation/timeline/subagent_picker_model.h"
#include "ui/conversation/timeline/timeline_sync_banner_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"

namespace varn::ui::conversation {

namespace {

const observability::Logger kScreenLog{"ui.conversation"};

bool anyTurnActive(const timeline::TimelineListModel& model) {
  for (const auto& [id, turn] : model.turns()) {
    if (turn.status == domain::TurnStatus::active) return true;
  }
  return false;
}

}  // namespace

const ConversationScreenModel::Options& ConversationScreenModel::checked(const Options& options) {
  if (!options.owner.changes || !options.owner.window || !options.clock || !options.environment ||
      !options.tasks.clock) {
    throw std::invalid_argument("ConversationScreenModel needs the store's changes and window, a clock and an environment");
  }
  return options;
}

ConversationScreenModel::ConversationScreenModel(Options options, QObject* parent)
    : QObject(parent), options_(checked(options)) {
  const timeline::TextLookup texts = timelineTexts();
  const Owner& owner = options_.owner;
  timeline::TimelineListModel::Options list;
  list.agentID = options_.key.agentID;
  list.clock = options_.clock;
  list.texts = texts;
  list_ = std::make_shared<timeline::TimelineListModel>(std::move(list));
  context_ = timeline::ConversationPresentationContext::make(options_.key, options_.clock);
  frames_ = timeline::FrameGateway::make(
      list_, options_.frames ? options_.frames : std::make_shared<QtFrameTimerSource>(), options_.clock,
      options_.tasks.main);

  TimelineViewModel::Options view;
  view.model = list_.get();
  view.context = context_;
  view.clock = options_.clock;
  view.texts = texts;
  view.reduceMotion = options_.reduceMotion;
  view.environment = options_.environment;
  view.tasks = options_.tasks;
  view.turnDiffSource = owner.turnDiffSource;
  view.prepareLatestWindow = owner.prepareLatestWindow;
  view.onTimelineTap = owner.onTimelineTap;
  view.fileChannel = owner.fileChannel;
  view.sentImageChannel = owner.sentImageChannel;
  view.sentImageHostID = owner.sentImageHostID;
  view.onResendUnknown = owner.onResendUnknown;
  // The list's own memory of the user segments the reader opened, so a row
  // made again (scrolled away and back) keeps them open.
  view.expansionHistory = std::make_shared<UserMessageExpansionHistory>(options_.key);
  view.allowsMessageShare = owner.allowsMessageShare;
  view.showsTimelineTimestamp = owner.showsTimelineTimestamp;
  view.locale = owner.locale;
  view.timeZone = owner.timeZone;
  view.annotate = owner.annotate;
  const QPointer<ConversationScreenModel> screen(this);
  if (owner.olderPage) {
    view.loadOlder = [screen, page = owner.olderPage] { return loadOlder(screen, page); };
  }
  view.canLoadOlder = owner.canLoadOlder;
  view.didFailLoadingOlder = owner.didFailLoadingOlder;
  timeline_ = std::make_unique<TimelineViewModel>(std::move(view));

  TimelineSyncBannerModel::Options banner;
  banner.timeline = timeline_.get();
  banner.agentID = options_.key.agentID;
  banner.texts = texts;
  banner.tasks = options_.tasks;
  banner.owner.retrySync = owner.retrySync;
  banner.owner.localIssue = owner.localIssue;
  banner_ = std::make_unique<TimelineSyncBannerModel>(std::move(banner));
  room_ = std::make_unique<ScreenRoomModel>();
  QQmlEngine::setObjectOwnership(room_.get(), QQmlEngine::CppOwnership);

  values_ = std::make_shared<ComposerOwnedValues>();
  controller_ = ComposerController::make(values_, options_.tasks.main, options_.clock);
  if (owner.queue) {
    drawer_ = std::make_unique<QueueDrawerModel>(std::vector<domain::QueuedInput>{}, owner.queue,
                                                 std::set<std::string>{}, options_.reduceMotion, options_.tasks);
    QQmlEngine::setObjectOwnership(drawer_.get(), QQmlEngine::CppOwnership);
    // A queued input's attachments stay in the host's outbox, where the
    // composer staged them: its lines load their pictures from there too.
    drawer_->setAttachmentChannel(options_.composer.attachmentChannel);
  }
  controller_->setInputs(shownInputs());
  composer_ = std::make_unique<ComposerViewModel>(controller_, options_.tasks);
  requests_ = std::make_unique<ConversationRequestsModel>(
      owner.requests, options_.tasks,
      // In the foreground while its windows show, focused or not.
      [] {
        const Qt::ApplicationState state = QGuiApplication::applicationState();
        return state == Qt::ApplicationActive || state == Qt::ApplicationInactive;
      },
      options_.reduceMotion);
  attention_ = std::make_unique<AttentionDeckModel>();
  attention_->setClock(options_.tasks.clock);
  for (QObject* object : {static_cast<QObject*>(timeline_.get()), static_cast<QObject*>(banner_.get()),
                          static_cast<QObject*>(composer_.get()), static_cast<QObject*>(requests_.get()),
                          static_cast<QObject*>(attention_.get())}) {
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
  }
  // The conversation needs the user while its dock shows a request, the
  // others while the store holds one of theirs; the card's input budget
  // follows what the composer's input measures.
  attention_->setOwnKey(options_.key);
  if (options_.owner.openFull) {
    attention_->onOpenFull = [open = options_.owner.openFull](domain::ConversationKey key, AttentionAway away) {
      open(std::move(key), std::move(away));
    };
  }
  if (options_.attentionReturn) attention_->restore(*options_.attentionReturn);
  connect(requests_.get(), &ConversationRequestsModel::changed, attention_.get(), [this] { feedAttention(); });
  connect(&composer_->placement(), &ComposerPlacementModel::inputMetricsChanged, attention_.get(),
          [this] { attention_->setInputMetrics(composer_->placement().inputMetrics()); });
  // Inside the card the input grows only to the lines its budget leaves;
  // at the window's foot to the composer's own limit.
  const auto inputLines = [this] {
    composer_->placement().setMaximumLines(attention_->shown() ? attention_->maximumLines() : kAttentionInputMaximumLines);
  };
  connect(attention_.get(), &AttentionDeckModel::changed, composer_.get(), inputLines);
  connect(requests_.get(), &ConversationRequestsModel::changed, composer_.get(), inputLines);
  connect(attention_.get(), &AttentionDeckModel::changed, this, [this] { restComposer(); });
  connect(requests_.get(), &ConversationRequestsModel::changed, this, [this] { restComposer(); });
  restComposer();

  const QPointer<ConversationScreenModel> self(this);
  // Each layout pass of a screenful may have made more of the reply read.
  context_->onGeometry = [self] {
    if (self) self->queueReads();
  };
  contextToken_ = context_->observe([self](timeline::ConversationPresentationContext::Member member) {
    using Member = timeline::ConversationPresentationContext::Member;
    if (!self) return;
    if (member == Member::readingRestoreInFlight) {
      Q_EMIT self->restoringChanged();
      self->queueReads();
    }
  });
  // Followed from the first change on, before the window is read: nothing
  // between the two is missed.
  following_ = support::ScopedTask<void>(support::spawn(
      options_.tasks.main,
      [self, stream = owner.changes()]() mutable -> support::Task<void> {
        if (!self) co_return;
        co_await self->open(std::move(stream));
      }));
}

ConversationScreenModel::~ConversationScreenModel() {
  disappeared();
  following_ = {};
  context_->onGeometry = nullptr;
  context_->unobserve(contextToken_);
  // The composer goes before its controller's owner values; the banner
  // before the timeline it reads; the timeline before the list it observes.
  picker_.reset();
  chip_.reset();
  drawer_.reset();
  attention_.reset();
  requests_.reset();
  composer_.reset();
  banner_.reset();
  timeline_.reset();
  frames_->stop();
}

QObject* ConversationScreenModel::timelineObject() const { return timeline_.get(); }
QObject* ConversationScreenModel::bannerObject() const { return banner_.get(); }
QObject* ConversationScreenModel::composerObject() const { return composer_.get(); }
QObject* ConversationScreenModel::attentionObject() const { return attention_.get(); }
QObject* ConversationScreenModel::queueDrawerObject() const { return drawer_.get(); }

QObject* ConversationScreenModel::roomObject() const { return room_.get(); }
QObject* ConversationScreenModel::requestsObject() const { return requests_.get(); }
QObject* ConversationScreenModel::subagentChipObject() const { return chip_.get(); }
QObject* ConversationScreenModel::subagentPickerObject() const { return picker_.get(); }
bool ConversationScreenModel::restoring() const { return context_->readingRestoreInFlight(); }

support::Task<void> ConversationScreenModel::restoreWindow(
    QPointer<ConversationScreenModel> self, std::function<support::Task<domain::TolmSnapshot>()> window,
    std::function<support::Task<std::optional<session::ThreadReadingState>>()> reading) {
  domain::TolmSnapshot stored = co_await window();
  std::optional<session::ThreadReadingState> position;
  if (reading) position = co_await reading();
  if (!self) co_return;
  self->present(std::move(stored));
  if (position) {
    self->readingRevision_ = position->revision;
    self->savedReading_ = position;
    // The timeline anchors at the stored message (or lands on the tail).
    self->context_->setRestore(std::move(position));
  }
}

support::Task<void> ConversationScreenModel::open(support::AsyncStream<domain::TolmChange> changes) {
  const QPointer<ConversationScreenModel> self(this);
  // Held for the restoration's own bookkeeping, which outlives a screen
  // closed meanwhile.
  const std::shared_ptr<timeline::ConversationPresentationContext> context = context_;
  // The work, made before the await: a temporary of a co_await's
  // expression that holds captures is not destroyed soundly by g++ 12.
  std::function<support::Task<void>(support::Uuid)> body = [self, window = options_.owner.window,
                                                             reading = options_.owner.readingState](support::Uuid) {
    return restoreWindow(self, window, reading);
  };
  if (!context->isActive()) context->setActive(true);
  co_await context->performReadingRestoration(std::move(body));
  if (!self) co_return;
  self->opened_ = true;
  self->restComposer();
  self->queueReads();
  self->readAttention();
  while (std::optional<domain::TolmChange> change = co_await changes.next()) {
    if (!self) co_return;
    self->apply(*change);
    // Any change of the host may give or take another conversation's request.
    if (change->as<domain::change::PermissionsAdded>() || change->as<domain::change::PermissionsResolved>() ||
        change->as<domain::change::AgentsChanged>() || change->as<domain::change::HistoryReplaced>()) {
      self->readAttention();
    }
  }
}

void ConversationScreenModel::readAttention() {
  if (!options_.owner.attentionPages) return;
  const QPointer<ConversationScreenModel> self(this);
  const std::uint64_t number = ++attentionRead_;
  support::spawn(options_.tasks.main, [self, number, read = options_.owner.attentionPages]() -> support::Task<void> {
    std::vector<AttentionPage> pages;
    try {
      pages = co_await read();
    } catch (...) {
      // The deck keeps the pages it has; the next change reads them again.
      observability::logCaughtError(kScreenLog, "the conversations that need the user were not read",
                                    "ConversationScreenModel.readAttention", std::current_exception());
      if (self && number == self->attentionRead_) self->attentionAnswered_ = number;
      co_return;
    }
    // A later read answers for a later state of the store.
    if (!self || number != self->attentionRead_) co_return;
    self->attentionPages_ = std::move(pages);
    self->attentionKnown_ = true;
    self->attentionAnswered_ = number;
    self->feedAttention();
  });
}

void ConversationScreenModel::feedAttention() {
  // Until the host's pages are first read the deck keeps what it holds: no
  // pages read is not "no other conversation asks", and a deck made again on
  // the card it was left on would lose that card's neighbours to it.
  if (options_.owner.attentionPages && !attentionKnown_) return;
  attention_->setPages(requests_->docked(), attentionPages_);
}

void ConversationScreenModel::restComposer() {
  const bool shown = attention_->shown();
  const bool rests = shown && attention_->composerRests();
  // The first plan is the one drawn: a composer focused on entry before
  // the stored window shows whether a request docks, or before its card's
  // first plan, would show focused for the frames until a plan rests it.
  const bool planning = !opened_ || (shown && !attention_->planned());
  composer_->deferEntryFocus(planning);
  composer_->holdEntryFocus(rests);
  if (planning) return;
  const bool firstPlan = !std::exchange(entryFocusPlaced_, true);
  if (!rests) {
    // The card went, or its plan holds the composer beside it again (the
    // card's pieces measured anew as they laid out, the window grown): the
    // composer takes back the focus it gave up for it, by its entry focus
    // (which comes once nothing holds it).
    if (std::exchange(composerGaveUpFocus_, false)) composer_->rearmEntryFocus();
    return;
  }
  // The focus the entry focus gave goes whenever the composer is to rest;
  // the user's once for each page that docks resting it (who focuses the
  // composer afterwards keeps it).
  const QVariantMap page = attention_->currentPage();
  const std::string at = us(page.value("hostID").toString()) + "/" + us(page.value("agentID").toString()) + "/" +
                         (page.value("own").toBool() ? us(requests_->dockRequestID()) : std::string());
  const bool newPage = restingFor_ != at;
  restingFor_ = at;
  if (!composer_->focused() || !(newPage || composer_->focusedByEntry())) {
    // Opened resting: the card holds the entry focus the composer holds
    // back, and the composer takes it once the card goes.
    if (firstPlan && !composer_->focused()) {
      composerGaveUpFocus_ = true;
      Q_EMIT entryFocusToCard();
    }
    return;
  }
  const bool byEntry = composer_->focusedByEntry();
  composerGaveUpFocus_ = true;
  composer_->setFocused(false);
  // What the entry focus gave goes on to the card, never nowhere.
  if (byEntry) Q_EMIT entryFocusToCard();
}

void ConversationScreenModel::focusTaken() { composerGaveUpFocus_ = false; }

bool ConversationScreenModel::attentionSettled() const {
  return !options_.owner.attentionPages || (attentionRead_ > 0 && attentionAnswered_ == attentionRead_);
}

void ConversationScreenModel::returnFromFull() {
  if (options_.owner.returnFromFull) options_.owner.returnFromFull();
}

void ConversationScreenModel::present(domain::TolmSnapshot window) {
  std::vector<domain::PermissionRequest> open;
  for (domain::PermissionRequest& request : window.permissions) {
    if (request.agentID == options_.key.agentID) open.push_back(std::move(request));
  }
  list_->apply(std::move(window), false);
  timeline_->refresh();
  requests_->setPending(std::move(open));
  noteTurns();
  noteSubagents();
}

void ConversationScreenModel::apply(const domain::TolmChange& change) {
  if (const auto* issues = change.as<domain::change::SyncIssuesChanged>()) {
    banner_->setSyncIssues(issues->issues);
    return;
  }
  if (const auto* asked = change.as<domain::change::PermissionsAdded>()) {
    std::vector<domain::PermissionRequest> mine;
    for (const domain::PermissionRequest& request : asked->requests) {
      if (request.agentID == options_.key.agentID) mine.push_back(request);
    }
    if (!mine.empty()) requests_->added(mine);
    return;
  }
  if (const auto* answered = change.as<domain::change::PermissionsResolved>()) {
    requests_->resolved(answered->ids);
    return;
  }
  list_->apply(change);
  if (change.as<domain::change::TurnChanged>() || change.as<domain::change::HistoryReplaced>()) noteTurns();
  if (change.as<domain::change::MessagesUpserted>() || change.as<domain::change::HistoryReplaced>() ||
      change.as<domain::change::LocalMessageRetracted>()) {
    noteSubagents();
  }
}

support::Task<std::function<void()>> ConversationScreenModel::loadOlder(
    QPointer<ConversationScreenModel> self, std::function<support::Task<std::vector<domain::ChatMessage>>()> page) {
  std::vector<domain::ChatMessage> older = co_await page();
  // The read may have changed what the owner knows of its failures (an
  // empty page changes no row the banner would follow).
  if (self) self->banner_->refresh();
  co_return [self, older = std::move(older)]() mutable {
    if (self) self->presentOlder(std::move(older));
  };
}

void ConversationScreenModel::presentOlder(std::vector<domain::ChatMessage> page) {
  // A page that names no subagent leaves the chip and the picker as they
  // are: the conversation's messages are read again only for one that does.
  std::vector<const domain::ChatMessage*> pageMessages;
  pageMessages.reserve(page.size());
  for (const domain::ChatMessage& message : page) pageMessages.push_back(&message);
  const bool namesSubagents = !timeline::SubagentProjection::children(pageMessages).empty();
  list_->prepend(std::move(page));
  if (namesSubagents) noteSubagents();
}

void ConversationScreenModel::noteSubagents() {
  std::vector<const domain::ChatMessage*> messages;
  messages.reserve(list_->messageIDs().size());
  for (const std::string& id : list_->messageIDs()) {
    if (const domain::ChatMessage* message = list_->sourceMessage(id)) messages.push_back(message);
  }
  const std::optional<timeline::SubagentChipModel> chip = timeline::SubagentProjection::chip(messages);
  bool told = false;
  if (!chip) {
    told = chip_ != nullptr;
    chip_.reset();
  } else if (chip_) {
    chip_->setModel(*chip);
  } else {
    const QPointer<ConversationScreenModel> self(this);
    chip_ = std::make_unique<SubagentCountChipModel>(*chip, [self] {
      if (self) self->openSubagentPicker();
    });
    QQmlEngine::setObjectOwnership(chip_.get(), QQmlEngine::CppOwnership);
    told = true;
  }
  // The picker lists the subagents as they stand (a terminal state arrives).
  if (picker_) picker_->setChildren(timeline::SubagentProjection::children(messages));
  if (told) Q_EMIT subagentsChanged();
}

void ConversationScreenModel::openSubagentPicker() {
  if (picker_ || !options_.owner.readSubagent) return;
  std::vector<const domain::ChatMessage*> messages;
  for (const std::string& id : list_->messageIDs()) {
    if (const domain::ChatMessage* message = list_->sourceMessage(id)) messages.push_back(message);
  }
  SubagentPickerModel::Options picker;
  picker.parentTitle = options_.owner.parentTitle;
  picker.children = timeline::SubagentProjection::children(messages);
  picker.read = options_.owner.readSubagent;
  picker.tasks = options_.tasks;
  picker.environment = options_.environment;
  const QPointer<ConversationScreenModel> self(this);
  picker.dismiss = [self] {
    // The picker asks from inside its own call: it goes on a later turn.
    if (self) QMetaObject::invokeMethod(self.data(), [self] { if (self) self->closeSubagentPicker(); }, Qt::QueuedConnection);
  };
  picker_ = std::make_unique<SubagentPickerModel>(std::move(picker));
  QQmlEngine::setObjectOwnership(picker_.get(), QQmlEngine::CppOwnership);
  Q_EMIT subagentsChanged();
}

void ConversationScreenModel::closeSubagentPicker() {
  if (!picker_) return;
  std::unique_ptr<SubagentPickerModel> closing = std::move(picker_);
  Q_EMIT subagentsChanged();
  closing.release()->deleteLater();
}

void ConversationScreenModel::noteTurns() {
  const bool active = anyTurnActive(*list_);
  if (active == turnActive_) return;
  turnActive_ = active;
  controller_->setInputs(shownInputs());
}

void ConversationScreenModel::setComposerInputs(ComposerInputs inputs) {
  options_.composer = std::move(inputs);
  if (drawer_) drawer_->setAttachmentChannel(options_.composer.attachmentChannel);
  controller_->setInputs(shownInputs());
}

void ConversationScreenModel::setQueuedInputs(std::vector<domain::QueuedInput> items,
                                              std::set<std::string> sendNowEligible) {
  if (!drawer_) return;
  const ComposerInputs before = shownInputs();
  queued_ = std::move(items);
  drawer_->update(queued_, options_.owner.queue, std::move(sendNowEligible));
  // The composer is told only when its chip changes.
  const ComposerInputs after = shownInputs();
  if (after.queuedCount == before.queuedCount && after.queueEntryCount == before.queueEntryCount &&
      after.queuedPreviewText == before.queuedPreviewText) {
    return;
  }
  controller_->setInputs(after);
}

ComposerInputs ConversationScreenModel::shownInputs() const {
  ComposerInputs shown = options_.composer;
  shown.turnActive = turnActive_;
  if (!drawer_) return shown;
  // The chip counts what waits and stands while anything is still on its
  // way (waiting, being sent, or failed and offering its resend).
  const std::vector<domain::QueuedInput> waiting = QueueDrawerItems::waiting(queued_);
  shown.showsQueueChip = true;
  shown.queuedCount = static_cast<std::int64_t>(waiting.size());
  shown.queuedPreviewText = waiting.empty() ? std::nullopt : std::optional<std::string>(waiting.front().text);
  shown.queueEntryCount = std::count_if(queued_.begin(), queued_.end(), [](const domain::QueuedInput& input) {
    return input.state != domain::QueueItemState::done && input.state != domain::QueueItemState::canceled;
  });
  const QPointer<const ConversationScreenModel> self(this);
  shown.onToggleQueue = [self] {
    if (self && self->drawer_) self->drawer_->chipToggled();
  };
  return shown;
}

void ConversationScreenModel::presentLatestWindow(domain::TolmSnapshot window) {
  present(std::move(window));
  banner_->refresh();
}

void ConversationScreenModel::requestJump() {
  // The context takes the request only while the screen is shown; the
  // timeline carries it out at once, or when a drag in progress ends.
  context_->requestJumpToLatest();
}

void ConversationScreenModel::appeared() {
  if (shown_) return;
  shown_ = true;
  context_->setActive(true);
  frames_->start();
  timeline_->startOpening();
}

void ConversationScreenModel::disappeared() {
  if (!shown_) return;
  shown_ = false;
  saveReading();
  timeline_->follow().disappeared();
  if (const auto& older = timeline_->older().pages()) older->cancel();
  frames_->stop();
  controller_->disappeared();
  context_->setActive(false);
}

void ConversationScreenModel::readingSettled() { saveReading(); }

// --- reads ---

void ConversationScreenModel::queueReads() {
  // Several layout passes of one turn of the event loop make one check.
  if (readsQueued_ || !options_.owner.recordReads) return;
  readsQueued_ = true;
  const QPointer<ConversationScreenModel> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        self->readsQueued_ = false;
        self->recordReads();
      },
      Qt::QueuedConnection);
}

void ConversationScreenModel::recordReads() {
  if (!opened_ || !shown_) return;
  const timeline::TimelineListModel& list = *list_;
  std::vector<domain::ChatMessage> targets =
      context_->ordinaryReadTargets(context_->visibleGeneration(), [&list](const std::string& id) {
        const domain::ChatMessage* message = list.sourceMessage(id);
        return message ? std::optional(*message) : std::nullopt;
      });
  std::vector<domain::ChatMessage> fresh;
  for (domain::ChatMessage& target : targets) {
    const domain::TranscriptCoordinate& position = *target.position;
    const auto held = recorded_.find(position.scope);
    if (held != recorded_.end() && held->second >= position.value) continue;
    recorded_[position.scope] = position.value;
    fresh.push_back(std::move(target));
  }
  if (fresh.empty()) return;
  support::spawn(options_.tasks.main,
                 [record = options_.owner.recordReads, fresh = std::move(fresh)]() mutable -> support::Task<void> {
                   try {
                     co_await record(std::move(fresh));
                   } catch (...) {
                     // A read not recorded is read again the next time the
                     // conversation opens; nothing on screen depends on it.
                     observability::logCaughtError(kScreenLog, "the reads were not recorded",
                                                   "ConversationScreenModel.recordReads", std::current_exception());
                   }
                 });
}

// --- the reading position ---

session::ThreadReadingState ConversationScreenModel::readingPosition() const {
  session::ThreadReadingState state;
  state.key = options_.key;
  state.revision = readingRevision_ + 1;
  // A reader who let go of the list short of its tail reads there, browsing
  // or not (a drag too short to browse leaves the tail unfollowed).
  if (!timeline_->browsing() && context_->followsTail()) return state;
  // Measured from a row edge laid out for real, so that the list made again
  // on return, whose rows beyond the viewport are only estimated, puts the
  // reader's text back where it stood.
  std::optional<timeline::ReadingAnchor> place = context_->readingPlace();
  // A reply still streaming grows at its end: it is kept from its top, which
  // stands still as it grows.
  if (place && place->edge == timeline::ReadingEdge::bottom && list_->isStreamingTail(place->id)) {
    place = context_->firstVisible();
  }
  if (!place) return state;
  state.mode = session::ThreadReadingMode::history;
  state.messageID = place->id;
  state.offset = place->offset;
  // Kept from the top, the edge is left out, as in the states stored before.
  if (place->edge == timeline::ReadingEdge::bottom) state.edge = session::ThreadReadingEdge::bottom;
  if (const domain::ChatMessage* message = list_->sourceMessage(place->id)) state.position = message->position;
  return state;
}

void ConversationScreenModel::saveReading() {
  // Nothing to save before the stored one was read, nor the same place again.
  if (!opened_ || !options_.owner.saveReadingState) return;
  session::ThreadReadingState state = readingPosition();
  if (savedReading_ && savedReading_->mode == state.mode && savedReading_->messageID == state.messageID &&
      savedReading_->offset == state.offset && savedReading_->edge == state.edge) {
    return;
  }
  readingRevision_ = state.revision;
  savedReading_ = state;
  support::spawn(options_.tasks.main,
                 [save = options_.owner.saveReadingState, state = std::move(state)]() mutable -> support::Task<void> {
                   try {
                     co_await save(std::move(state));
                   } catch (...) {
                     // The conversation then opens where it was saved before.
                     observability::logCaughtError(kScreenLog, "the reading position was not saved",
                                                   "ConversationScreenModel.saveReading", std::current_exception());
                   }
                 });
}

}  // namespace varn::ui::conversation
