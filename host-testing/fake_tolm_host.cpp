/*
 * Plays a host for a conversation store from a snapshot held in memory. A scenario's `push` folds
 * an event into that snapshot and yields it to the open streams, so `bootstrap` and `resync`
 * answer with state that matches what the streams carried, unless a knob scripts something else.
 * Commands take the other way: `send` records them and answers from a handler or from the knobs.
 * Async members copy what they need under `mutex_`, release it, and only then await or call out,
 * because the mutex is not recursive and must not be held across a suspension.
 */
#include "host-testing/fake_tolm_host.h"

// Tasks whose calls take arguments by value are made in their own statement
// before they are awaited, and every coroutine parameter is named: g++ 12
// mishandles temporaries that live across a co_await in one expression, and
// destroys an unnamed coroutine parameter twice.
//
// GCC 12 at -O1 and above sometimes reports the coroutine frames of Asio's
// awaitables (allocated and freed by the frame's own operator new and delete)
// as a mismatched new and delete. The pairing is correct; the report is a
// known false positive of that compiler.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <utility>

#include "domain/chat_turn.h"
#include "domain/subagent_ref.h"
#include "support/error.h"

namespace varn::host_testing {
namespace {

// The part at `index` of a message, when the index is in range.
MessagePart* partAt(ChatMessage& message, std::int64_t index) {
  // Feed events carry signed indexes, so a negative one is refused before the cast to an unsigned
  // size. With three parts, index 2 gives the last one, while 3 and -1 give null. The pointer
  // refers into the vector and is good only until `parts` grows.
  if (index < 0 || static_cast<std::uint64_t>(index) >= message.parts.size()) return nullptr;
  return &message.parts[static_cast<std::size_t>(index)];
}

}  // namespace

// A null `clock` falls back to the system clock, so `connect` and `send` can use `clock_` without
// a check.
FakeTolmHost::FakeTolmHost(HostDescriptor descriptor, TolmSnapshot snapshot, BeforeSnapshotRead beforeSnapshotRead,
                           AttachmentUploader attachmentUploader, HostCapabilities capabilities,
                           std::shared_ptr<support::Clock> clock)
    : descriptor_(std::move(descriptor)),
      beforeSnapshotRead_(std::move(beforeSnapshotRead)),
      attachmentUploader_(std::move(attachmentUploader)),
      declaredCapabilities_(capabilities),
      clock_(clock ? std::move(clock) : support::systemClock()),
      snapshot_(std::move(snapshot)) {}

// `events` relies on `weak_from_this`, which works only for an object owned by a `shared_ptr`. On
// a host built any other way the weak reference is empty, and ended streams would stay in
// `continuations_`.
std::shared_ptr<FakeTolmHost> FakeTolmHost::make(HostDescriptor descriptor, TolmSnapshot snapshot,
                                                 BeforeSnapshotRead beforeSnapshotRead,
                                                 AttachmentUploader attachmentUploader, HostCapabilities capabilities,
                                                 std::shared_ptr<support::Clock> clock) {
  return std::make_shared<FakeTolmHost>(std::move(descriptor), std::move(snapshot), std::move(beforeSnapshotRead),
                                        std::move(attachmentUploader), capabilities, std::move(clock));
}

// --- connection ---------------------------------------------------------------

HostCapabilities FakeTolmHost::capabilities() const {
  // The uploader decides this, not the declared set: the three attachment capabilities are added
  // even if the caller left them out, so what is announced agrees with what `upload` can do.
  if (!attachmentUploader_) return declaredCapabilities_;
  return declaredCapabilities_ | HostCapabilities{HostCapabilities::attachmentUpload, HostCapabilities::attachmentVideo,
                                                  HostCapabilities::attachmentFile};
}

ConnectionState FakeTolmHost::state() const {
  return currentState_.get();
}

HostConnection::StateHandler FakeTolmHost::onStateChange() const {
  return currentState_.handler();
}

void FakeTolmHost::setOnStateChange(StateHandler handler) {
  currentState_.setHandler(std::move(handler));
}

void FakeTolmHost::changeState(ConnectionState state) {
  currentState_.set(state);
}

void FakeTolmHost::setState(ConnectionState state) { changeState(state); }

support::Task<void> FakeTolmHost::connect() {
  // The end state is read after the pause, so a `setConnectEndState` made while the host is still
  // `connecting` decides how this attempt ends. With no end state set the result is `online`. The
  // inner block drops the lock before the change is reported, so a state handler may call back
  // into the host.
  changeState(ConnectionState::connecting);
  co_await clock_->sleep(kConnectPause);
  std::optional<ConnectionState> end;
  {
    std::lock_guard lock(mutex_);
    end = connectEndState_;
  }
  changeState(end.value_or(ConnectionState::online));
}

support::Task<void> FakeTolmHost::disconnect() {
  // Offline is reported before the streams end, so a consumer that sees its stream finish can
  // already read the new state.
  changeState(ConnectionState::offline);
  std::map<std::uint64_t, support::StreamContinuation<SyncEvent>> taken;
  {
    // The map is emptied under the lock but the streams are finished outside it. The termination
    // handler set in `events` locks the same mutex, so finishing here with the lock held could
    // deadlock. When that handler runs later it finds its id gone and returns.
    std::lock_guard lock(mutex_);
    taken.swap(continuations_);
  }
  for (auto& [id, continuation] : taken) continuation.finish();
  co_return;
}

// --- feed -----------------------------------------------------------------------

support::AsyncStream<SyncEvent> FakeTolmHost::events() {
  auto [stream, continuation] = support::makeAsyncStream<SyncEvent>(support::StreamBuffering::unbounded());
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // Ids count up and are not reused, so a late termination cannot remove a newer subscriber.
    // Registration happens before the stream is returned, so the caller misses no event pushed
    // after this call.
    id = nextSubscriber_++;
    continuations_.emplace(id, continuation);
  }
  // The host owns the continuation and the continuation owns this handler, so a strong reference
  // here would keep the host alive through its own map.
  continuation.setOnTermination([weak = weak_from_this(), id](support::StreamTermination) {
    auto self = weak.lock();
    if (!self) return;
    // Declared before the guard because locals are destroyed in reverse order: the mutex is
    // unlocked first, and whatever the continuation's destruction sets off runs without it.
    support::StreamContinuation<SyncEvent> removed;  // released after the lock
    std::lock_guard lock(self->mutex_);
    auto found = self->continuations_.find(id);
    if (found == self->continuations_.end()) return;
    removed = std::move(found->second);
    self->continuations_.erase(found);
  });
  return std::move(stream);
}

