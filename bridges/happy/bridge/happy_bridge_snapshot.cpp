// The feed side: subscriptions, bootstrap and resync, and the rebuild of the
// whole snapshot from the service.

#include <algorithm>

#include "bridges/happy/bridge/happy_bridge_state.h"
#include "bridges/happy/client/happy_decoded_replay_client.h"
#include "domain/thread_control_state.h"
#include "support/base64.h"
#include "support/error.h"

namespace varn::happy {

namespace se = domain::sync_event;
using Access = HappyBridgeAccess;

// Opens one subscription. The continuation is registered under a random id before the stream is
// returned, so an event emitted right after this call is not missed; with unbounded buffering a
// slow reader loses nothing but lets its queue grow.
support::AsyncStream<domain::SyncEvent> HappyBridge::events() {
  auto [stream, continuation] = support::makeAsyncStream<domain::SyncEvent>(support::StreamBuffering::unbounded());
  const support::Uuid id = support::Uuid::random();
  {
    std::lock_guard lock(state_->mutex);
    state_->eventContinuations.emplace(id, continuation);
  }
  const std::weak_ptr<HappyBridge> weak = weak_from_this();
  // Ending a stream removes its continuation. The handler holds the bridge weakly, because the
  // bridge's state holds the continuation and a strong pointer would make a cycle.
  continuation.setOnTermination([weak, id](support::StreamTermination) {
    if (const auto self = weak.lock()) {
      std::lock_guard lock(self->state_->mutex);
      self->state_->eventContinuations.erase(id);
    }
  });
  // The move is needed: `stream` is a structured binding, and the language does not move such a
  // name implicitly on return.
  return std::move(stream);
}

// Gives the whole current state. With a replay client it is rebuilt from captured traffic on each
// call; otherwise callers share a rebuild that is already running.
support::Task<domain::TolmSnapshot> HappyBridge::bootstrap() {
  auto self = shared_from_this();
  if (replayClient_) {
    std::exception_ptr failure;
    domain::TolmSnapshot snapshot;
    try {
      snapshot = co_await Access::rebuildReplaySnapshot(self);
    } catch (const std::exception& error) {
      // The failure is kept, not thrown on at once, so that those waiting for the replay are woken
      // with it first. Cancellation leaves right here, without settling them.
      if (support::isCancellation(error)) throw;
      failure = std::current_exception();
    }
    std::vector<support::StreamContinuation<std::exception_ptr>> waiters;
    {
      std::lock_guard lock(state_->mutex);
      waiters = Access::finishReplayReadyLocked(*this, failure);
    }
    Access::resumeWaiters(std::move(waiters), failure);
    if (failure) std::rethrow_exception(failure);
    co_return snapshot;
  }
  support::TaskHandle<domain::TolmSnapshot> running;
  {
    std::lock_guard lock(state_->mutex);
    // Check and spawn happen under one lock, so two calls at the same time can't start two
    // rebuilds. Both await the same task and get the same snapshot or the same error.
    if (state_->bootstrapTask) {
      running = *state_->bootstrapTask;
    } else {
      running = support::spawn(executor_, [self]() { return Access::rebuildSnapshot(self); });
      state_->bootstrapTask = running;
    }
  }
  co_return co_await running.value();
}

// The cursor is not used: a resync is a full bootstrap, whatever position the caller has reached.
support::Task<domain::TolmSnapshot> HappyBridge::resync(std::optional<domain::SyncCursor> after) {
  (void)after;
  co_return co_await bootstrap();
}

namespace {

// What one pass over the ledgers gathers. It is thrown away and filled anew when further events
// arrive during the pass, so nothing is counted twice.
struct Collected {
  std::vector<domain::ChatMessage> messages;
  std::vector<domain::ChatTurn> turns;
  std::vector<domain::AttentionFact> facts;
  std::vector<domain::AttentionIssue> issues;
  std::vector<std::pair<std::string, domain::ThreadControlState>> controls;
};

}  // namespace

// Rebuilds in stages: list the sessions, create fresh ledgers, merge each history, apply the
// socket events buffered meanwhile, then read the ledgers out. One session's failed history does
// not stop the rebuild, while an error from listing the sessions ends it.
support::Task<domain::TolmSnapshot> HappyBridgeAccess::rebuildSnapshot(std::shared_ptr<HappyBridge> bridge) {
  HappyBridge& b = *bridge;
  HappyBridge::State& s = *b.state_;
  // Clearing bootstrapTask is what allows the next bootstrap to start a new rebuild; if it stayed
  // set, callers would go on getting this one's result.
  const auto reset = [&s] {
    std::lock_guard lock(s.mutex);
    s.rebuilding = false;
    s.bootstrapTask.reset();
    s.bufferedCapture.clear();
  };
  try {
    bool capture = false;
    {
      std::lock_guard lock(s.mutex);
      s.rebuilding = true;
      s.replayNeedsResync = false;
      s.bufferedCapture.clear();
      s.historyRetry.clear();
      // Sampled once, so a hook installed while the rebuild runs does not switch on its history
      // traces halfway through.
      capture = static_cast<bool>(s.onCaptureStage);
    }
    const std::vector<HappySession> listed = co_await b.client_->sessions();
    std::set<std::string> ids;
    for (const HappySession& session : listed) ids.insert(session.id);
    {
      std::lock_guard lock(s.mutex);
      // The encryptions are saved before the sessions are cleared, so those still listed need not
      // have theirs derived again. The ledgers are dropped and their content is read anew from the
      // service.
      for (const auto& [id, entry] : s.sessions) s.encryptionCache.insert_or_assign(id, entry.encryption);
      s.sessions.clear();
      s.directoryBySession.clear();
      // Permission data is pruned only for sessions that are no longer listed. For the others it
      // stays, stored versions included, so updatePermissions can still reject an older agent
      // state. Requests are keyed by request id, hence the test on agentID here and on the key
      // below.
      std::erase_if(s.permissionRequests, [&](const auto& entry) { return !ids.contains(entry.second.agentID); });
      std::erase_if(s.permissionAttention, [&](const auto& entry) { return !ids.contains(entry.first); });
      std::erase_if(s.permissionStateVersions, [&](const auto& entry) { return !ids.contains(entry.first); });
      std::erase_if(s.permissionReadIssues, [&](const auto& entry) { return !ids.contains(entry.first); });
    }

    std::vector<domain::AgentSummary> summaries;
    for (const HappySession& session : listed) {
      std::optional<SessionEncryption> encryption;
      {
        std::lock_guard lock(s.mutex);
        if (const auto cached = s.encryptionCache.find(session.id); cached != s.encryptionCache.end()) {
          encryption = cached->second;
        }
      }
      if (!encryption) encryption = support::tryDecode([&] { return b.client_->encryption(session); });
      // A session without usable encryption gets neither a ledger nor a summary, and so is absent
      // from the snapshot's agents.
      if (!encryption) continue;
      {
        std::lock_guard lock(s.mutex);
        s.encryptionCache.insert_or_assign(session.id, *encryption);
        // Eviction takes whatever entry stands at the beginning, not the least recently used. Even
        // if that is the one just added, this session is unaffected, as its encryption is held in
        // the local variable and is stored with the session next.
        while (s.encryptionCache.size() > HappyBridge::kEncryptionCacheLimit) {
          s.encryptionCache.erase(s.encryptionCache.begin());
        }
      }
      // Creates the ledger; it has to come before the histories are merged, since the list of
      // sessions to fetch is read from the stored sessions.
      co_await syncState(bridge, session, encryption);
      summaries.push_back(mapAgent(b, session, *encryption));
      if (session.agentState) {
        updatePermissions(b, *session.agentState, session.id, *encryption, false, session.agentStateVersion);
      }
    }
    std::vector<std::string> sessionIDs;
    {
      std::lock_guard lock(s.mutex);
      s.agentSummaries.clear();
      for (domain::AgentSummary& summary : summaries) s.agentSummaries.insert_or_assign(summary.id, summary);
      for (const auto& [id, entry] : s.sessions) sessionIDs.push_back(id);
    }
    notifyDirectories(b);

    // Sessions whose history was fetched, fully decoded and merged. Only these are reported as
    // covered; the others may still contribute messages.
    std::set<std::string> covered;
    std::vector<HappyDecodedTrace> traces;
    for (const std::string& sessionID : sessionIDs) {
      std::vector<HappyMessage> messages;
      bool fetched = false;
      try {
        messages = co_await b.client_->allMessages(sessionID);
        fetched = true;
      } catch (const std::exception& error) {
        if (support::isCancellation(error)) throw;
        // This session is rebuilt without its history and read again by the
        // next rebuild; the others go on.
      }
      if (!fetched) {
        {
          std::lock_guard lock(s.mutex);
          s.historyRetry.insert(sessionID);
        }
        emit(b, se::SynchronizationFailed{domain::TranscriptSyncError::staleRead});
        continue;
      }
      std::optional<HappyBridge::State::Session> entry;
      {
        std::lock_guard lock(s.mutex);
        if (const auto found = s.sessions.find(sessionID); found != s.sessions.end()) entry = found->second;
      }
      if (!entry) continue;
      std::stable_sort(messages.begin(), messages.end(),
                       [](const HappyMessage& x, const HappyMessage& y) { return x.seq < y.seq; });
      std::vector<HappyEnvelope> envelopes;
      envelopes.reserve(messages.size());
      bool skipped = false;
      for (const HappyMessage& message : messages) {
        std::optional<support::Bytes> payload;
        if (message.content && message.content->c) {
          if (std::optional<support::Bytes> sealed = support::base64Decode(*message.content->c)) {
            payload = support::tryDecode([&] { return entry->encryption.open(*sealed); });
          }
        }
        // One unreadable message does not lose the rest: the readable ones are merged, but the
        // session is not marked as covered.
        if (!payload) {
          skipped = true;
          continue;
        }
        const support::Date created = dateFromMilliseconds(message.createdAt);
        envelopes.push_back(HappyEnvelope::make(message.id, message.seq, created, std::move(*payload), created));
      }
      HappySyncState::MergeResult merged;
      bool mergeFailed = false;
      try {
        merged = entry->syncState->mergeHistory(envelopes, capture, false);
      } catch (const support::Error& error) {
        // A merge that fails with a support::Error is announced and ends only this session's turn;
        // another kind of exception reaches the outer handler and ends the rebuild.
        const auto code = error.as<domain::TranscriptSyncError>();
        emit(b, se::SynchronizationFailed{code.value_or(domain::TranscriptSyncError::identityConflict)});
        mergeFailed = true;
      }
      if (mergeFailed) continue;
      if (!skipped) covered.insert(sessionID);
      if (!capture) continue;
      // Finds the wire reference by message id with a linear search, so its cost grows with the
      // history; it is used only when capture is on.
      const auto wireOf = [&messages](const std::string& id) -> std::optional<HappyWireReference> {
        for (const HappyMessage& message : messages) {
          if (message.id == id) return message.wire;
        }
        return std::nullopt;
      };
      for (const HappyEnvelope& envelope : envelopes) {
        if (auto trace = decodedTrace(b, envelope, sessionID, HappyTraceSource::history, wireOf(envelope.messageID),
                                      {}, {})) {
          captureStage(b, HappyCaptureStage::wireDecoded, trace, std::nullopt);
        }
      }
      for (const HappySyncState::CaptureFeed& feed : merged.feeds) {
        const std::optional<HappyDecodedTrace> base =
            decodedTrace(b, feed.envelope, sessionID, feed.source, wireOf(feed.envelope.messageID), {}, {});
        if (!base) continue;
        std::vector<std::vector<domain::ChatMessage>> touched;
        for (const domain::SyncEvent& event : feed.events) {
          std::vector<domain::ChatMessage> those;
          const std::string* id = nullptr;
          if (const auto* x = event.as<se::MessageDelta>()) id = &x->messageID;
          if (const auto* x = event.as<se::PartAppended>()) id = &x->messageID;
          if (const auto* x = event.as<se::PartStateChanged>()) id = &x->messageID;
          if (const auto* x = event.as<se::MessageStateChanged>()) id = &x->messageID;
          if (id != nullptr) {
            // The messages come from the feed itself, not from the ledger, which may have moved
            // on. As in history(), each event gets an entry, empty if it names no message, to stay
            // aligned with `feed.events`.
            for (const domain::ChatMessage& m : feed.messages) {
              if (m.id == *id) those.push_back(m);
            }
          }
          touched.push_back(std::move(those));
        }
        for (auto& trace : perEventTraces(*base, feed.events, touched)) {
          if (trace) traces.push_back(std::move(*trace));
        }
      }
    }

    domain::TolmSnapshot snapshot;
    Collected collected;
    // Repeats until a pass over the ledgers ends with no new buffered event. If one arrives while
    // the transcripts are read, the check at the end sees it, and the pass is redone with that
    // event applied.
    for (;;) {
      for (;;) {
        std::vector<HappyBridge::State::BufferedEvent> drained;
        {
          std::lock_guard lock(s.mutex);
          // The buffer is swapped for an empty one under the lock and handled outside it, since
          // handling an event awaits and events may arrive in the meantime.
          drained = std::exchange(s.bufferedEvents, {});
        }
        if (drained.empty()) break;
        for (HappyBridge::State::BufferedEvent& event : drained) {
          co_await handleSocketEvent(bridge, std::move(event.name), std::move(event.payload), std::move(event.wire),
                                     false);
        }
      }
      collected = Collected{};
      std::vector<std::pair<std::string, HappyBridge::State::Session>> entries;
      {
        std::lock_guard lock(s.mutex);
        for (const auto& entry : s.sessions) entries.push_back(entry);
      }
      for (const auto& [sessionID, entry] : entries) {
        HappySyncState::Transcript transcript = entry.syncState->transcript();
        // Active turns are noted before the turns are moved out of the transcript, after which
        // they can no longer be read from it.
        domain::TextSet active;
        for (const domain::ChatTurn& turn : transcript.turns) {
          if (turn.status == domain::TurnStatus::active) active.insert(turn.id);
        }
        std::move(transcript.messages.begin(), transcript.messages.end(), std::back_inserter(collected.messages));
        std::move(transcript.turns.begin(), transcript.turns.end(), std::back_inserter(collected.turns));
        std::move(transcript.attentionFacts.begin(), transcript.attentionFacts.end(),
                  std::back_inserter(collected.facts));
        std::move(transcript.attentionIssues.begin(), transcript.attentionIssues.end(),
                  std::back_inserter(collected.issues));
        domain::TextSet pending;
        {
          std::lock_guard lock(s.mutex);
          const auto attention = s.permissionAttention.find(sessionID);
          const auto readIssue = s.permissionReadIssues.find(sessionID);
          if (attention != s.permissionAttention.end()) {
            // After a version conflict the stored permission facts are doubtful, so they are held
            // back and the conflict is reported instead. Issues found earlier are still passed on.
            if (readIssue == s.permissionReadIssues.end()) {
              collected.facts.insert(collected.facts.end(), attention->second.first.begin(),
                                     attention->second.first.end());
            }
            collected.issues.insert(collected.issues.end(), attention->second.second.begin(),
                                    attention->second.second.end());
          }
          if (readIssue != s.permissionReadIssues.end()) collected.issues.push_back(readIssue->second);
          for (const auto& [id, request] : s.permissionRequests) {
            if (request.agentID == sessionID) pending.insert(id);
          }
        }
        const domain::ConversationKey key{b.hostDescriptor_.id, sessionID};
        // Added for each session, whatever its content: replies awaited and failures are marked as
        // having no available source, so a reader does not take missing facts of these kinds for a
        // no.
        collected.issues.push_back(domain::AttentionIssue{key, domain::AttentionKind::awaitingReply, std::nullopt,
                                                          domain::AttentionIssueCode::sourceUnavailable});
        collected.issues.push_back(domain::AttentionIssue{key, domain::AttentionKind::failure, std::nullopt,
                                                          domain::AttentionIssueCode::sourceUnavailable});
        // A covered session reports its control state even when both sets are empty, as that is
        // then known to be true. An uncovered one reports only active turns it did find, and
        // leaves the pending permissions unset; with none found it says nothing.
        if (covered.contains(sessionID)) {
          domain::ThreadControlState control;
          control.activeTurnIDs = active;
          control.pendingPermissionIDs = std::move(pending);
          collected.controls.emplace_back(sessionID, std::move(control));
        } else if (!active.empty()) {
          domain::ThreadControlState control;
          control.activeTurnIDs = std::move(active);
          collected.controls.emplace_back(sessionID, std::move(control));
        }
      }
      std::lock_guard lock(s.mutex);
      // The last check and the clearing of `rebuilding` share one lock, so no event can be
      // buffered between them and then be left behind. Agents and permissions are copied under the
      // same lock and only on the final pass, so a repeated pass adds no duplicates.
      if (!s.bufferedEvents.empty()) continue;
      s.rebuilding = false;
      for (const auto& [id, summary] : s.agentSummaries) snapshot.agents.push_back(summary);
      for (const auto& [id, request] : s.permissionRequests) snapshot.permissions.push_back(request);
      break;
    }
    snapshot.messages = std::move(collected.messages);
    snapshot.turns = std::move(collected.turns);
    snapshot.coverage.directory = true;
    snapshot.coverage.messages = domain::TextSet(covered.begin(), covered.end());
    snapshot.attentionFacts = std::move(collected.facts);
    snapshot.attentionIssues = std::move(collected.issues);

    if (capture) {
      // Traces of history go out before those of buffered events, matching the order in which both
      // were applied.
      for (const HappyDecodedTrace& trace : traces) captureStage(b, HappyCaptureStage::bridgeEmitted, trace, std::nullopt);
      std::map<std::string, HappyDecodedTrace> buffered;
      {
        std::lock_guard lock(s.mutex);
        // Copied so that the capture calls run without the mutex.
        buffered = s.bufferedCapture;
      }
      for (const auto& [key, trace] : buffered) captureStage(b, HappyCaptureStage::bridgeEmitted, trace, std::nullopt);
    }
    for (auto& [agentID, control] : collected.controls) emit(b, se::ControlObserved{agentID, control});
    bool resync = false;
    {
      std::lock_guard lock(s.mutex);
      // Read after the buffered events were handled, as handling them without publishing is what
      // may have set the flag. ResyncRequired goes out after the control states and before the
      // snapshot is returned.
      resync = s.replayNeedsResync;
    }
    if (resync) emit(b, se::ResyncRequired{});
    reset();
    co_return snapshot;
  } catch (...) {
    reset();  // the flags of a rebuild are cleared on every exit; the error passes on
    throw;
  }
}

}  // namespace varn::happy
