// The daemon as a host: projection, sent bookkeeping, subscribers and state.
#include "bridges/happy/agent-socket/agent_socket_host_connection.h"

#include <algorithm>
#include <deque>
#include <filesystem>

#include "bridges/happy/agent-socket/agent_credential.h"
#include "support/visit.h"

namespace varn::happy {

using namespace domain;
using support::Task;

namespace {

HostDescriptor happyDescriptor() {
  return HostDescriptor{std::string(AgentSocketHostConnection::kHostIdentifier),
                        std::string(AgentSocketHostConnection::kHostName), pairing::HappySecret{""}, false};
}

}  // namespace

// threadCreation_ is given bridge_, not the moved-from parameter, so bridge_ has to be declared
// before it: members are initialised in order of declaration.
AgentSocketHostConnection::AgentSocketHostConnection(std::shared_ptr<AgentSocketBridge> bridge, FatalHandler onFatal)
    : descriptor_(happyDescriptor()),
      bridge_(std::move(bridge)),
      threadCreation_(std::make_unique<AgentSocketThreadCreation>(bridge_, std::string(kHostIdentifier))),
      onFatal_(std::move(onFatal)) {}

// A running pump holds a strong reference to the host, so disconnect() is what ends it while
// events still flow; this cancel is for a task that has not yet taken that reference.
AgentSocketHostConnection::~AgentSocketHostConnection() {
  std::lock_guard lock(mutex_);
  if (pumpTask_) pumpTask_->cancel();
}

std::shared_ptr<AgentSocketHostConnection> AgentSocketHostConnection::make(std::shared_ptr<AgentSocketBridge> bridge,
                                                                           FatalHandler onFatal) {
  return std::make_shared<AgentSocketHostConnection>(std::move(bridge), std::move(onFatal));
}

std::string AgentSocketHostConnection::skipNote(std::string_view socketPath, std::string_view tokenPath) {
  std::string note = "happy agent daemon 未检出（socket ";
  note.append(socketPath).append(" 或 token ").append(tokenPath).append(" 缺席/不可读）——桥未装配");
  return note;
}

// Gives either a host or a note, not both. The socket is looked for first, then the token file is
// loaded as a trial.
AgentSocketHostConnection::AssemblyOutcome AgentSocketHostConnection::makeIfPresent(
    support::Executor executor, std::string socketPath, std::string tokenFilePath,
    std::function<bool(const std::string&)> fileExists, FatalHandler onFatal, std::shared_ptr<support::Clock> clock) {
  if (!fileExists) {
    fileExists = [](const std::string& path) {
      // The overload with an error code answers false for a path it cannot look at instead of
      // throwing.
      std::error_code ignored;
      return std::filesystem::exists(path, ignored);
    };
  }
  if (!fileExists(socketPath)) return {nullptr, skipNote(socketPath, tokenFilePath)};
  try {
    (void)AgentCredential::load(tokenFilePath);
  } catch (const std::exception&) {
    return {nullptr, skipNote(socketPath, tokenFilePath)};
  }
  AgentSocketBridge::FatalHandler bridgeFatal;
  if (onFatal) {
    // Maps the bridge's giving up on its stream to streamAuthRejected; a 401 on a host's own call
    // is reported as bootstrapAuthRejected by noteFatalIfAuthRejected. onFatal is copied here
    // because the return below still moves it.
    bridgeFatal = [onFatal](const AgentBridgeError&) { onFatal(FatalReason::streamAuthRejected); };
  }
  // The token is read from the file each time the bridge asks for one, so a token replaced on disk
  // is used by the next stream session.
  auto bridge = AgentSocketBridge::make(
      std::move(executor), std::move(socketPath),
      [tokenFilePath] { return AgentCredential::load(tokenFilePath).token; },
      AgentSocketBridge::ReconnectPolicy::standard(), std::move(bridgeFatal), std::move(clock));
  return {make(std::move(bridge), std::move(onFatal)), std::nullopt};
}

// --- HostConnection --------------------------------------------------------------------------

HostCapabilities AgentSocketHostConnection::capabilities() const { return HostCapabilities{}; }

ConnectionState AgentSocketHostConnection::state() const { return state_.get(); }

HostConnection::StateHandler AgentSocketHostConnection::onStateChange() const { return state_.handler(); }

void AgentSocketHostConnection::setOnStateChange(StateHandler handler) { state_.setHandler(std::move(handler)); }

AgentSocketHostConnection::ProjectIDsHandler AgentSocketHostConnection::onObservedProjectIDs() const {
  std::lock_guard lock(mutex_);
  return onObservedProjectIDs_;
}

void AgentSocketHostConnection::setOnObservedProjectIDs(ProjectIDsHandler handler) {
  std::lock_guard lock(mutex_);
  onObservedProjectIDs_ = std::move(handler);
}

namespace {

// The steps from `from` to `target`: the target itself when the transition
// table allows it, else the shortest legal path that never passes through
// online (a host is reported online only when it is). Degraded is reached
// only from online: a host that is not online and whose daemon stream waits
// to try again is connecting. None when the state stays as it is.
std::vector<ConnectionState> legalSteps(ConnectionState from, ConnectionState target) {
  if (canTransition(from, target)) return {target};
  // Breadth-first search. cameFrom holds the state each one was reached from and also marks it as
  // visited; `from` maps to itself, so a target equal to `from` ends at once with no steps.
  std::map<ConnectionState, ConnectionState> cameFrom;
  std::deque<ConnectionState> queue{from};
  cameFrom.emplace(from, from);
  while (!queue.empty() && !cameFrom.contains(target)) {
    const ConnectionState at = queue.front();
    queue.pop_front();
    for (const ConnectionState to : support::allCases<ConnectionState>()) {
      if (to == ConnectionState::online && to != target) continue;
      // emplace succeeds on the first visit alone, and in a breadth-first search that visit lies
      // on a shortest path.
      if (to != at && canTransition(at, to) && cameFrom.emplace(to, at).second) queue.push_back(to);
    }
  }
  // No legal path. For degraded the answer is the way to connecting instead, unless the host is
  // already there; the nested call has another target, so it cannot recurse again.
  if (!cameFrom.contains(target)) {
    if (target != ConnectionState::degraded || from == ConnectionState::connecting) return {};
    return legalSteps(from, ConnectionState::connecting);
  }
  std::vector<ConnectionState> path;
  // Walks back from the target and then turns the list round. If offline leads to connecting and
  // that to online, the walk gives online, connecting and the result is connecting, online.
  for (ConnectionState at = target; at != from; at = cameFrom.at(at)) path.push_back(at);
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

// The steps are worked out inside walk from the state it passes in, so they match the state being
// left and not an earlier reading. mutex_ is not held there nor during reannounceControls, which
// takes it itself.
void AgentSocketHostConnection::moveState(ConnectionState target) {
  if (target == ConnectionState::offline) {
    std::lock_guard lock(mutex_);
    // After offline, projects count as unseen, so the next connection announces them again.
    seenProjectIDs_.clear();
  }
  ConnectionState from = target;
  const std::vector<ConnectionState> steps = state_.walk([&](ConnectionState current) {
    from = current;
    return legalSteps(current, target);
  });
  bool controlsDue = false;
  {
    std::lock_guard lock(mutex_);
    // reachedOnline_ is set on arrival from another state and cleared by reannounceControls, so
    // one arrival gives one announcement; online reported again while online gives none.
    if (target == ConnectionState::online && from != ConnectionState::online) reachedOnline_ = true;
    controlsDue = !steps.empty() && steps.back() == ConnectionState::online && reachedOnline_;
  }
  if (controlsDue) reannounceControls();
}

void AgentSocketHostConnection::reannounceControls() {
  Translation translation;
  {
    std::lock_guard lock(mutex_);
    reachedOnline_ = false;
    if (!projector_) return;
    // A store forgets every thread's control state while its host is not
    // online; it cannot send to a thread until it hears the state again.
    projector_->emittedControls.clear();
    // Joined from three maps because an agent may have a run or a question while absent from the
    // agents map; the set sorts them and removes repeats.
    std::set<std::string> ids;
    for (const auto& [id, summary] : projector_->agents) ids.insert(id);
    for (const auto& [id, runs] : projector_->activeRuns) ids.insert(id);
    for (const auto& [id, questions] : projector_->pendingQuestions) ids.insert(id);
    translation = translateLocked(AgentProjector::controlChanges({ids.begin(), ids.end()}, *projector_));
  }
  emit(translation.events);
}

void AgentSocketHostConnection::applyStateChange(ConnectionState target) {
  if (target == ConnectionState::connecting) return;  // the stream's own attempts are not the host's
  moveState(target);
}

// Drives the host from connecting to online or offline by one request. The pump is not started
// here but by bootstrap(). The state moves before the error is rethrown, so the caller finds the
// host already offline.
Task<void> AgentSocketHostConnection::connect() {
  moveState(ConnectionState::connecting);
  std::exception_ptr failure;
  try {
    auto probing = bridge_->bootstrap();  // a probe: its snapshot is not kept
    (void)co_await std::move(probing);
  } catch (...) {
    failure = std::current_exception();
  }
  moveState(failure ? ConnectionState::offline : ConnectionState::online);
  if (failure) {
    noteFatalIfAuthRejected(failure);
    std::rethrow_exception(failure);
  }
}

// Raising the generation makes a finishPump still on its way return without touching later
// subscribers. The continuations are taken out under the lock and finished after it, because their
// termination handler from events() locks mutex_.
Task<void> AgentSocketHostConnection::disconnect() {
  std::vector<support::StreamContinuation<SyncEvent>> taken;
  {
    std::lock_guard lock(mutex_);
    if (pumpTask_) pumpTask_->cancel();
    pumpTask_.reset();
    ++pumpGeneration_;
    for (auto& [id, continuation] : continuations_) taken.push_back(continuation);
    continuations_.clear();
  }
  for (const auto& continuation : taken) continuation.finish();
  moveState(ConnectionState::offline);
  co_return;
}

// Lets the first 401 through to onFatal_ and ignores later ones and other errors. The flag is set
// under the lock and the handler called after it, so two failing calls at once give one signal.
void AgentSocketHostConnection::noteFatalIfAuthRejected(const std::exception_ptr& error) {
  const std::optional<AgentBridgeError> bridgeError = agentBridgeErrorOf(error);
  if (!bridgeError || bridgeError->kind() != AgentBridgeErrorCode::http || bridgeError->status() != 401) return;
  {
    std::lock_guard lock(mutex_);
    if (fatalSignaled_) return;
    fatalSignaled_ = true;
  }
  if (onFatal_) onFatal_(FatalReason::bootstrapAuthRejected);
}

// --- SyncFeed -----------------------------------------------------------------------------------

std::vector<TolmChange> AgentSocketHostConnection::mergeSnapshotLocked(const AgentSnapshot& snapshot) {
  // A bootstrap snapshot carries agents, not the transcript: the journal must
  // go on from where the projection stood, or the entries between that point
  // and the snapshot's cursor (messages, runs, questions) would be skipped as
  // repeats and never reach the store.
  const std::optional<std::string> resumeFrom = projector_->appliedCursor;
  std::vector<TolmChange> changes = AgentProjector::applySnapshot(snapshot, *projector_);
  if (resumeFrom) projector_->appliedCursor = resumeFrom;
  return changes;
}

// The first snapshot creates the projection and is noted as sent, since the caller returns those
// agents in its TolmSnapshot. A later one is merged and its changes dropped; sentAgents_ stays as
// it was, so the next AgentsChanged still reports the difference.
void AgentSocketHostConnection::seedOrMergeLocked(const AgentSnapshot& snapshot) {
  if (projector_) {
    (void)mergeSnapshotLocked(snapshot);
    return;
  }
  projector_ = AgentProjector::State::make(snapshot, descriptor_.id);
  sentAgents_.clear();
  for (const auto& [id, summary] : projector_->agents) sentAgents_.insert_or_assign(summary.id, summary);
  sentMessages_.clear();
  lastEmittedCursor_ = projector_->appliedCursor;
}

// Needs mutex_ held and projector_ set; both callers run seedOrMergeLocked first.
TolmSnapshot AgentSocketHostConnection::tolmSnapshotLocked() const {
  TolmSnapshot snapshot;
  for (const auto& [id, summary] : projector_->agents) snapshot.agents.push_back(summary);  // ids in order
  if (projector_->appliedCursor) snapshot.cursor = SyncCursor{*projector_->appliedCursor};
  snapshot.coverage.directory = true;
  return snapshot;
}

Task<TolmSnapshot> AgentSocketHostConnection::bootstrap() {
  auto fetching = bridge_->bootstrap();
  const AgentSnapshot daemon = co_await std::move(fetching);
  // The lock is taken after the fetch and covers seeding, starting the pump and the copy, so the
  // pump cannot apply an entry in between and the returned cursor matches the returned agents.
  std::lock_guard lock(mutex_);
  seedOrMergeLocked(daemon);
  startPumpLocked();
  co_return tolmSnapshotLocked();
}

// Fetches the full snapshot whatever `after` says. Unlike bootstrap(), it also sends the
// differences to subscribers and starts no pump.
Task<TolmSnapshot> AgentSocketHostConnection::resync(std::optional<SyncCursor> after) {
  (void)after;
  std::optional<AgentSnapshot> daemon;
  std::exception_ptr failure;
  try {
    auto fetching = bridge_->bootstrap();
    daemon = co_await std::move(fetching);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    noteFatalIfAuthRejected(failure);
    std::rethrow_exception(failure);
  }
  Translation translation;
  TolmSnapshot snapshot;
  {
    std::lock_guard lock(mutex_);
    seedOrMergeLocked(*daemon);
    translation = translateLocked(mergeSnapshotLocked(*daemon));
    snapshot = tolmSnapshotLocked();
  }
  emit(translation.events);
  co_return snapshot;
}

support::AsyncStream<SyncEvent> AgentSocketHostConnection::events() {
  auto [stream, continuation] = support::makeAsyncStream<SyncEvent>();
  const support::Uuid id = support::Uuid::random();
  bool resyncDue = false;
  {
    std::lock_guard lock(mutex_);
    // Counted before the new subscriber is added: while there is no projection, the first and the
    // second each start a resync, a third does not.
    resyncDue = continuations_.size() < 2 && !projector_;
    continuations_.emplace(id, continuation);
  }
  // The handler holds the host weakly: the host stores the continuation, and a strong reference
  // would keep both alive.
  continuation.setOnTermination([weak = weak_from_this(), id](support::StreamTermination) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      self->continuations_.erase(id);
    }
  });
  if (resyncDue) {
    support::spawn(bridge_->executor(), [weak = weak_from_this()]() -> Task<void> {
      std::shared_ptr<AgentSocketHostConnection> self = weak.lock();
      if (!self) co_return;
      try {
        auto resyncing = self->resync(std::nullopt);
        (void)co_await std::move(resyncing);
      } catch (...) {
        // Seeding failed; the store's own bootstrap tries again. Nothing holds this task, so nothing cancels it.
      }
    });
  }
  return std::move(stream);
}

// Copies the subscribers under the lock and yields without it. Every subscriber gets an event
// before the next event goes out; one who joins after the copy misses this batch.
void AgentSocketHostConnection::emit(const std::vector<SyncEvent>& events) {
  if (events.empty()) return;
  std::vector<support::StreamContinuation<SyncEvent>> subscribers;
  {
    std::lock_guard lock(mutex_);
    subscribers.reserve(continuations_.size());
    for (const auto& [id, continuation] : continuations_) subscribers.push_back(continuation);
  }
  for (const SyncEvent& event : events) {
    for (const auto& subscriber : subscribers) subscriber.yield(event);
  }
}

// --- the pump -------------------------------------------------------------------------------------

void AgentSocketHostConnection::startPumpLocked() {
  if (pumpTask_) return;
  const std::int64_t generation = pumpGeneration_;
  // Resumes where the projection stands, so the bridge is asked for the entries not applied yet.
  const std::optional<std::string> after = projector_ ? projector_->appliedCursor : std::nullopt;
  auto stream = std::make_shared<support::AsyncStream<AgentEvent>>(bridge_->events(after));
  pumpTask_ = support::spawn(bridge_->executor(), [weak = weak_from_this(), stream, generation]() -> Task<void> {
    std::shared_ptr<AgentSocketHostConnection> self = weak.lock();
    if (!self) co_return;
    auto pumping = self->runPump(stream, generation);
    co_await std::move(pumping);
  });
}

Task<void> AgentSocketHostConnection::runPump(std::shared_ptr<support::AsyncStream<AgentEvent>> stream,
                                              std::int64_t generation) {
  try {
    while (std::optional<AgentEvent> event = co_await stream->next()) {
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled) break;
      Translation translation;
      {
        std::lock_guard lock(mutex_);
        translation = translateEventLocked(*event);
      }
      // A connection event yields a state and no events. These calls take mutex_ themselves where
      // they need it, so it is held for the translation alone.
      if (translation.state) applyStateChange(*translation.state);
      noteProjectEvent(*event);
      emit(translation.events);
    }
  } catch (const std::exception& error) {
    if (!support::isCancellation(error)) throw;
  }
  finishPump(generation);
}

