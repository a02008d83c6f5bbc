/*
 * Keeps one session's ledger of message envelopes and feeds them to a transcript translator, from
 * the live socket or from history reads. Each envelope is checked, recorded by message id and by
 * sequence number, and then translated into sync events. Payloads are retained up to a byte limit,
 * because history that arrives behind the translator's position makes it replay the whole ledger.
 * One mutex guards the ledger and the translator together, so the two stay in step.
 */
#include "bridges/happy/bridge/happy_sync_state.h"

#include <algorithm>
#include <set>

#include "crypto/key_agreement.h"
#include "support/error.h"

namespace varn::happy {

using domain::TranscriptSyncError;

namespace {

// The message id a content event changes in place, if it is one of those.
const std::string* changedMessageID(const domain::SyncEvent& event) {
  namespace se = domain::sync_event;
  // The pointer leads into the event itself, so it must not outlive it.
  if (const auto* delta = event.as<se::MessageDelta>()) return &delta->messageID;
  if (const auto* part = event.as<se::PartAppended>()) return &part->messageID;
  if (const auto* state = event.as<se::PartStateChanged>()) return &state->messageID;
  if (const auto* message = event.as<se::MessageStateChanged>()) return &message->messageID;
  return nullptr;
}

}  // namespace

// The session and host ids are copied into members as well as moved into the translator, since a
// rebuild constructs a new translator from them. Members initialise in declaration order, so both
// copies must be declared before the translator.
HappySyncState::HappySyncState(std::string sessionID, std::optional<std::string> hostID,
                               const domain::SyncBudgetPolicy& budget, std::int64_t maxRetainedBytes)
    : maxEnvelopeBytes_(budget.maxEnvelopeBytes),
      maxEnvelopes_(budget.maxEnvelopeLedger),
      maxRetainedBytes_(maxRetainedBytes),
      sessionID_(sessionID),
      hostID_(hostID),
      translator_(std::move(sessionID), std::move(hostID)) {}

// Takes no lock, since the check reads only the envelope and the size limit.
void HappySyncState::admit(const HappyEnvelope& envelope) const { admitLocked(envelope); }

void HappySyncState::admitLocked(const HappyEnvelope& envelope) const {
  if (envelope.messageID.empty() || envelope.seq < 1) {
    support::raise(TranscriptSyncError::identityConflict, "message id or sequence number");
  }
  // A payload of exactly the limit is admitted.
  if (static_cast<std::int64_t>(envelope.payload.size()) > maxEnvelopeBytes_) {
    support::raise(TranscriptSyncError::capacityExceeded, "payload");
  }
}

void HappySyncState::registerEnvelope(const HappyEnvelope& envelope) {
  std::lock_guard lock(mutex_);
  registerLocked(envelope);
}

// The caller holds the mutex. A known id with the same digest returns before the capacity check,
// so a repeated message is accepted even when the ledger is full; a different digest under a known
// id is a conflict.
void HappySyncState::registerLocked(const HappyEnvelope& envelope) {
  support::Bytes digest = crypto::sha256(envelope.payload);
  if (const auto known = payloadsByID_.find(envelope.messageID); known != payloadsByID_.end()) {
    if (known->second.digest == digest) return;
    support::raise(TranscriptSyncError::versionConflict, "message payload");
  }
  if (const auto taken = idsBySeq_.find(envelope.seq); taken != idsBySeq_.end() && taken->second != envelope.messageID) {
    support::raise(TranscriptSyncError::identityConflict, "sequence number");
  }
  // Trimming drops payloads but not entries, so it never makes room here: with a limit of 3, a
  // fourth new message is refused.
  if (static_cast<std::int64_t>(payloadsByID_.size()) >= maxEnvelopes_) {
    support::raise(TranscriptSyncError::capacityExceeded, "ledger");
  }
  store(envelope, std::move(digest), HappyTraceSource::socket);
  trimRetained();
}

// Overwrites without checking, so callers must have ruled out conflicts on id and sequence number
// and must hold the mutex.
void HappySyncState::store(const HappyEnvelope& envelope, support::Bytes digest, HappyTraceSource source) {
  if (const auto old = payloadsByID_.find(envelope.messageID); old != payloadsByID_.end() && old->second.payload) {
    // A replaced entry's bytes are taken off first, or they would be counted twice; an entry
    // already trimmed was subtracted then.
    retainedBytes_ -= old->second.payloadBytes;
  }
  LedgerEntry entry;
  entry.payload = envelope.payload;
  entry.digest = std::move(digest);
  entry.createdAt = envelope.createdAt;
  entry.eventAt = envelope.eventAt;
  entry.payloadBytes = static_cast<std::int64_t>(envelope.payload.size());
  entry.source = source;
  retainedBytes_ += entry.payloadBytes;
  payloadsByID_.insert_or_assign(envelope.messageID, std::move(entry));
  idsBySeq_[envelope.seq] = envelope.messageID;
}

void HappySyncState::trimRetained() {
  // Walks from the lowest sequence number, so the oldest payloads go first. With a limit of 100
  // and three payloads of 40, the total of 120 drops to 80 after one. The digest stays, so a
  // repeat of a trimmed message is still recognised.
  for (auto it = idsBySeq_.begin(); retainedBytes_ > maxRetainedBytes_ && it != idsBySeq_.end(); ++it) {
    auto entry = payloadsByID_.find(it->second);
    if (entry == payloadsByID_.end() || !entry->second.payload) continue;
    retainedBytes_ -= entry->second.payloadBytes;
    entry->second.payload.reset();
  }
}

HappySyncState::LiveFeed HappySyncState::ingestLive(const HappyEnvelope& envelope, bool capture) {
  // Held from the check to the translation, so no other envelope can slip in between recording and
  // feeding.
  std::lock_guard lock(mutex_);
  admitLocked(envelope);
  registerLocked(envelope);
  LiveFeed feed;
  feed.events = translator_.feed(envelope, domain::AttentionFactOrigin::live);
  if (capture) {
    for (const domain::SyncEvent& event : feed.events) {
      const std::string* id = changedMessageID(event);
      // Adds one entry per event, empty for events that change no message, so that touched and
      // events share their indexes.
      feed.touched.push_back(id != nullptr ? translator_.messagesWithID(*id) : std::vector<domain::ChatMessage>{});
    }
  }
  return feed;
}

// The caller holds the mutex. Gathering ids in a set gives each changed message once, in
// transcript order, however many events touched it.
std::vector<domain::ChatMessage> HappySyncState::touchedMessages(const std::vector<domain::SyncEvent>& events) const {
  std::set<std::string> ids;
  for (const domain::SyncEvent& event : events) {
    if (const std::string* id = changedMessageID(event)) ids.insert(*id);
  }
  std::vector<domain::ChatMessage> touched;
  if (ids.empty()) return touched;
  for (const domain::ChatMessage& message : translator_.messages()) {
    if (ids.contains(message.id)) touched.push_back(message);
  }
  return touched;
}

// Every check on the batch comes before the first store, so a refused batch leaves ledger and
// translator as they were. Envelopes already known with the same digest are skipped.
HappySyncState::MergeResult HappySyncState::mergeHistory(const std::vector<HappyEnvelope>& envelopes, bool capture,
                                                         bool withSnapshot) {
  std::lock_guard lock(mutex_);
  for (const HappyEnvelope& envelope : envelopes) admitLocked(envelope);

  struct Pending {
    const HappyEnvelope* envelope;
    support::Bytes digest;
  };
  std::vector<Pending> fresh;
  for (const HappyEnvelope& envelope : envelopes) {
    support::Bytes digest = crypto::sha256(envelope.payload);
    if (const auto known = payloadsByID_.find(envelope.messageID); known != payloadsByID_.end()) {
      if (known->second.digest == digest) continue;
      support::raise(TranscriptSyncError::versionConflict, "message payload");
    }
    if (const auto taken = idsBySeq_.find(envelope.seq);
        taken != idsBySeq_.end() && taken->second != envelope.messageID) {
      support::raise(TranscriptSyncError::identityConflict, "sequence number");
    }
    fresh.push_back(Pending{&envelope, std::move(digest)});
  }
  if (static_cast<std::int64_t>(payloadsByID_.size() + fresh.size()) > maxEnvelopes_) {
    support::raise(TranscriptSyncError::capacityExceeded, "ledger");
  }
  // The translator is fed in ascending order, so an envelope at or below its latest number cannot
  // simply be appended. With latest 12, fresh 13 and 14 are appended, while a fresh 9 forces a
  // replay from the start.
  const std::int64_t latest = translator_.sequence().latest;
  const bool rebuild =
      std::any_of(fresh.begin(), fresh.end(), [&](const Pending& p) { return p.envelope->seq <= latest; });
  if (rebuild) {
    // Every payload the ledger holds must still be here to feed again.
    std::int64_t freshBytes = 0;
    for (const Pending& p : fresh) freshBytes += static_cast<std::int64_t>(p.envelope->payload.size());
    const bool evicted = std::any_of(payloadsByID_.begin(), payloadsByID_.end(),
                                     [](const auto& entry) { return !entry.second.payload; });
    // Checked before storing: with a limit of 100, 80 bytes retained and 30 fresh would not fit,
    // and the rebuild is refused.
    if (evicted || retainedBytes_ + freshBytes > maxRetainedBytes_) {
      support::raise(TranscriptSyncError::staleRead, "ledger gave up payloads a rebuild needs");
    }
  }

  for (Pending& p : fresh) store(*p.envelope, std::move(p.digest), HappyTraceSource::history);
  std::vector<const HappyEnvelope*> sorted;
  sorted.reserve(fresh.size());
  for (const Pending& p : fresh) sorted.push_back(p.envelope);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const HappyEnvelope* a, const HappyEnvelope* b) { return a->seq < b->seq; });

  MergeResult result;
  if (rebuild) {
    HappyTranscriptTranslator rebuilt(sessionID_, hostID_);
    std::swap(translator_, rebuilt);
    // The fresh envelopes are already stored, so this ordered map yields old and new together by
    // ascending sequence number. The payload can be dereferenced because the check above found
    // none evicted and nothing has been trimmed since.
    for (const auto& [seq, id] : idsBySeq_) {
      const LedgerEntry& entry = payloadsByID_.at(id);
      HappyEnvelope envelope{id, seq, entry.createdAt, entry.eventAt, *entry.payload};
      // Replayed envelopes count as history even if they first came over the socket; the capture
      // feed still reports their recorded source.
      std::vector<domain::SyncEvent> events = translator_.feed(envelope, domain::AttentionFactOrigin::history);
      if (capture && !events.empty()) {
        // Must be read now, before later envelopes change these messages again and before the
        // events are moved.
        std::vector<domain::ChatMessage> touched = touchedMessages(events);
        result.feeds.push_back(CaptureFeed{std::move(envelope), entry.source, std::move(events), std::move(touched)});
      }
    }
  } else {
    for (const HappyEnvelope* envelope : sorted) {
      std::vector<domain::SyncEvent> events = translator_.feed(*envelope, domain::AttentionFactOrigin::history);
      if (capture && !events.empty()) {
        std::vector<domain::ChatMessage> touched = touchedMessages(events);
        result.feeds.push_back(CaptureFeed{*envelope, HappyTraceSource::history, std::move(events), std::move(touched)});
      }
    }
  }
  // Trimming waits until the feeding is done, since a rebuild reads the retained payloads.
  trimRetained();
  if (withSnapshot) {
    result.snapshot.messages = translator_.messages();
    result.snapshot.turns = translator_.turns();
    // The snapshot holds one session's transcript, so it does not claim to cover the directory.
    result.snapshot.coverage.directory = false;
    result.snapshot.attentionFacts = translator_.attentionFacts();
    result.snapshot.attentionIssues = translator_.attentionIssues();
  }
  return result;
}

std::optional<std::int64_t> HappySyncState::seq(const std::string& messageID) const {
  std::lock_guard lock(mutex_);
  // The ledger has no index from id to number, so this scans in ascending order; messages whose
  // payload was trimmed are still found.
  for (const auto& [seq, id] : idsBySeq_) {
    if (id == messageID) return seq;
  }
  return std::nullopt;
}

HappySyncState::Transcript HappySyncState::transcript() const {
  // One lock covers all four reads, so messages, turns, facts and issues describe the same moment.
  std::lock_guard lock(mutex_);
  return Transcript{translator_.messages(), translator_.turns(), translator_.attentionFacts(),
                    translator_.attentionIssues()};
}

std::int64_t HappySyncState::latestSeq() const {
  std::lock_guard lock(mutex_);
  return translator_.sequence().latest;
}

std::size_t HappySyncState::envelopeCount() const {
  std::lock_guard lock(mutex_);
  // Counts entries whose payload was trimmed too, as the ledger limit does.
  return payloadsByID_.size();
}

std::int64_t HappySyncState::retainedPayloadBytes() const {
  std::lock_guard lock(mutex_);
  return retainedBytes_;
}

}  // namespace varn::happy
