#pragma once
// The attention ledger: which conversations need the user and why.
//
// One `AttentionReason` per attention source (host, agent, kind, object id,
// generation) in "session_attention_ledger", the issues of each host in
// "session_attention_issues", and the user's preferences (which kinds count)
// in the single row of "session_attention_preferences". Payloads are compact
// JSON bound as blobs; times inside them are seconds since 2001-01-01.
//
// JSON forms:
//   AttentionReason      {"fact": <AttentionFact>, "eventAt"?, "isEligible", "credential"?}
//   AttentionCredential  {"visibleReply": {"source", "target"}} | {"acknowledgedFailure": {"source"}}
//                        | {"resolved": {"source", "resolution"}}
//   AttentionPreferences {"completed", "awaitingReply", "approval", "failure"} (all required)
//
// The row operations in `AttentionLedger` run inside a read or write the
// caller holds on the store's connection; none opens a transaction.

#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/attention_fact.h"
#include "domain/attention_issue.h"
#include "domain/conversation_key.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::sqlite {
class Database;
}

namespace varn::session {

class UndecodableRows;

namespace credential {
struct VisibleReply {
  static constexpr std::string_view kCaseName = "visibleReply";
  domain::AttentionSourceReference source;
  domain::AttentionMessageTarget target;
  friend bool operator==(const VisibleReply&, const VisibleReply&) = default;
  template <class S = VisibleReply>
  static auto jsonFields() {
    return support::FieldTable{support::field("source", &S::source), support::field("target", &S::target)};
  }
};
struct AcknowledgedFailure {
  static constexpr std::string_view kCaseName = "acknowledgedFailure";
  domain::AttentionSourceReference source;
  friend bool operator==(const AcknowledgedFailure&, const AcknowledgedFailure&) = default;
  template <class S = AcknowledgedFailure>
  static auto jsonFields() {
    return support::FieldTable{support::field("source", &S::source)};
  }
};
struct Resolved {
  static constexpr std::string_view kCaseName = "resolved";
  domain::AttentionSourceReference source;
  domain::AttentionResolution resolution;
  friend bool operator==(const Resolved&, const Resolved&) = default;
  template <class S = Resolved>
  static auto jsonFields() {
    return support::FieldTable{support::field("source", &S::source), support::field("resolution", &S::resolution)};
  }
};
}  // namespace credential

// The evidence that ended a reason's claim on the user's attention.
using AttentionCredential = std::variant<credential::VisibleReply, credential::AcknowledgedFailure, credential::Resolved>;

// One ledger entry. Invariant: a reason with a credential is not eligible.
struct AttentionReason {
  domain::AttentionFact fact;            // the latest accepted fact of the source
  std::optional<support::Date> eventAt;  // since when it claims attention
  bool isEligible = false;
  std::optional<AttentionCredential> credential;

  const domain::AttentionSourceReference& source() const { return fact.source; }
  const domain::AttentionTarget& target() const { return fact.target; }
  domain::AttentionFactValidity validity() const { return fact.validity; }

  AttentionReason();
  AttentionReason(domain::AttentionFact fact, std::optional<support::Date> eventAt, bool isEligible,
                  std::optional<AttentionCredential> credential);
  AttentionReason(const AttentionReason&);
  AttentionReason(AttentionReason&&) noexcept;
  AttentionReason& operator=(const AttentionReason&);
  AttentionReason& operator=(AttentionReason&&) noexcept;
  ~AttentionReason();
  friend bool operator==(const AttentionReason& a, const AttentionReason& b);
  template <class S = AttentionReason>
  static auto jsonFields() {
    return support::FieldTable{support::field("fact", &S::fact), support::field("eventAt", &S::eventAt),
                               support::field("isEligible", &S::isEligible),
                               support::field("credential", &S::credential)};
  }
};

// Which kinds of attention count; a database without the row counts all.
struct AttentionPreferences {
  bool completed = true;
  bool awaitingReply = true;
  bool approval = true;
  bool failure = true;