void FakeTolmHost::deliverPreSnapshotEventsLocked() {
  // The list is not cleared, so each successful bootstrap or resync delivers it again. These
  // events are not folded either: the snapshot that follows lacks their effect unless the scenario
  // put it there.
  for (const auto& event : preSnapshotEvents_) {
    for (auto& [id, continuation] : continuations_) continuation.yield(event);
  }
}

support::Task<TolmSnapshot> FakeTolmHost::bootstrap() {
  // The hook runs before the lock is taken, so it may call `push`, and the snapshot read below
  // then includes that event.
  if (beforeSnapshotRead_) co_await beforeSnapshotRead_();
  TolmSnapshot copy;
  {
    std::lock_guard lock(mutex_);
    // The error is checked first, so a failing bootstrap delivers no pre-snapshot events. It stays
    // set and fails later calls too, until a null pointer replaces it.
    if (bootstrapError_) std::rethrow_exception(bootstrapError_);
    deliverPreSnapshotEventsLocked();
    // Copied under the same lock that delivered the events, so no `push` can slip between the two.
    copy = snapshot_;
  }
  co_return copy;
}

support::Task<TolmSnapshot> FakeTolmHost::resync(std::optional<SyncCursor> after) {
  (void)after;  // the fake has no incremental sync
  if (beforeSnapshotRead_) co_await beforeSnapshotRead_();
  TolmSnapshot copy;
  {
    std::lock_guard lock(mutex_);
    if (resyncError_) std::rethrow_exception(resyncError_);
    deliverPreSnapshotEventsLocked();
    // `push` folds into `snapshot_` only. An authoritative snapshot, once set, is answered
    // unchanged by every resync until it is replaced or cleared, whatever is pushed meanwhile.
    copy = authoritativeSnapshot_ ? *authoritativeSnapshot_ : snapshot_;
  }
  co_return copy;
}

void FakeTolmHost::push(SyncEvent event) {
  std::lock_guard lock(mutex_);
  // Folding and yielding share one lock, so a concurrent snapshot read comes either before both or
  // after both.
  foldLocked(event);
  for (auto& [id, continuation] : continuations_) continuation.yield(event);
}

void FakeTolmHost::replay(SyncEvent event) {
  std::lock_guard lock(mutex_);
  for (auto& [id, continuation] : continuations_) continuation.yield(event);
}

