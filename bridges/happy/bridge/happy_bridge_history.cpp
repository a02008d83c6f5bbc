// Replay of captured traffic, history pages and attachment fetches.

#include <charconv>

#include "bridges/happy/bridge/happy_bridge_state.h"
#include "bridges/happy/client/happy_decoded_replay_client.h"
#include "bridges/happy/client/happy_error.h"
#include "crypto/key_tree.h"
#include "crypto/secret_box.h"
#include "domain/history_page.h"
#include "support/base64.h"
#include "support/error.h"

namespace varn::happy {

namespace se = domain::sync_event;
using Access = HappyBridgeAccess;

// --- replay ----------------------------------------------------------------------------------------------

std::shared_ptr<HappySyncState> HappyBridgeAccess::replayState(HappyBridge& bridge, const std::string& sessionID) {
  // Find-or-create for the ledger of a replayed session. The mutex is taken twice, for the lookup
  // and for the insert, and the ledger is built between the two, so losing the race costs one
  // discarded ledger and never a replaced one.
  HappyBridge::State& s = *bridge.state_;
  {
    std::lock_guard lock(s.mutex);
    if (const auto found = s.sessions.find(sessionID); found != s.sessions.end()) return found->second.syncState;
  }
  auto made = std::make_shared<HappySyncState>(sessionID, std::nullopt, domain::SyncBudgetPolicy::production);
  std::lock_guard lock(s.mutex);
  // Checked again: a live envelope and a bootstrap one of a new session may
  // both have got here; the first one stored is the session's ledger.
  const auto [entry, inserted] =
      s.sessions.try_emplace(sessionID, HappyBridge::State::Session{SessionEncryption::legacy({}), made});
  // Only the call that stored the ledger writes this placeholder summary, so later envelopes of
  // the session leave it alone. rebuildReplaySnapshot lists its agents from agentSummaries, so a
  // session without a summary would have messages in the snapshot but no agent.
  if (inserted) {
    domain::AgentSummary summary;
    summary.id = sessionID;
    summary.hostID = bridge.hostDescriptor_.id;
    summary.title = bridge.hostDescriptor_.name;
    summary.status = domain::AgentStatus::unknown;
    summary.updatedAt = bridge.clock_->now();
    s.agentSummaries.insert_or_assign(sessionID, std::move(summary));
  }
  return entry->second.syncState;
}

// The source of the envelope decides whether subscribers hear of it. A history envelope is merged
// into the ledger silently and shows up through the transcript; one from another source is fed as
// live, and its events go out one by one, not packed into a Record as ingest does for socket
// messages.
support::Task<void> HappyBridge::ingestReplay(HappyReplayEnvelope replayed) {
  const std::shared_ptr<HappySyncState> ledger = Access::replayState(*this, replayed.agentID);
  const HappyEnvelope envelope = replayed.makeEnvelope();
  if (replayed.source == HappyTraceSource::history) {
    ledger->mergeHistory({envelope}, false, false);
    co_return;
  }
  const HappySyncState::LiveFeed feed = ledger->ingestLive(envelope, false);
  // The events go out before the control facts derived from them, the same order ingest keeps.
  for (const domain::SyncEvent& event : feed.events) Access::emit(*this, event);
  for (const domain::SyncEvent& control : controlFacts(feed.events)) Access::emit(*this, control);
}

support::Task<domain::TolmSnapshot> HappyBridgeAccess::rebuildReplaySnapshot(std::shared_ptr<HappyBridge> bridge) {
  // This path works only on a bridge built with a replay client; bootstrap() checks the same
  // pointer before it calls here.
  if (!bridge->replayClient_) support::raise(HappyBridgeError::notConnected);
  std::vector<HappyReplayEnvelope> envelopes = co_await bridge->replayClient_->bootstrap();
  // Groups the envelopes by session and puts each session's messages in sequence order before they
  // are ingested, with the message id as tie-breaker. For example (s2, 1), (s1, 5), (s1, 3) become
  // (s1, 3), (s1, 5), (s2, 1).
  std::stable_sort(envelopes.begin(), envelopes.end(), [](const HappyReplayEnvelope& a, const HappyReplayEnvelope& b) {
    if (a.agentID != b.agentID) return a.agentID < b.agentID;
    if (a.messageSeq != b.messageSeq) return a.messageSeq < b.messageSeq;
    return a.messageID < b.messageID;
  });
  for (HappyReplayEnvelope& envelope : envelopes) co_await bridge->ingestReplay(std::move(envelope));

  domain::TolmSnapshot snapshot;
  std::vector<std::shared_ptr<HappySyncState>> ledgers;
  {
    // The ledger pointers are copied under the lock and the transcripts read after it is released,
    // so a long transcript does not hold up other users of the bridge state.
    std::lock_guard lock(bridge->state_->mutex);
    for (const auto& [id, entry] : bridge->state_->sessions) ledgers.push_back(entry.syncState);
  }
  for (const auto& ledger : ledgers) {
    HappySyncState::Transcript transcript = ledger->transcript();
    std::move(transcript.messages.begin(), transcript.messages.end(), std::back_inserter(snapshot.messages));
    std::move(transcript.turns.begin(), transcript.turns.end(), std::back_inserter(snapshot.turns));
  }
  bool connected = false;
  {
    std::lock_guard lock(bridge->state_->mutex);
    connected = bridge->state_->replayConnected;
  }
  // The live connection is opened once. A later bootstrap finds replayConnected set and only
  // rebuilds the snapshot, so the handlers are not registered twice.
  if (!connected) {
    // The handlers are handed to the replay client, which the bridge itself holds. A shared
    // pointer in them could keep the bridge alive through its own client, so they hold a weak one
    // and lock it on each call.
    const std::weak_ptr<HappyBridge> weak = bridge;
    // Named first: g++ 12 destroys a temporary written in an awaited call twice.
    HappyDecodedReplayClient::FailureHook onFailure = [weak] {
          const auto self = weak.lock();
          if (!self) return;
          const std::exception_ptr error = std::make_exception_ptr(support::Error(HappyBridgeError::notConnected));
          // The waiters are taken out under the lock but resumed after it, since a resumed waiter
          // may call back into the bridge and need the same mutex.
          std::vector<support::StreamContinuation<std::exception_ptr>> waiters;
          {
            std::lock_guard lock(self->state_->mutex);
            waiters = finishReplayReadyLocked(*self, error);
          }
          resumeWaiters(std::move(waiters), error);
        };
    HappyDecodedReplayClient::LiveHandler onLive = [weak](HappyReplayEnvelope envelope) -> support::Task<void> {
          const auto self = weak.lock();
          if (!self) support::raise(HappyBridgeError::notConnected);
          co_await self->ingestReplay(std::move(envelope));
        };
    co_await bridge->replayClient_->connect(std::move(onFailure), std::move(onLive));
    // Locked only after connect has returned: a std::mutex must be released by the thread that
    // took it, and a coroutine may resume on another. If connect throws, the flag stays false and
    // the next bootstrap tries again.
    std::lock_guard lock(bridge->state_->mutex);
    bridge->state_->replayConnected = true;
  }
  {
    std::lock_guard lock(bridge->state_->mutex);
    // In replay mode each session with a summary counts as covered; there is no per-session fetch
    // here that could fail, unlike in rebuildSnapshot.
    for (const auto& [id, summary] : bridge->state_->agentSummaries) {
      snapshot.agents.push_back(summary);
      snapshot.coverage.messages.insert(id);
    }
  }
  snapshot.coverage.directory = true;
  co_return snapshot;
}

// --- history -----------------------------------------------------------------------------------------------

namespace {

// Where an older page has to end. `sequence` carries a usable seq, `newest` means the request
// named no position, and `unresolved`, the default, means it named one that can't be turned into a
// seq.
struct Anchor {
  enum class Kind { sequence, newest, unresolved };
  Kind kind = Kind::unresolved;
  std::int64_t seq = 0;
};

// Strict parse of a whole decimal number. std::from_chars does not accept a leading plus, so one
// is dropped first: "+7" gives 7. Empty text, trailing characters such as "42a" and values beyond
// 64 bits give nullopt. Negative numbers do parse, so the caller checks the sign.
std::optional<std::int64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A page with no messages and no cursor. Its availability is Unavailable in each case; `issue`
// tells a plain lack of data (nullopt) from a position that could not be resolved.
domain::HistoryPage emptyPage(std::optional<domain::TranscriptSyncError> issue) {
  domain::HistoryPage page;
  page.issue = issue;
  page.availability = domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable};
  return page;
}

Anchor resolveAnchor(const domain::HistoryRequest& request, const std::shared_ptr<HappySyncState>& ledger) {
  // The position fields are tried in the order remote cursor, coordinate, message id, and the
  // first one present decides. A bad cursor does not fall through to the next field: it gives
  // `unresolved`, so the caller gets an error page instead of a page from some other place.
  if (request.remoteCursor) {
    const std::optional<std::int64_t> seq = decimal(*request.remoteCursor);
    if (seq && *seq > 0) return {Anchor::Kind::sequence, *seq};
    return {};
  }
  if (request.beforePosition) {
    // A coordinate from another order scope is refused, because its number can't be compared with
    // this service's message seq.
    if (request.beforePosition->scope == HappyTranscriptTranslator::kOrderScope && request.beforePosition->value > 0) {
      return {Anchor::Kind::sequence, request.beforePosition->value};
    }
    return {};
  }
  if (!request.beforeMessageID) return {Anchor::Kind::newest, 0};
  // Transcript message ids carry a prefix that the ledger's lookup does not use, so it is stripped
  // here; history() adds it back when it fills `positions`. An id the ledger has no seq for leaves
  // the anchor unresolved.
  if (request.beforeMessageID->starts_with(HappyTranscriptTranslator::kMessagePrefix) && ledger) {
    const std::string id = request.beforeMessageID->substr(HappyTranscriptTranslator::kMessagePrefix.size());
    if (const std::optional<std::int64_t> seq = ledger->seq(id)) return {Anchor::Kind::sequence, *seq};
  }
  return {};
}

}  // namespace