  bool includes(domain::AttentionKind kind) const;
  friend bool operator==(const AttentionPreferences&, const AttentionPreferences&) = default;
  template <class S = AttentionPreferences>
  static auto jsonFields() {
    return support::FieldTable{support::field("completed", &S::completed),
                               support::field("awaitingReply", &S::awaitingReply),
                               support::field("approval", &S::approval), support::field("failure", &S::failure)};
  }
};

// The on-screen circumstances of a finished reply as the user saw it.
struct AttentionVisibilityObservation {
  domain::AttentionSourceReference source;
  domain::AttentionMessageTarget target;
  bool isForeground = false;
  bool isCurrentContainer = false;
  bool hasReadableContentInViewport = false;
  friend bool operator==(const AttentionVisibilityObservation&, const AttentionVisibilityObservation&) = default;
};

// The whole ledger as one value, with its derived views.
struct AttentionSnapshot {
  AttentionPreferences preferences;
  std::vector<AttentionReason> reasons;  // every host, eligible or not
  std::vector<domain::AttentionIssue> issues;

  // Eligible, without credential, of a kind the preferences include; in order.
  std::vector<AttentionReason> eligibleReasons() const;
  // The conversations of the eligible reasons.
  std::unordered_set<domain::ConversationKey> keys() const;
  std::size_t count() const;
  // Some issue of a preferred kind has a code other than `orderUnavailable`.
  bool hasUnconfirmedSources() const;
  // The conversations of the eligible reasons in visiting order: the
  // preferred host first, then the latest event time first, undated last,
  // ties by host id and then agent id.
  std::vector<domain::ConversationKey> orderedConversations(
      const std::optional<std::string>& preferredHostID = std::nullopt) const;

  friend bool operator==(const AttentionSnapshot& a, const AttentionSnapshot& b);
};

VARN_ENUM(AttentionStoreError, invalidSource, versionConflict, invalidTarget, invalidResolution, visibilityRejected,
          staleObservation)

VARN_DECLARE_JSON(AttentionCredential)
VARN_DECLARE_JSON(AttentionReason)
VARN_DECLARE_JSON(AttentionPreferences)

namespace AttentionLedger {

// How a listing treats a row whose payload does not decode.
enum class Damaged {
  fail,  // the listing fails with the decoding error
  skip,  // the row is left out, logged and counted
};

std::optional<AttentionReason> attentionReason(sqlite::Database& db, const domain::AttentionSourceID& id);
// One row per source id, replaced whole.
void saveAttentionReason(const AttentionReason& reason, sqlite::Database& db);
// Ordered by host, agent, kind text, object id and generation.
std::vector<AttentionReason> attentionReasons(sqlite::Database& db, const std::optional<std::string>& hostID,
                                              Damaged damaged = Damaged::fail, UndecodableRows* log = nullptr);
// The stored issue arrays concatenated host by host.
std::vector<domain::AttentionIssue> attentionIssues(sqlite::Database& db, const std::optional<std::string>& hostID,
                                                    Damaged damaged = Damaged::fail, UndecodableRows* log = nullptr);
// Validates and applies facts in order (see the store's rules); the first
// refused fact throws `AttentionStoreError` and the caller's transaction
// undoes the facts before it. A stored row that does not decode is no
// refusal: it is logged and counted, and the fact is applied as though there
// were no row (replacing it), so that one damaged row neither fails every
// batch that carries a fact for it nor freezes its source; a damaged issue
// list of the host is left as it is until the host sends its next one.
void applyAttentionFacts(const std::vector<domain::AttentionFact>& facts, sqlite::Database& db,
                         std::string_view hostID, UndecodableRows& undecodable);
// Replaces the host's issue list with the given issues of that host.
void applyAttentionIssues(const std::vector<domain::AttentionIssue>& issues, sqlite::Database& db,
                          std::string_view hostID);
// The stored preferences, all true without a row.
AttentionPreferences preferences(sqlite::Database& db);

}  // namespace AttentionLedger

}  // namespace varn::session