// Events without a branch here, such as `SequenceAdvanced`, `SequenceReset` and `ControlObserved`,
// leave the snapshot as it is but still reach the subscribers through `push`.
void FakeTolmHost::foldLocked(const SyncEvent& event) {
  auto& held = snapshot_;
  auto messageWithID = [&](const std::string& id) -> ChatMessage* {
    for (auto& message : held.messages) {
      if (textEquals(message.id, id)) return &message;
    }
    return nullptr;
  };

  if (const auto* e = event.as<sync_event::AgentChanged>()) {
    auto found = std::find_if(held.agents.begin(), held.agents.end(),
                              [&](const AgentSummary& agent) { return textEquals(agent.id, e->agent.id); });
    if (found != held.agents.end()) {
      *found = e->agent;
    } else {
      held.agents.push_back(e->agent);
    }
  } else if (const auto* e = event.as<sync_event::AgentRemoved>()) {
    std::erase_if(held.agents, [&](const AgentSummary& agent) { return textEquals(agent.id, e->id); });
  } else if (const auto* e = event.as<sync_event::MessageAppended>()) {
    // A known id is ignored, not overwritten: pushing m1 twice keeps the first m1 while both
    // events go out on the streams.
    if (!messageWithID(e->message.id)) held.messages.push_back(e->message);
  } else if (const auto* e = event.as<sync_event::MessageDelta>()) {
    ChatMessage* message = messageWithID(e->messageID);
    // Text grows only while the message is streaming; a delta for an unknown or ended message
    // changes nothing.
    if (!message || message->state != MessageState::streaming) return;
    MessagePart* part = partAt(*message, e->partIndex);
    TextPart* text = part ? part->asText() : nullptr;
    if (!text) return;
    e->delta.applyTo(text->content);
    // A delta without a version keeps the old one, so text can change while the version stays put.
    if (e->version) message->version = e->version;
  } else if (const auto* e = event.as<sync_event::PartAppended>()) {
    ChatMessage* message = messageWithID(e->messageID);
    // Parts are not compared with those present, so pushing the same event twice adds two parts.
    // `replay` is the way to repeat one without changing the snapshot.
    if (message && message->state == MessageState::streaming) message->parts.push_back(e->part);
  } else if (const auto* e = event.as<sync_event::PartStateChanged>()) {
    ChatMessage* message = messageWithID(e->messageID);
    MessagePart* part = message ? partAt(*message, e->partIndex) : nullptr;
    if (const ToolCallPart* call = part ? part->asToolCall() : nullptr) {
      *part = MessagePart::toolCall(call->applying(e->presentation, e->toolState));
    }
  } else if (const auto* e = event.as<sync_event::SubagentRefChanged>()) {
    ChatMessage* message = messageWithID(e->messageID);
    MessagePart* part = message ? partAt(*message, e->partIndex) : nullptr;
    SubagentRef* ref = part ? part->asSubagent() : nullptr;
    // The index alone is not enough: the part there must also refer to the same subagent, else the
    // event is dropped.
    if (ref && textEquals(ref->id, e->ref.id)) *ref = SubagentFold::merge(*ref, e->ref);
  } else if (const auto* e = event.as<sync_event::MessageStateChanged>()) {
    if (ChatMessage* message = messageWithID(e->messageID)) message->state = e->state;
  } else if (const auto* e = event.as<sync_event::TurnChanged>()) {
    auto found = std::find_if(held.turns.begin(), held.turns.end(),
                              [&](const ChatTurn& turn) { return textEquals(turn.id, e->turn.id); });
    if (found != held.turns.end()) {
      *found = e->turn;
    } else {
      held.turns.push_back(e->turn);
    }
    // An ended turn also ends its messages that are still streaming, so no later delta or part can
    // change them. Messages that had already ended keep their state.
    if (const auto ended = terminalMessageState(e->turn.status)) {
      for (auto& message : held.messages) {
        if (message.turnID && textEquals(*message.turnID, e->turn.id) && message.state == MessageState::streaming) {
          message.state = *ended;
        }
      }
    }
  } else if (const auto* e = event.as<sync_event::PermissionAdded>()) {
    held.permissions.push_back(e->request);
  } else if (const auto* e = event.as<sync_event::PermissionResolved>()) {
    std::erase_if(held.permissions, [&](const PermissionRequest& request) { return textEquals(request.id, e->id); });
  }
}

// --- commands --------------------------------------------------------------------

support::Task<CommandReceipt> FakeTolmHost::send(DomainCommand command) {
  CommandHandler handler;
  std::exception_ptr error;
  std::uint64_t delay = 0;
  CommandObserver observer;
  ReceiptState state = ReceiptState::accepted;
  std::int64_t ordinal = 0;
  // Taken now because the handler path moves `command` away.
  const std::string id = commandID(command);
  {
    std::lock_guard lock(mutex_);
    // Recorded and counted before any answer, so a command that later fails still shows up in
    // both. The ordinal comes from the counter, not the list's size, and so stays right when
    // commands are not kept.
    if (keepCommands_) recordedCommands_.push_back(command);
    ordinal = ++commandCount_;
    // The knobs are copied once per command: changing one during the delay affects later commands
    // only. The local copy also keeps the handler's captures alive until its answer is complete.
    handler = commandHandler_;
    error = commandError_;
    delay = commandDelayNanoseconds_;
    observer = onCommand_;
    if (auto found = receiptOverrides_.find(id); found != receiptOverrides_.end()) state = found->second;
  }
  if (handler) {
    auto answering = handler(std::move(command), ordinal);
    co_return co_await std::move(answering);
  }
  if (delay > 0) co_await clock_->sleep(std::chrono::nanoseconds(static_cast<std::int64_t>(delay)));
  // The error comes after the delay and before the observer, so a slow failure can be scripted and
  // the observer hears only of commands that get a receipt.
  if (error) std::rethrow_exception(error);
  if (observer) observer(command, state);
  const support::Date now = clock_->now();
  co_return CommandReceipt{id, state, now, now};
}