// Reads one older page straight from the service. The session's ledger serves only to find the
// position; the page is translated by a translator of its own, so paging back leaves the live
// transcript untouched.
support::Task<domain::HistoryPage> HappyBridge::history(domain::HistoryRequest request) {
  Access::requireLive(*this);
  std::optional<State::Session> session;
  CaptureStageHook hook;
  {
    std::lock_guard lock(state_->mutex);
    if (const auto found = state_->sessions.find(request.agentID); found != state_->sessions.end()) {
      // A copy is taken so that the lock need not be held across the fetch. The ledger in it is a
      // shared pointer, so the copy still sees the session's current state.
      session = found->second;
    }
    hook = state_->onCaptureStage;
  }
  if (!session) co_return emptyPage(std::nullopt);
  const Anchor anchor = resolveAnchor(request, session->syncState);
  std::int64_t before = 0;
  switch (anchor.kind) {
    case Anchor::Kind::unresolved:
      co_return emptyPage(domain::TranscriptSyncError::orderUnavailable);
    case Anchor::Kind::sequence:
      before = anchor.seq;
      break;
    case Anchor::Kind::newest: {
      const std::int64_t latest = session->syncState->latestSeq();
      if (latest <= 0) co_return emptyPage(std::nullopt);
      // The bound is treated as exclusive, so one is added to include the newest message: with a
      // latest seq of 40 the request asks for messages before 41.
      before = latest + 1;
      break;
    }
  }
  HappyClient::MessagesPage fetched = co_await client_->messagesBefore(request.agentID, before, request.limit);
  // The order is needed twice: the translator is fed oldest first, and the front element later
  // gives the cursor for the next older page.
  std::stable_sort(fetched.messages.begin(), fetched.messages.end(),
                   [](const HappyMessage& a, const HappyMessage& b) { return a.seq < b.seq; });
  HappyTranscriptTranslator translator(request.agentID, std::nullopt);
  std::map<std::string, std::int64_t> positions;
  bool skipped = false;
  std::vector<HappyDecodedTrace> derived;
  for (const HappyMessage& message : fetched.messages) {
    std::optional<support::Bytes> payload;
    if (message.content && message.content->c) {
      if (const std::optional<support::Bytes> sealed = support::base64Decode(*message.content->c)) {
        payload = support::tryDecode([&] { return session->encryption.open(*sealed); });
      }
    }
    // A message without content, with bad base64 or that does not open is left out but remembered,
    // so the page can still be delivered and carry an issue.
    if (!payload) {
      skipped = true;
      continue;
    }
    // With try_emplace a repeated message id keeps its first seq, which after the sort is the
    // lowest.
    positions.try_emplace(std::string(HappyTranscriptTranslator::kMessagePrefix) + message.id, message.seq);
    const support::Date created = dateFromMilliseconds(message.createdAt);
    const HappyEnvelope envelope = HappyEnvelope::make(message.id, message.seq, created, std::move(*payload), created);
    const std::vector<domain::SyncEvent> events = translator.feed(envelope, domain::AttentionFactOrigin::live);
    // The message has already been fed to the translator at this point, so the page comes out the
    // same with or without a capture hook.
    if (!hook) continue;
    const std::optional<HappyDecodedTrace> base =
        Access::decodedTrace(*this, envelope, request.agentID, HappyTraceSource::history, message.wire, {}, {});
    if (!base) continue;
    Access::captureStage(*this, HappyCaptureStage::wireDecoded, base, std::nullopt);
    // One entry per event, left empty for an event that names no message, so that `touched[i]`
    // belongs to `events[i]`. The messages are read after the whole envelope was fed and so show
    // its final effect, not the state between two events.
    std::vector<std::vector<domain::ChatMessage>> touched;
    for (const domain::SyncEvent& event : events) {
      const std::string* id = nullptr;
      if (const auto* x = event.as<se::MessageDelta>()) id = &x->messageID;
      if (const auto* x = event.as<se::PartAppended>()) id = &x->messageID;
      if (const auto* x = event.as<se::PartStateChanged>()) id = &x->messageID;
      if (const auto* x = event.as<se::MessageStateChanged>()) id = &x->messageID;
      touched.push_back(id != nullptr ? translator.messagesWithID(*id) : std::vector<domain::ChatMessage>{});
    }
    for (auto& trace : Access::perEventTraces(*base, events, touched)) {
      if (trace) derived.push_back(std::move(*trace));
    }
  }
  domain::HistoryPage page;
  page.messages = translator.messages();
  for (domain::ChatMessage& message : page.messages) {
    // Only messages whose id is that of a fetched message get a coordinate; another one the
    // translator produced keeps the position it had.
    if (const auto found = positions.find(message.id); found != positions.end()) {
      message.position = domain::TranscriptCoordinate{std::string(HappyTranscriptTranslator::kOrderScope), found->second};
    }
  }
  // The oldest fetched seq becomes the cursor: a page with 12, 15 and 17 gives "12", which
  // resolveAnchor turns back into a bound of 12. Unreadable messages count here too, so paging
  // moves past them. An empty page that claims more has no seq to go on from and is reported as
  // unavailable, not as exhausted.
  if (!fetched.messages.empty() && fetched.hasMore) {
    const std::string cursor = std::to_string(fetched.messages.front().seq);
    page.availability = domain::availability::More{cursor};
    page.nextOlder = domain::TimelineCursor{cursor};
  } else if (fetched.messages.empty() && fetched.hasMore) {
    page.availability = domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable};
  } else {
    page.availability = domain::availability::Exhausted{};
  }
  if (skipped) page.issue = domain::TranscriptSyncError::identityConflict;
  for (const HappyDecodedTrace& trace : derived) {
    Access::captureStage(*this, HappyCaptureStage::bridgeEmitted, trace, std::nullopt);
  }
  co_return page;
}

