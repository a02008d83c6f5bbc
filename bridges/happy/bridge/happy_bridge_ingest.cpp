// A session's ledger, the ingestion of one live session message, a session's
// permissions from its agent state, and a session record as an agent.

#include "bridges/happy/bridge/happy_bridge_state.h"
#include "bridges/happy/bridge/happy_json_reading.h"
#include "domain/thread_control_state.h"
#include "support/error.h"

namespace varn::happy {

namespace jr = json_reading;
namespace se = domain::sync_event;

namespace {

// The length 3 is needed: built from the literal alone, the string would end at its first zero
// byte and the separator would be empty. The letter in the middle keeps a message and a turn with
// the same id apart. Session "s1" and message "x" give a key of 2 + 3 + 1 = 6 bytes.
std::string captureKeyOfMessage(const std::string& sessionID, const std::string& messageID) {
  return sessionID + std::string("\0m\0", 3) + messageID;
}
std::string captureKeyOfTurn(const std::string& sessionID, const std::string& turnID) {
  return sessionID + std::string("\0t\0", 3) + turnID;
}

// Keeps the sync error an exception carries, if it carries one; another exception is reported as
// identityConflict.
domain::TranscriptSyncError syncErrorOf(const std::exception& error) {
  if (const auto* typed = dynamic_cast<const support::Error*>(&error)) {
    if (const auto code = typed->as<domain::TranscriptSyncError>()) return *code;
  }
  return domain::TranscriptSyncError::identityConflict;
}

}  // namespace

// Returns the session's ledger, creating it on first use. An existing session keeps its ledger and
// its encryption, whatever is passed in. For a new one the fallback wins over what the client
// derives, and with neither the result is null and nothing is stored.
support::Task<std::shared_ptr<HappySyncState>> HappyBridgeAccess::syncState(std::shared_ptr<HappyBridge> bridge,
                                                                            HappySession session,
                                                                            std::optional<SessionEncryption> fallback) {
  std::optional<SessionEncryption> fromClient =
      support::tryDecode([&] { return bridge->client_->encryption(session); });
  HappyBridge::State& s = *bridge->state_;
  {
    std::lock_guard lock(s.mutex);
    if (const auto found = s.sessions.find(session.id); found != s.sessions.end()) co_return found->second.syncState;
  }
  std::optional<SessionEncryption> encryption = fallback ? fallback : fromClient;
  if (!encryption) co_return nullptr;
  // Built outside the lock. If another call stored the session in the meantime, try_emplace keeps
  // that entry, this ledger is dropped, and the cache is not touched, so it can't receive an
  // encryption that differs from the stored one.
  auto made = std::make_shared<HappySyncState>(session.id, bridge->hostDescriptor_.id,
                                               domain::SyncBudgetPolicy::production);
  std::lock_guard lock(s.mutex);
  const auto [entry, inserted] = s.sessions.try_emplace(session.id, HappyBridge::State::Session{*encryption, made});
  if (inserted) s.encryptionCache.insert_or_assign(session.id, *encryption);
  co_return entry->second.syncState;
}

// Decodes one session message and feeds it to the ledger. `publish` picks where the outcome goes:
// true emits events to subscribers; false, for use during a rebuild, emits nothing and leaves a
// resync flag and capture traces in the state for rebuildSnapshot to pick up.
support::Task<void> HappyBridgeAccess::ingest(std::shared_ptr<HappyBridge> bridge, support::Json message,
                                              std::string sessionID, std::optional<HappyWireReference> wire,
                                              bool publish) {
  HappyBridge& b = *bridge;
  HappyBridge::State& s = *b.state_;
  std::optional<SessionEncryption> encryption;
  std::shared_ptr<HappySyncState> ledger;
  HappyBridge::PlainHook expectedDecode;
  bool capture = false;
  {
    std::lock_guard lock(s.mutex);
    // The cached encryption is a first choice that the session's own one replaces. The cache alone
    // is not enough to go on: without a session there is no ledger, and the message ends in the
    // failure branch below even if it decodes.
    if (const auto cached = s.encryptionCache.find(sessionID); cached != s.encryptionCache.end()) {
      encryption = cached->second;
    }
    if (const auto found = s.sessions.find(sessionID); found != s.sessions.end()) {
      encryption = found->second.encryption;
      ledger = found->second.syncState;
    }
    expectedDecode = s.onExpectedDecode;
    capture = static_cast<bool>(s.onCaptureStage);
  }
  std::optional<HappyEnvelope> envelope;
  if (encryption) envelope = HappyBridge::decodeMessage(message, *encryption);
  if (!envelope || !ledger) {
    if (expectedDecode) expectedDecode();
    if (publish) {
      emit(b, se::SynchronizationFailed{domain::TranscriptSyncError::identityConflict});
    } else {
      // While nothing is published a lost message can't be announced, so the flag is set and
      // rebuildSnapshot emits ResyncRequired at its end.
      std::lock_guard lock(s.mutex);
      s.replayNeedsResync = true;
    }
    co_return;
  }

  HappySyncState::LiveFeed feed;
  try {
    feed = ledger->ingestLive(*envelope, capture);
  } catch (const std::exception& error) {
    // Cancellation is not a fault of the message and must reach the caller; other errors are
    // turned into a sync failure or the resync flag.
    if (support::isCancellation(error)) throw;
    if (publish) {
      emit(b, se::SynchronizationFailed{syncErrorOf(error)});
    } else {
      std::lock_guard lock(s.mutex);
      s.replayNeedsResync = true;
    }
    co_return;
  }

  // Stays empty when no capture hook is set or the envelope gives no base trace, and the loops
  // over it below then do nothing.
  std::vector<std::optional<HappyDecodedTrace>> traces;
  if (capture) {
    if (std::optional<HappyDecodedTrace> base =
            decodedTrace(b, *envelope, sessionID, HappyTraceSource::socket, wire, {}, {})) {
      captureStage(b, HappyCaptureStage::wireDecoded, base, std::nullopt);
      traces = perEventTraces(*base, feed.events, feed.touched);
    }
  }

  if (publish) {
    std::vector<domain::SyncEvent> kept;
    // Resync and reset events go out on their own, ahead of the rest. For the events [delta A,
    // ResyncRequired, delta B] subscribers get ResyncRequired first and then one Record with A and
    // B in their order.
    for (const domain::SyncEvent& event : feed.events) {
      if (event.as<se::ResyncRequired>() || event.as<se::SequenceReset>()) {
        emit(b, event);
      } else {
        kept.push_back(event);
      }
    }
    if (!kept.empty()) emit(b, se::Record{domain::SyncRecord{HappyBridge::liveRecordID(sessionID, envelope->messageID), kept, std::nullopt}});
    // The index is shared: trace i was made from event i, so neither list may be filtered or
    // reordered before this loop.
    for (std::size_t i = 0; i < traces.size(); ++i) {
      if (traces[i]) captureStage(b, HappyCaptureStage::bridgeEmitted, traces[i], feed.events[i]);
    }
    for (const domain::SyncEvent& control : HappyBridge::controlFacts(feed.events)) emit(b, control);
    co_return;
  }
  // The ledger has already taken the message, so the transcript read by the rebuild will contain
  // it. Only what the transcript can't show is kept here: the need to resync and the traces.
  std::lock_guard lock(s.mutex);
  for (const domain::SyncEvent& event : feed.events) {
    if (event.as<se::ResyncRequired>()) s.replayNeedsResync = true;
  }
  for (const std::optional<HappyDecodedTrace>& trace : traces) {
    if (!trace) continue;
    for (const domain::ChatMessage& m : trace->messages) {
      // The last trace for a message or turn wins, so two buffered updates of one message leave
      // only the later one to be captured.
      s.bufferedCapture.insert_or_assign(captureKeyOfMessage(sessionID, m.id), *trace);
    }
    for (const domain::ChatTurn& t : trace->turns) {
      s.bufferedCapture.insert_or_assign(captureKeyOfTurn(sessionID, t.id), *trace);
    }
  }
}

// Replaces a session's stored permission data with what its sealed agent state says, and with
// `publish` announces the difference. Without it only the state changes, and rebuildSnapshot reads
// the result from there. The function takes the mutex itself, so it must be called without it.
void HappyBridgeAccess::updatePermissions(HappyBridge& bridge, const std::string& sealedAgentState,
                                          const std::string& sessionID, const SessionEncryption& encryption,
                                          bool publish, std::optional<std::int64_t> version) {
  HappyBridge::State& s = *bridge.state_;
  const std::optional<support::Json> agentState =
      support::tryDecode([&] { return bridge.client_->decryptJSON(sealedAgentState, encryption); });
  if (!agentState) return;
  const domain::ConversationKey key{bridge.hostDescriptor_.id, sessionID};
  auto [facts, issues] = HappyBridge::permissionFacts(
      *agentState, key, version, publish ? domain::AttentionFactOrigin::live : domain::AttentionFactOrigin::recovery);
  // The sorted form gives equal states equal bytes whatever their key order, which the comparison
  // for a repeated version relies on.
  const support::Bytes canonical = jr::sortedBytes(*agentState);
  {
    std::unique_lock lock(s.mutex);
    if (const auto stored = s.permissionStateVersions.find(sessionID); stored != s.permissionStateVersions.end()) {
      // With version 7 stored, a missing version, version 6, or version 7 with different content
      // is stale; version 7 with the same content and version 8 go through. A stale state changes
      // no stored requests or facts; it only records a conflict for the session, which the next
      // accepted state erases.
      const bool stale = !version || *version < stored->second.first ||
                         (*version == stored->second.first && canonical != stored->second.second);
      if (stale) {
        const domain::AttentionIssue issue{key, domain::AttentionKind::approval, std::nullopt,
                                           domain::AttentionIssueCode::versionConflict};
        s.permissionReadIssues.insert_or_assign(sessionID, issue);
        // Released early so that emit runs without the mutex.
        lock.unlock();
        if (publish) emit(bridge, se::AttentionIssues{{issue}});
        return;
      }
    }
    if (version) s.permissionStateVersions.insert_or_assign(sessionID, std::make_pair(*version, canonical));
    s.permissionAttention.insert_or_assign(sessionID, std::make_pair(facts, issues));
    s.permissionReadIssues.erase(sessionID);
  }
  const std::vector<domain::PermissionRequest> requests = HappyBridge::permissions(*agentState, sessionID);
  // Starts as the ids stored for this session and loses those that are still requested. With {a,
  // b} stored and {b, c} arriving, `resolved` ends as {a} and `pending` as {b, c}; subscribers are
  // told that a is resolved and that b and c are added, b once more.
  std::set<std::string> resolved;
  domain::TextSet pending;
  {
    std::lock_guard lock(s.mutex);
    for (auto it = s.permissionRequests.begin(); it != s.permissionRequests.end();) {
      if (it->second.agentID == sessionID) {
        resolved.insert(it->first);
        it = s.permissionRequests.erase(it);
      } else {
        ++it;
      }
    }
    for (const domain::PermissionRequest& request : requests) {
      s.permissionRequests.insert_or_assign(request.id, request);
      resolved.erase(request.id);
      pending.insert(request.id);
    }
  }
  if (!publish) return;
  std::vector<domain::SyncEvent> events;
  for (const std::string& id : resolved) events.emplace_back(se::PermissionResolved{id});
  for (const domain::PermissionRequest& request : requests) events.emplace_back(se::PermissionAdded{request});
  if (!facts.empty()) events.emplace_back(se::AttentionFacts{facts});
  if (!issues.empty()) events.emplace_back(se::AttentionIssues{issues});
  // With a version the events travel as one Record whose id comes from the session and the
  // version; without one there is nothing to build such an id from, so they go out singly.
  if (!version) {
    for (const domain::SyncEvent& event : events) emit(bridge, event);
  } else {
    emit(bridge, se::Record{domain::SyncRecord{HappyBridge::permissionRecordID(sessionID, *version), events, std::nullopt}});
  }
  domain::ThreadControlState control;
  // Emitted even when no request is left, as the empty set is what tells subscribers that nothing
  // is pending any more.
  control.pendingPermissionIDs = std::move(pending);
  emit(bridge, se::ControlObserved{sessionID, std::move(control)});
}

// Builds the agent from the host's data first and lets readable metadata override it, so a session
// whose metadata is missing or can't be decrypted still appears, under the host's name.
domain::AgentSummary HappyBridgeAccess::mapAgent(HappyBridge& bridge, const HappySession& session,
                                                 const SessionEncryption& encryption) {
  domain::AgentSummary summary;
  summary.id = session.id;
  summary.hostID = bridge.hostDescriptor_.id;
  summary.title = bridge.hostDescriptor_.name;
  summary.status = domain::AgentStatus::unknown;
  summary.updatedAt = dateFromMilliseconds(session.updatedAt);
  if (session.metadata) {
    const std::optional<support::Json> metadata =
        support::tryDecode([&] { return bridge.client_->decryptJSON(*session.metadata, encryption); });
    if (metadata) {
      summary.title = HappyBridge::sessionTitle(*metadata, bridge.hostDescriptor_.name);
      summary.projectAssociation = HappyBridge::projectAssociation(*metadata, bridge.hostDescriptor_.id);
      if (std::optional<std::string> directory = HappyBridge::sessionDirectory(*metadata)) {
        // The lock covers only this write. As the mutex is not recursive, mapAgent must be called
        // without it.
        std::lock_guard lock(bridge.state_->mutex);
        bridge.state_->directoryBySession.insert_or_assign(session.id, std::move(*directory));
      }
    }
  }
  return summary;
}

}  // namespace varn::happy