// --- history and uploads -----------------------------------------------------------

support::Task<HistoryPage> FakeTolmHost::history(HistoryRequest request) {
  HistoryPageProvider provider;
  std::optional<HistoryPage> page;
  {
    std::lock_guard lock(mutex_);
    provider = historyPageProvider_;
    // The canned page is copied only when it will be used, since a provider takes precedence over
    // it.
    if (!provider) page = historyPage_;
  }
  if (provider) {
    auto providing = provider(std::move(request));
    co_return co_await std::move(providing);
  }
  if (!page) support::raise(HistoryError::unavailable);
  co_return std::move(*page);
}

support::Task<std::string> FakeTolmHost::upload(std::string hostID, InputAttachment attachment) {
  // No lock is needed: the uploader is const and fixed at construction.
  if (!attachmentUploader_) support::raise(UploadError::unavailable);
  auto uploading = attachmentUploader_(std::move(hostID), std::move(attachment));
  co_return co_await std::move(uploading);
}

// --- reads and knobs ---------------------------------------------------------------

std::vector<DomainCommand> FakeTolmHost::recordedCommands() const {
  std::lock_guard lock(mutex_);
  return recordedCommands_;
}

std::int64_t FakeTolmHost::recordedCommandCount() const {
  std::lock_guard lock(mutex_);
  return commandCount_;
}

TolmSnapshot FakeTolmHost::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

std::size_t FakeTolmHost::subscriberCount() const {
  std::lock_guard lock(mutex_);
  return continuations_.size();
}

// Keyed by command id and used only by the built-in path of `send`. A second call for the same id
// replaces the first.
void FakeTolmHost::setReceiptOverride(const std::string& commandID, ReceiptState state) {
  std::lock_guard lock(mutex_);
  receiptOverrides_.insert_or_assign(commandID, state);
}

// A null pointer clears the error; otherwise it applies to every command on the built-in path.
void FakeTolmHost::setCommandError(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  commandError_ = std::move(error);
}

void FakeTolmHost::setCommandDelayNanoseconds(std::uint64_t nanoseconds) {
  std::lock_guard lock(mutex_);
  commandDelayNanoseconds_ = nanoseconds;
}

void FakeTolmHost::setBootstrapError(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  bootstrapError_ = std::move(error);
}

void FakeTolmHost::setResyncError(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  resyncError_ = std::move(error);
}

void FakeTolmHost::setConnectEndState(std::optional<ConnectionState> state) {
  std::lock_guard lock(mutex_);
  connectEndState_ = state;
}

SyncPositionOrder FakeTolmHost::positionOrder() const {
  std::lock_guard lock(mutex_);
  return positionOrder_;
}

void FakeTolmHost::setPositionOrder(SyncPositionOrder order) {
  std::lock_guard lock(mutex_);
  positionOrder_ = order;
}

void FakeTolmHost::setOnCommand(CommandObserver observer) {
  std::lock_guard lock(mutex_);
  onCommand_ = std::move(observer);
}

// Switching this off leaves the commands already recorded in place.
void FakeTolmHost::setKeepCommands(bool keep) {
  std::lock_guard lock(mutex_);
  keepCommands_ = keep;
}

void FakeTolmHost::setCommandHandler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  commandHandler_ = std::move(handler);
}

void FakeTolmHost::setAuthoritativeSnapshot(std::optional<TolmSnapshot> snapshot) {
  std::lock_guard lock(mutex_);
  authoritativeSnapshot_ = std::move(snapshot);
}

void FakeTolmHost::setHistoryPage(std::optional<HistoryPage> page) {
  std::lock_guard lock(mutex_);
  historyPage_ = std::move(page);
}

void FakeTolmHost::setHistoryPageProvider(HistoryPageProvider provider) {
  std::lock_guard lock(mutex_);
  historyPageProvider_ = std::move(provider);
}

void FakeTolmHost::setPreSnapshotEvents(std::vector<SyncEvent> events) {
  std::lock_guard lock(mutex_);
  preSnapshotEvents_ = std::move(events);
}

}  // namespace varn::host_testing