// Runs when the stream ends, as after the bridge gives up. For a pump started at generation 0, a
// disconnect() raises it to 1 and this returns at once, leaving the subscribers to disconnect().
// Otherwise clearing pumpTask_ lets the next bootstrap() start a new pump.
void AgentSocketHostConnection::finishPump(std::int64_t generation) {
  std::vector<support::StreamContinuation<SyncEvent>> subscribers;
  {
    std::lock_guard lock(mutex_);
    if (generation != pumpGeneration_ || !pumpTask_) return;
    pumpTask_.reset();
    for (const auto& [id, continuation] : continuations_) subscribers.push_back(continuation);
  }
  for (const auto& subscriber : subscribers) subscriber.finish();
  moveState(ConnectionState::offline);
}

// Collects the project IDs an event names and hands the handler those not seen before. With p1
// already seen, an event naming p1 and p2 passes on p2.
void AgentSocketHostConnection::noteProjectEvent(const AgentEvent& event) {
  std::set<std::string> ids;
  const auto workspaceOf = [&](const AgentJSON* value) {
    if (!value) return;
    if (const std::string* id = value->stringAt("workspaceId"); id && !id->empty()) ids.insert(*id);
  };
  std::visit(support::Overloaded{
                 [](const agent_event::Connection&) {},
                 [&](const agent_event::Snapshot& s) {
                   for (const AgentWorkspace& workspace : s.snapshot.workspaces) ids.insert(workspace.id);
                 },
                 [&](const agent_event::Journal& j) {
                   if (j.envelope.type == "agent.created") {
                     workspaceOf(j.envelope.payload["agent"]);
                   } else if (j.envelope.type == "agent.updated") {
                     workspaceOf(j.envelope.payload["changes"]);
                     workspaceOf(j.envelope.payload["agent"]);
                   }
                 }},
             event);
  if (ids.empty()) return;
  std::set<std::string> fresh;
  ProjectIDsHandler handler;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& id : ids) {
      if (seenProjectIDs_.insert(id).second) fresh.insert(id);
    }
    // Copied so it can be called after the lock ends; it may then call back into the host.
    handler = onObservedProjectIDs_;
  }
  if (!fresh.empty() && handler) handler(std::move(fresh));
}

