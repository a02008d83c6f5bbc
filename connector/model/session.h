#pragma once
// A live device session, its public summary, and the key type that holds the
// session's secrets.
//
// `Session` lives in the engine's state record under its relay connection id
// and is read and changed only under the engine lock; work outside the lock
// runs on copies and re-checks `generation` before writing back. Fields marked
// "fixed" are set when the hello establishes the session and never change.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>

#include "connector/model/git_notice_scope.h"
#include "connector/model/rate_budget.h"
#include "pairing/relay_frame.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/uuid.h"

namespace varn::connector {

// A symmetric key that never prints: streaming it writes "<redacted>", so a
// key reaches no log, trace field, error text or test failure message. Equal
// keys compare in constant time; the bytes are wiped when the key goes.
class SessionKey {
 public:
  SessionKey() = default;
  explicit SessionKey(support::Bytes bytes) : bytes_(std::move(bytes)) {}
  SessionKey(const SessionKey& other) = default;
  SessionKey(SessionKey&& other) noexcept = default;
  SessionKey& operator=(const SessionKey& other);
  SessionKey& operator=(SessionKey&& other) noexcept;
  ~SessionKey();

  // The key bytes, for sealing and opening frames.
  support::ByteView bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  friend bool operator==(const SessionKey& a, const SessionKey& b);
  friend std::ostream& operator<<(std::ostream& out, const SessionKey& key);

 private:
  void wipe() noexcept;

  support::Bytes bytes_;
};

// A copy of a session key for one use outside the engine lock (a frame's open
// or seal): held in this value itself when it has at most 32 bytes (an AES
// key's largest size), so that a copy takes no heap block; each copy is wiped
// when it goes.
class SessionKeyCopy {
 public:
  SessionKeyCopy() = default;
  explicit SessionKeyCopy(const SessionKey& key);
  SessionKeyCopy(const SessionKeyCopy&) = default;
  SessionKeyCopy& operator=(const SessionKeyCopy&) = default;
  ~SessionKeyCopy();

  support::ByteView bytes() const;

 private:
  std::array<std::uint8_t, 32> inPlace_{};
  std::size_t size_ = 0;
  std::optional<SessionKey> larger_;  // a key of more than 32 bytes
};

// What a hello brings to a new session: its identity, keys and the device's
// declarations, before negotiation.
struct SessionHello {
  support::Uuid connID;
  std::string deviceID;
  SessionKey key;
  support::Date establishedAt;
  std::optional<SessionKey> agentModelKey;  // when the lane negotiation accepted the lane
  bool agentModelBudgetSync = false;
  bool projectReads = false;
  bool agentModelReady = false;
  bool agentModelReadV2 = false;
  std::optional<std::string> creationOptionsFreshness;
  std::optional<std::string> providerStatus;  // as declared
  bool providerNotice = false;                // as declared
  std::optional<std::string> gitFactsForce;   // as declared
  bool gitNotice = false;                     // as declared
  bool directoryNotice = false;
  bool paseoPlanMode = false;
  bool readBudget = false;
  std::optional<support::Uuid> helloAttempt;
  std::uint64_t legGeneration = 0;
};

// What the engine allows a hello to negotiate.
struct SessionAllowances {
  bool providerStatusRouteEnabled = false;
  bool acceptsGitFactsForce = false;
};

struct Session {
  // Declared capabilities count only when exactly this and the engine allows them.
  static constexpr std::string_view negotiatedYes = "1";
  // Decryption failures in a row that make the engine send a key-mismatch feedback.
  static constexpr std::int64_t decryptFailuresForFeedback = 3;

  support::Uuid generation;  // fixed: this session instance
  support::Uuid connID;      // fixed: the key of the session map
  std::string deviceID;      // fixed
  SessionKey key;            // fixed: seals and opens the data frames
  support::Date establishedAt;  // fixed
  pairing::SeqGapDetector detector;  // the verdict on each inbound data frame
  std::uint32_t outboundSeq = 0;     // of the next frame sealed for the device
  std::optional<SessionKey> agentModelKey;  // fixed
  bool agentModelBudgetSync = false;        // fixed
  bool projectReads = false;                // fixed
  bool agentModelReady = false;             // fixed; never true without projectReads
  bool agentModelReadV2 = false;            // fixed; never true without projectReads
  bool agentModelBudgetRequested = false;
  std::optional<std::uint32_t> agentModelInbound;  // the last admitted lane frame number
  std::uint32_t agentModelOutbound = 0;
  std::int64_t consecutiveDecryptFailures = 0;
  // What the peer (or a relay in its path) can cause at will, held to a rate:
  // the warning line of each bad frame, the key-mismatch feedback frame, and
  // a read box served again.
  RateBudget badFrameLines{10, std::chrono::seconds(1)};
  RateBudget keyMismatchFeedback{1, std::chrono::seconds(10)};
  RateBudget replayedReads{4, std::chrono::seconds(5)};
  std::optional<std::string> creationOptionsFreshness;  // fixed
  std::optional<std::string> providerStatus;            // fixed: "1" or absent
  bool providerNotice = false;                          // fixed; only with providerStatus
  std::int64_t providerReadsInFlight = 0;
  std::optional<std::string> gitFactsForce;  // fixed: "1" or absent
  bool gitNotice = false;                    // fixed; only with gitFactsForce
  bool directoryNotice = false;              // fixed
  bool paseoPlanMode = false;                // fixed
  bool readBudget = false;                   // fixed
  bool handshakeReady = false;
  std::optional<support::Uuid> helloAttempt;
  std::uint64_t legGeneration = 0;
  std::set<support::Uuid> paseoPlanWriteIDs;
  std::optional<GitNoticeScope> gitNoticeScope;
  std::uint64_t nextGitScopeOrder = 0;
  std::uint64_t admittedGitScopeOrder = 0;

  // A new session for a hello: a fresh generation, no sequence seen, counters
  // at 0, not handshake-ready. Provider status and git-facts force are "1"
  // only when declared exactly "1" and allowed; their notices only with them;
  // the lane's ready and read-v2 flags only with project reads.
  static Session establish(SessionHello hello, const SessionAllowances& allowances);

  // The sequence number of the next frame sealed for the device (the first
  // frame carries 0).
  std::uint32_t takeOutboundSeq() { return outboundSeq++; }

  // A data frame that failed to decrypt. True when it is the third in a row:
  // the count starts again at 0 and the engine sends the key-mismatch feedback.
  bool noteDecryptFailure();
  // A data frame that decrypted: the count starts again at 0.
  void noteDecryptSuccess() { consecutiveDecryptFailures = 0; }

  // A lane frame number above the last admitted one (any number when none was).
  bool laneSequenceFresh(std::uint32_t seq) const { return !agentModelInbound || seq > *agentModelInbound; }
  // Records an admitted lane frame's number.
  void admitLaneSequence(std::uint32_t seq) { agentModelInbound = seq; }
  // Claims the session's one budget-sync read: false when the lane does not
  // allow it or it was claimed already.
  bool claimBudgetSync();

  friend bool operator==(const Session& a, const Session& b);
};

// The public, copyable view of a live session.
struct SessionSummary {
  support::Uuid connID;
  std::string deviceID;
  support::Date establishedAt;

  static SessionSummary of(const Session& session) {
    return SessionSummary{session.connID, session.deviceID, session.establishedAt};
  }
  friend bool operator==(const SessionSummary& a, const SessionSummary& b);
};

}  // namespace varn::connector
