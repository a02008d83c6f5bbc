#pragma once
// The ledger of one Happy session: every message taken, by message id and
// by sequence number, live from the update socket or in bulk from the
// service's history, with the session's transcript translator. History that
// brings messages older than what the translator has seen rebuilds the
// translator from the whole ledger, so the transcript always follows the
// sequence order.
//
//   HappySyncState ledger("s1", "host-1", SyncBudgetPolicy::production);
//   auto live = ledger.ingestLive(envelope, false);     // admit, register, feed
//   auto merged = ledger.mergeHistory(envelopes, true);  // capture feeds too
//
// Refusals throw `TranscriptSyncError` (as `support::Error`) and change
// nothing:
//   empty message id or seq below 1          identityConflict
//   payload over `maxEnvelopeBytes`          capacityExceeded
//   known message id with another payload    versionConflict
//   seq held by another message id           identityConflict
//   more than `maxEnvelopes` message ids     capacityExceeded
//   a rebuild that needs a payload the ledger
//   no longer holds                          staleRead (read the session again)
//
// Memory: each message is remembered by the SHA-256 of its payload; the
// payloads themselves are kept for rebuilds only up to `maxRetainedBytes` in
// all, the oldest sequence numbers giving theirs up first. A session's full
// history can always be read again from the service, which is what a
// `staleRead` asks for.
//
// Thread-safety: every operation may be called from any thread; one mutex
// serialises them (never held across an await: there is none).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridges/happy/bridge/happy_transcript_translator.h"
#include "bridges/happy/types/happy_types.h"
#include "domain/sync_budget.h"
#include "domain/sync_event.h"
#include "domain/tolm_snapshot.h"

namespace varn::happy {

class HappySyncState {
 public:
  static constexpr std::int64_t kDefaultMaxRetainedBytes = 64 * 1024 * 1024;

  // What one history message produced, for the capture.
  struct CaptureFeed {
    HappyEnvelope envelope;
    HappyTraceSource source = HappyTraceSource::history;
    std::vector<domain::SyncEvent> events;
    std::vector<domain::ChatMessage> messages;  // the translator's messages those events change
  };
  struct MergeResult {
    domain::TolmSnapshot snapshot;
    std::vector<CaptureFeed> feeds;
  };
  // One live message's events; with capture, the translator's messages that
  // each event touches (by the event's message id), one list per event.
  struct LiveFeed {
    std::vector<domain::SyncEvent> events;
    std::vector<std::vector<domain::ChatMessage>> touched;
  };
  // The translator's transcript and attention at one moment.
  struct Transcript {
    std::vector<domain::ChatMessage> messages;
    std::vector<domain::ChatTurn> turns;
    std::vector<domain::AttentionFact> attentionFacts;
    std::vector<domain::AttentionIssue> attentionIssues;
  };

  HappySyncState(std::string sessionID, std::optional<std::string> hostID, const domain::SyncBudgetPolicy& budget,
                 std::int64_t maxRetainedBytes = kDefaultMaxRetainedBytes);

  const std::string& sessionID() const noexcept { return sessionID_; }
  std::int64_t maxEnvelopeBytes() const noexcept { return maxEnvelopeBytes_; }
  std::int64_t maxEnvelopes() const noexcept { return maxEnvelopes_; }

  // Checks one envelope on its own; stores nothing.
  void admit(const HappyEnvelope& envelope) const;
  // Enters a live envelope: the same id with the same payload again is
  // accepted without change.
  void registerEnvelope(const HappyEnvelope& envelope);
  // `admit`, `registerEnvelope` and the translator's live feed in one step.
  LiveFeed ingestLive(const HappyEnvelope& envelope, bool capture);
  // Merges a batch of history envelopes; the whole batch is refused when one
  // is. The snapshot is built only when asked for.
  MergeResult mergeHistory(const std::vector<HappyEnvelope>& envelopes, bool capture, bool withSnapshot = true);
  std::optional<std::int64_t> seq(const std::string& messageID) const;

  Transcript transcript() const;
  // The translator's highest sequence number fed (−1 before any).
  std::int64_t latestSeq() const;
  std::size_t envelopeCount() const;
  std::int64_t retainedPayloadBytes() const;

 private:
  struct LedgerEntry {
    std::optional<support::Bytes> payload;  // given up past the retention limit
    support::Bytes digest;                  // SHA-256 of the payload
    support::Date createdAt;
    std::optional<support::Date> eventAt;
    std::int64_t payloadBytes = 0;
    HappyTraceSource source = HappyTraceSource::socket;
  };

  void admitLocked(const HappyEnvelope& envelope) const;
  void registerLocked(const HappyEnvelope& envelope);
  void store(const HappyEnvelope& envelope, support::Bytes digest, HappyTraceSource source);
  void trimRetained();
  std::vector<domain::ChatMessage> touchedMessages(const std::vector<domain::SyncEvent>& events) const;

  const std::int64_t maxEnvelopeBytes_;
  const std::int64_t maxEnvelopes_;
  const std::int64_t maxRetainedBytes_;
  const std::string sessionID_;
  const std::optional<std::string> hostID_;

  mutable std::mutex mutex_;  // guards every field below
  HappyTranscriptTranslator translator_;
  std::unordered_map<std::string, LedgerEntry> payloadsByID_;
  std::map<std::int64_t, std::string> idsBySeq_;
  std::int64_t retainedBytes_ = 0;
};

}  // namespace varn::happy