// --- translation ----------------------------------------------------------------------------------

AgentSocketHostConnection::Translation AgentSocketHostConnection::translateEventLocked(const AgentEvent& event) {
  if (!projector_) return {};
  std::vector<TolmChange> changes = std::visit(
      support::Overloaded{
          [](const agent_event::Connection& c) -> std::vector<TolmChange> {
            return {change::ConnectionChanged{c.state}};
          },
          [&](const agent_event::Snapshot& s) { return AgentProjector::applySnapshot(s.snapshot, *projector_); },
          [&](const agent_event::Journal& j) -> std::vector<TolmChange> {
            const AgentEventEnvelope& entry = j.envelope;
            // A repeat changes nothing: with b2 applied, b1 and b2 are dropped and b3 goes on.
            // This is what takes care of entries the bridge delivers twice after a failed session.
            if (projector_->appliedCursor && !(*projector_->appliedCursor < entry.cursor)) return {};
            std::vector<TolmChange> out = AgentProjector::contentChanges(entry, *projector_);
            projector_->appliedCursor = entry.cursor;
            // Put last, so a subscriber has an entry's content before it hears that the sequence
            // has passed it.
            out.push_back(change::CursorAdvanced{SyncCursor{entry.cursor}});
            return out;
          }},
      event);
  return translateLocked(changes);
}