// --- attachments -------------------------------------------------------------------------------------------

std::optional<std::string> HappyBridge::attachmentSessionID(std::string_view ref) {
  constexpr std::string_view kPrefix = "sessions/";
  constexpr std::string_view kInfix = "/attachments/";
  if (!ref.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = ref.substr(kPrefix.size());
  const std::size_t at = rest.find(kInfix);
  if (at == std::string_view::npos || at == 0 || at + kInfix.size() >= rest.size()) return std::nullopt;
  std::string sessionID(rest.substr(0, at));
  if (sessionID.find("..") != std::string::npos) return std::nullopt;
  return sessionID;
}

// Resolves the ref to a session, downloads the sealed blob and opens it with a key derived from
// that session's encryption. A wrong host, an unusable ref and a session that is gone or can't be
// read all end in staleTarget.
support::Task<domain::ArtifactBlob> HappyBridge::fetch(std::string hostID, std::string ref) {
  Access::requireLive(*this);
  using domain::AttachmentPreparationError;
  if (hostID != hostDescriptor_.id) support::raise(AttachmentPreparationError::staleTarget);
  const std::optional<std::string> attachmentSession = attachmentSessionID(ref);
  if (!attachmentSession) support::raise(AttachmentPreparationError::staleTarget);
  const std::string sessionID = *attachmentSession;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->sessions.contains(sessionID)) support::raise(AttachmentPreparationError::staleTarget);
  }
  // The session must be known to the bridge and also still be listed by the service; the fresh
  // record is what the client needs to derive the encryption.
  const std::vector<HappySession> sessions = co_await client_->sessions();
  const auto found = std::find_if(sessions.begin(), sessions.end(),
                                  [&](const HappySession& session) { return session.id == sessionID; });
  if (found == sessions.end()) support::raise(AttachmentPreparationError::staleTarget);
  const std::optional<SessionEncryption> encryption = support::tryDecode([&] { return client_->encryption(*found); });
  if (!encryption) support::raise(AttachmentPreparationError::staleTarget);
  support::Bytes sealed;
  bool gone = false;
  bool badURL = false;
  try {
    sealed = co_await client_->fetchAttachmentBlob(sessionID, ref);
  } catch (const HappyError& error) {
    // Only two failures are translated: a 404 means the attachment no longer exists, and a
    // malformed "downloadUrl" becomes the bridge's own error. Others, cancellation included, pass
    // through unchanged.
    if (error.kind() == HappyErrorCode::http && error.status() == 404) {
      gone = true;
    } else if (error.kind() == HappyErrorCode::malformed && error.text() == "downloadUrl") {
      badURL = true;
    } else {
      throw;
    }
  }
  if (gone) support::raise(AttachmentPreparationError::staleTarget);
  if (badURL) support::raise(HappyBridgeError::malformed, "downloadUrl");
  const support::Bytes key = client_->blobKey(*encryption);
  std::optional<support::Bytes> opened = support::tryDecode([&] { return crypto::secretBoxOpen(sealed, key); });
  // Failure to open means that the blob and the key don't match or the bytes are damaged. That is
  // reported as invalidImage, apart from the staleTarget cases, where there was nothing to open.
  if (!opened) support::raise(AttachmentPreparationError::invalidImage);
  co_return domain::ArtifactBlob{std::move(*opened), "application/octet-stream"};
}

}  // namespace varn::happy