// Compares parts by index. With two parts before and three now, 0 and 1 are compared and 2 is
// appended.
std::vector<SyncEvent> AgentSocketHostConnection::partEvents(const ChatMessage& previous, const ChatMessage& updated) {
  std::vector<SyncEvent> events;
  const std::size_t common = std::min(previous.parts.size(), updated.parts.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto index = static_cast<std::int64_t>(i);
    const TextPart* oldText = previous.parts[i].asText();
    const TextPart* newText = updated.parts[i].asText();
    if (oldText && newText) {
      if (oldText->content != newText->content) {
        // The delta carries the whole new text, not the added piece.
        events.push_back(sync_event::MessageDelta{updated.id, index, TextDelta::replace(newText->content), std::nullopt});
      }
      continue;
    }
    const ToolCallPart* oldCall = previous.parts[i].asToolCall();
    const ToolCallPart* newCall = updated.parts[i].asToolCall();
    if (oldCall && newCall && oldCall->state != newCall->state) {
      events.push_back(sync_event::PartStateChanged{updated.id, index, newCall->state, std::nullopt});
    }
  }
  for (std::size_t i = previous.parts.size(); i < updated.parts.size(); ++i) {
    events.push_back(sync_event::PartAppended{updated.id, updated.parts[i]});
  }
  return events;
}

// A message not yet known goes out whole; a known one as the differences from the copy last sent.
void AgentSocketHostConnection::SentMessages::upsert(const ChatMessage& message, std::vector<SyncEvent>& out) {
  const auto sent = messages_.find(message.id);
  if (sent == messages_.end()) {
    out.push_back(sync_event::MessageAppended{message});
    messages_.emplace(message.id, message);
    order_.push_back(message.id);
    // The oldest by first sending is forgotten; updates do not renew its place. With a limit of 3,
    // sending a, b, c, d forgets a, and a later update of a goes out whole again.
    if (order_.size() > limit_) {
      messages_.erase(order_.front());
      order_.pop_front();
    }
    return;
  }
  // Part events carry no turn ID, so a message whose turn changed goes out whole again first.
  if (sent->second.turnID != message.turnID) out.push_back(sync_event::MessageAppended{message});
  for (SyncEvent& event : partEvents(sent->second, message)) out.push_back(std::move(event));
  sent->second = message;
}

void AgentSocketHostConnection::SentMessages::clear() {
  messages_.clear();
  order_.clear();
}

// Turns projection changes into subscriber events, filtered by what was already sent. The visitor
// names each kind, even those that yield nothing, so a new kind fails to compile until it is
// handled here.
AgentSocketHostConnection::Translation AgentSocketHostConnection::translateLocked(
    const std::vector<TolmChange>& changes) {
  Translation translation;
  auto& out = translation.events;
  for (const TolmChange& change : changes) {
    std::visit(
        support::Overloaded{
            [&](const change::MessagesUpserted& c) {
              for (const ChatMessage& message : c.messages) sentMessages_.upsert(message, out);
            },
            [&](const change::TurnChanged& c) { out.push_back(sync_event::TurnChanged{c.turn}); },
            [&](const change::PermissionsAdded& c) {
              for (const PermissionRequest& request : c.requests) out.push_back(sync_event::PermissionAdded{request});
            },
            [&](const change::PermissionsResolved& c) {
              for (const std::string& id : c.ids) out.push_back(sync_event::PermissionResolved{id});
            },
            [&](const change::AgentsChanged& c) {
              // The change carries the full list, so an agent sent earlier but not listed is
              // removed. With a and b sent, and an altered b and a new c listed, b and c give
              // AgentChanged and a gives AgentRemoved.
              std::set<std::string> listed;
              for (const AgentSummary& agent : c.agents) {
                listed.insert(agent.id);
                const auto sent = sentAgents_.find(agent.id);
                if (sent == sentAgents_.end() || !(sent->second == agent)) out.push_back(sync_event::AgentChanged{agent});
              }
              for (const auto& [id, agent] : sentAgents_) {
                if (!listed.contains(id)) out.push_back(sync_event::AgentRemoved{id});
              }
              sentAgents_.clear();
              for (const AgentSummary& agent : c.agents) sentAgents_.insert_or_assign(agent.id, agent);
            },
            [&](const change::CursorAdvanced& c) {
              const std::string& opaque = c.cursor.opaque;
              if (lastEmittedCursor_ == opaque) return;
              // The sequence is announced forward only: after b2, b1 gives nothing.
              if (lastEmittedCursor_.value_or("") < opaque) {
                out.push_back(sync_event::SequenceAdvanced{opaque});
                lastEmittedCursor_ = opaque;
              }
            },
            [&](const change::ConnectionChanged& c) { translation.state = c.state; },
            [&](const change::ControlChanged& c) { out.push_back(sync_event::ControlObserved{c.agentID, c.state}); },
            [](const change::HistoryReplaced&) {}, [](const change::AttentionFactsChanged&) {},
            [](const change::AttentionIssuesChanged&) {}, [](const change::DirectoryChanged&) {},
            [](const change::WireDirectorySnapshot&) {}, [](const change::SyncIssuesChanged&) {},
            [](const change::StepGroupsChanged&) {}, [](const change::LocalMessageRetracted&) {}},
        change.value);
  }
  return translation;
}

}  // namespace varn::happy
