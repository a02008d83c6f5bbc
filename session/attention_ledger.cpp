/*
 * Stores, for each attention source, the latest accepted fact together with whether it still
 * claims the user, and derives the lists of waiting conversations from those entries. An incoming
 * fact is checked on its own, compared with the stored entry of its source, merged with it and
 * written back, after which the host's issue list is adjusted to match. The listings read the rows
 * back in a fixed key order. The snapshot's views work only on values already loaded and compute
 * their result anew on each call, without touching the database.
 */
#include "session/attention_ledger.h"

#include <algorithm>
#include <map>

#include "session/store_json.h"
#include "session/undecodable_rows.h"
#include "sqlite/database.h"
#include "support/error.h"
#include "support/json_hooks_impl.h"
#include "support/text.h"
#include "support/visit.h"

namespace varn::session {

using domain::AttentionFact;
using domain::AttentionIssue;
using domain::AttentionKind;
using domain::AttentionSourceID;

VARN_DEFINE_VARIANT_JSON(AttentionCredential)
VARN_DEFINE_FIELDS_JSON(AttentionReason)
VARN_DEFINE_FIELDS_JSON(AttentionPreferences)

AttentionReason::AttentionReason() = default;
AttentionReason::AttentionReason(domain::AttentionFact fact, std::optional<support::Date> eventAt, bool isEligible,
                                 std::optional<AttentionCredential> credential)
    : fact(std::move(fact)), eventAt(eventAt), isEligible(isEligible), credential(std::move(credential)) {}
AttentionReason::AttentionReason(const AttentionReason&) = default;
AttentionReason::AttentionReason(AttentionReason&&) noexcept = default;
AttentionReason& AttentionReason::operator=(const AttentionReason&) = default;
AttentionReason& AttentionReason::operator=(AttentionReason&&) noexcept = default;
AttentionReason::~AttentionReason() = default;
bool operator==(const AttentionReason& a, const AttentionReason& b) {
  return a.fact == b.fact && a.eventAt == b.eventAt && a.isEligible == b.isEligible && a.credential == b.credential;
}

bool AttentionPreferences::includes(AttentionKind kind) const {
  switch (kind) {
    case AttentionKind::completed: return completed;
    case AttentionKind::awaitingReply: return awaitingReply;
    case AttentionKind::approval: return approval;
    case AttentionKind::failure: return failure;
  }
  // A value outside the enumerators counts as a kind the user did not choose.
  return false;
}

// --- the snapshot's views ------------------------------------------------------------

bool operator==(const AttentionSnapshot& a, const AttentionSnapshot& b) {
  return a.preferences == b.preferences && a.reasons == b.reasons && a.issues == b.issues;
}

std::vector<AttentionReason> AttentionSnapshot::eligibleReasons() const {
  std::vector<AttentionReason> out;
  for (const auto& reason : reasons) {
    // The credential is tested beside the flag, so a decoded entry carrying both still stays out
    // of the views.
    if (reason.isEligible && !reason.credential && preferences.includes(reason.fact.source.id.kind)) {
      out.push_back(reason);
    }
  }
  return out;
}

std::unordered_set<domain::ConversationKey> AttentionSnapshot::keys() const {
  std::unordered_set<domain::ConversationKey> out;
  // Several reasons of one conversation collapse into one key, so three reasons in the same
  // conversation give a `count` of 1.
  for (const auto& reason : eligibleReasons()) out.insert(reason.fact.source.id.key);
  return out;
}

std::size_t AttentionSnapshot::count() const { return keys().size(); }

bool AttentionSnapshot::hasUnconfirmedSources() const {
  return std::any_of(issues.begin(), issues.end(), [&](const AttentionIssue& issue) {
    // `orderUnavailable` is what `applyAttentionFacts` records for an accepted, eligible reason
    // that merely lacks a time, so it does not make the source itself doubtful.
    return preferences.includes(issue.kind) && issue.code != domain::AttentionIssueCode::orderUnavailable;
  });
}

std::vector<domain::ConversationKey> AttentionSnapshot::orderedConversations(
    const std::optional<std::string>& preferredHostID) const {
  struct Group {
    domain::ConversationKey key;
    std::optional<support::Date> latest;
  };
  std::vector<Group> groups;
  for (const auto& reason : eligibleReasons()) {
    const auto& key = reason.fact.source.id.key;
    auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
    if (found == groups.end()) {
      groups.push_back(Group{key, std::nullopt});
      // `push_back` may move the storage, so the iterator is taken again before it is used below.
      found = groups.end() - 1;
    }
    // A group carries the latest time among its reasons; an undated reason never clears a time
    // already found.
    if (reason.eventAt && (!found->latest || *found->latest < *reason.eventAt)) found->latest = reason.eventAt;
  }
  // The order has to be strict and consistent for `std::sort`. With host B preferred, A at 10, B
  // undated and C at 20 come out as B, C, A.
  const auto before = [&](const Group& a, const Group& b) {
    if (preferredHostID) {
      const bool aPreferred = a.key.hostID == *preferredHostID;
      const bool bPreferred = b.key.hostID == *preferredHostID;
      if (aPreferred != bPreferred) return aPreferred;
    }
    // Also true when both are undated, so those fall to the tie-break by ids as well.
    if (a.latest == b.latest) {
      const auto host = support::canonicalCompare(a.key.hostID, b.key.hostID);
      if (host != 0) return host < 0;
      return support::canonicalCompare(a.key.agentID, b.key.agentID) < 0;
    }
    if (a.latest && b.latest) return *a.latest > *b.latest;
    // Exactly one side has a time here, and that side goes first.
    return a.latest.has_value();
  };
  std::sort(groups.begin(), groups.end(), before);
  std::vector<domain::ConversationKey> out;
  out.reserve(groups.size());
  for (auto& group : groups) out.push_back(std::move(group.key));
  return out;
}

// --- rows ----------------------------------------------------------------------------

namespace AttentionLedger {

namespace {

using sqlite::Database;

// This text is what the kind column holds, so saving and looking up must both go through it; the
// listing also sorts by it, not by the enumerator order.
std::string kindText(AttentionKind kind) { return std::string(support::rawValue(kind)); }

[[noreturn]] void refuse(AttentionStoreError code, std::string detail) { support::raise(code, std::move(detail)); }

void checkMessageTarget(const domain::AttentionMessageTarget& target, const AttentionSourceID& source) {
  // A message target must belong to the same generation as its source. A version value of 0 is
  // accepted.
  if (target.messageID.empty() || target.generation != source.generation || target.version.scope.empty() ||
      target.version.value < 0) {
    refuse(AttentionStoreError::invalidTarget, "message target");
  }
}

void checkSource(const AttentionFact& fact, std::string_view hostID) {
  const auto& id = fact.source.id;
  // The host comparison keeps a batch given for one host from writing entries under another.
  if (hostID.empty() || id.key.hostID != hostID || id.key.agentID.empty() || id.objectID.empty() ||
      id.generation.empty() || fact.source.version.scope.empty() || fact.source.version.value < 0) {
    refuse(AttentionStoreError::invalidSource, "source");
  }
}

void checkTarget(const AttentionFact& fact) {
  const auto& id = fact.source.id;
  // Applies to whichever kind of target names a message; a target without one goes straight to the
  // test against the kind.
  if (const auto message = domain::targetMessage(fact.target)) checkMessageTarget(*message, id);
  bool fits = false;
  switch (id.kind) {
    case AttentionKind::completed:
      // A completion needs more than the right type of target: the reply must be for the very turn
      // that the source's object id names. The other kinds are tested by type alone.
      if (const auto* reply = std::get_if<domain::AttentionTargetReply>(&fact.target)) fits = reply->turnID == id.objectID;
      break;
    case AttentionKind::awaitingReply:
      fits = std::holds_alternative<domain::AttentionTargetQuestion>(fact.target);
      break;
    case AttentionKind::approval:
      fits = std::holds_alternative<domain::AttentionTargetPermission>(fact.target);
      break;
    case AttentionKind::failure:
      fits = std::holds_alternative<domain::AttentionTargetFailure>(fact.target);
      break;
  }
  if (!fits) refuse(AttentionStoreError::invalidTarget, "target does not fit the kind");
}

// Reads the resolution without a test, so the fact must have one. A completion accepts no
// resolution at all, and a fact that is not current accepts none for any kind.
bool resolutionFits(const AttentionFact& fact) {
  const auto& resolution = *fact.resolution;
  if (fact.validity != domain::AttentionFactValidity::current) return false;
  switch (fact.source.id.kind) {
    case AttentionKind::completed: return false;
    case AttentionKind::awaitingReply:
      if (const auto* answered = std::get_if<domain::AttentionResolutionAnswered>(&resolution)) {
        return !answered->inputID.empty() && !answered->messageID.empty();
      }
      return false;
    case AttentionKind::approval:
      return std::holds_alternative<domain::AttentionResolutionPermissionHandled>(resolution) ||
             std::holds_alternative<domain::AttentionResolutionPermissionExpired>(resolution);
    case AttentionKind::failure: return std::holds_alternative<domain::AttentionResolutionRecovered>(resolution);
  }
  return false;
}

template <class T>
std::optional<T> decodeOrSkip(std::string_view table, std::string_view key, const std::string& payload,
                              Damaged damaged, UndecodableRows* log) {
  try {
    return store_json::decode<T>(payload);
  } catch (const support::DecodeError& error) {
    // Only decoding errors are caught here; a database error leaves the listing in either mode.
    if (damaged == Damaged::fail) throw;
    // With no log given, the row is left out without a record.
    if (log != nullptr) log->skipped(table, key, error.what());
    return std::nullopt;
  }
}

}  // namespace

// No value means there is no row; a row that is there but does not decode throws.
// `applyAttentionFacts` relies on the difference to log the damage.
std::optional<AttentionReason> attentionReason(Database& db, const AttentionSourceID& id) {
  auto s = db.prepare(
      "SELECT payload FROM session_attention_ledger "
      "WHERE hostID = ? AND agentID = ? AND kind = ? AND objectID = ? AND generation = ?");
  s.bind(1, id.key.hostID).bind(2, id.key.agentID).bind(3, kindText(id.kind)).bind(4, id.objectID).bind(5,
                                                                                                        id.generation);
  if (!s.step()) return std::nullopt;
  return store_json::decode<AttentionReason>(s.text(0));
}

void saveAttentionReason(const AttentionReason& reason, Database& db) {
  const std::string payload = store_json::encode(reason);
  // The key columns come from the fact inside the payload, so row key and contents agree.
  const auto& id = reason.fact.source.id;
  auto s = db.prepare(
      "INSERT INTO session_attention_ledger (hostID, agentID, kind, objectID, generation, payload) "
      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (hostID, agentID, kind, objectID, generation) "
      "DO UPDATE SET payload = excluded.payload");
  s.bind(1, id.key.hostID).bind(2, id.key.agentID).bind(3, kindText(id.kind)).bind(4, id.objectID).bind(5,
                                                                                                        id.generation);
  s.bindBlob(6, std::string_view(payload));
  s.run();
}

std::vector<AttentionReason> attentionReasons(Database& db, const std::optional<std::string>& hostID, Damaged damaged,
                                              UndecodableRows* log) {
  std::string sql = "SELECT payload, hostID, agentID, kind, objectID, generation FROM session_attention_ledger";
  if (hostID) sql += " WHERE hostID = ?";
  sql += " ORDER BY hostID, agentID, kind, objectID, generation";
  auto s = db.prepare(sql);
  if (hostID) s.bind(1, *hostID);
  std::vector<AttentionReason> reasons;
  while (s.step()) {
    // Built from the columns, not the payload, so a row that does not decode can still be named.
    // The parts stand in the same order as in the key that `applyAttentionFacts` logs.
    const std::string key = s.text(1) + "/" + s.text(2) + "/" + s.text(3) + "/" + s.text(4) + "/" + s.text(5);
    if (auto reason = decodeOrSkip<AttentionReason>("session_attention_ledger", key, s.text(0), damaged, log)) {
      reasons.push_back(std::move(*reason));
    }
  }
  return reasons;
}

std::vector<AttentionIssue> attentionIssues(Database& db, const std::optional<std::string>& hostID, Damaged damaged,
                                            UndecodableRows* log) {
  std::string sql = "SELECT payload, hostID FROM session_attention_issues";
  if (hostID) sql += " WHERE hostID = ?";
  sql += " ORDER BY hostID";
  auto s = db.prepare(sql);
  if (hostID) s.bind(1, *hostID);
  std::vector<AttentionIssue> issues;
  while (s.step()) {
    if (auto list = decodeOrSkip<std::vector<AttentionIssue>>("session_attention_issues", s.text(1), s.text(0), damaged,
                                                             log)) {
      issues.insert(issues.end(), std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
    }
  }
  return issues;
}

void applyAttentionIssues(const std::vector<AttentionIssue>& issues, Database& db, std::string_view hostID) {
  std::vector<AttentionIssue> kept;
  for (const auto& issue : issues) {
    if (issue.key.hostID == hostID) kept.push_back(issue);
  }
  // An empty list is written too, which is how a host's last issue disappears.
  const std::string payload = store_json::encode(kept);
  auto s = db.prepare(
      "INSERT INTO session_attention_issues (hostID, payload) VALUES (?, ?) "
      "ON CONFLICT (hostID) DO UPDATE SET payload = excluded.payload");
  s.bind(1, hostID).bindBlob(2, std::string_view(payload));
  s.run();
}

void applyAttentionFacts(const std::vector<AttentionFact>& facts, Database& db, std::string_view hostID,
                         UndecodableRows& undecodable) {
  // Facts are applied one after another, each seeing what the previous ones wrote, so two facts
  // for one source in a batch are compared with each other as well.
  for (const auto& fact : facts) {
    checkSource(fact, hostID);
    checkTarget(fact);
    const auto& sourceID = fact.source.id;
    std::optional<AttentionReason> stored;
    try {
      stored = attentionReason(db, sourceID);
    } catch (const support::DecodeError& error) {
      // The damaged row counts as absent and the fact takes its place:
      // failing would stop every batch with a fact for it (and the host's
      // cursor with them), skipping would freeze the source at the damage.
      undecodable.skipped("session_attention_ledger",
                          sourceID.key.hostID + "/" + sourceID.key.agentID + "/" + kindText(sourceID.kind) +
                              "/" + sourceID.objectID + "/" + sourceID.generation,
                          error.what());
      stored.reset();
    }
    if (stored) {
      const auto& storedVersion = stored->fact.source.version;
      // Version values can be compared only within one scope, so a change of scope is refused
      // before the numbers are looked at.
      if (storedVersion.scope != fact.source.version.scope) {
        refuse(AttentionStoreError::versionConflict, "another version scope");
      }
      // An older fact leaves both the entry and the issue list untouched. With version 5 stored, 4
      // is skipped, 5 with equal contents is applied again, and 6 takes over.
      if (fact.source.version.value < storedVersion.value) continue;
      // Target, resolution and event time must agree at an equal version; a difference in validity
      // or origin alone does not count as a conflict.
      if (fact.source.version.value == storedVersion.value &&
          (stored->fact.target != fact.target || stored->fact.resolution != fact.resolution ||
           stored->fact.eventAt != fact.eventAt)) {
        refuse(AttentionStoreError::versionConflict, "the same version with other contents");
      }
    }
    bool qualifies = false;
    if (fact.resolution) {
      if (!resolutionFits(fact)) refuse(AttentionStoreError::invalidResolution, "resolution");
      // The credential set below keeps a resolved fact from being eligible; qualifying here only
      // lets its event time be recorded.
      qualifies = true;
    } else {
      // A completion claims attention only as a new occurrence that does not come from history, so
      // loading old replies raises nothing. For the other kinds being current is enough.
      qualifies = fact.validity == domain::AttentionFactValidity::current &&
                  (fact.source.id.kind != AttentionKind::completed ||
                   (fact.origin != domain::AttentionFactOrigin::history && fact.isNewOccurrence));
    }
    std::optional<AttentionCredential> credential;
    // The first credential wins: once an entry is closed, no later fact reopens it or replaces the
    // evidence.
    if (stored && stored->credential) {
      credential = stored->credential;
    } else if (fact.resolution) {
      credential = credential::Resolved{fact.source, *fact.resolution};
    }
    // Eligibility lasts until a credential ends it. If an approval is stored as eligible and a
    // newer fact for it is no longer current and has no resolution, `qualifies` is false but the
    // entry stays eligible.
    const bool eligible = !credential && (qualifies || (stored && stored->isEligible));
    std::optional<support::Date> eventAt;
    if (!stored) {
      if (qualifies) eventAt = fact.eventAt;
    } else if (stored->isEligible || stored->credential) {
      // An entry that already claims attention, or has ended its claim, keeps its time, so updates
      // do not shift its conversation in the order: stored 100 stays 100 when the fact says 160.
      eventAt = stored->eventAt;
    } else {
      // The entry has not claimed attention so far, so the claim starts with this fact if it
      // qualifies.
      eventAt = qualifies ? fact.eventAt : stored->eventAt;
    }
    const AttentionReason reason{fact, eventAt, eligible, credential};
    // Written before the issue list is read, so a damaged list does not cost the host the fact
    // itself.
    saveAttentionReason(reason, db);

    std::vector<AttentionIssue> issues;
    try {
      // Read again for each fact because an earlier one in the batch may have rewritten the list.
      issues = attentionIssues(db, std::string(hostID));
    } catch (const support::DecodeError& error) {
      // A damaged issue list stays as it is until the host sends its next one.
      undecodable.skipped("session_attention_issues", hostID, error.what());
      continue;
    }
    const auto& id = fact.source.id;
    // An accepted fact settles the issues about its source. An issue without an object id covers
    // the whole kind in that conversation, so any fact of that kind there removes it. An earlier
    // `orderUnavailable` for this source goes too, which keeps the one added below from piling up.
    std::erase_if(issues, [&](const AttentionIssue& issue) {
      return issue.key == id.key && issue.kind == id.kind && (!issue.objectID || *issue.objectID == id.objectID);
    });
    // Such a reason still counts, but its conversation cannot be placed by this reason's time.
    if (reason.isEligible && !reason.eventAt) {
      issues.push_back(AttentionIssue{id.key, id.kind, id.objectID, domain::AttentionIssueCode::orderUnavailable});
    }
    applyAttentionIssues(issues, db, hostID);
  }
}

AttentionPreferences preferences(Database& db) {
  auto s = db.prepare("SELECT payload FROM session_attention_preferences WHERE id = 1");
  if (!s.step()) return AttentionPreferences{};
  // Defaults stand in only for an absent row; a payload that does not decode throws.
  return store_json::decode<AttentionPreferences>(s.text(0));
}

}  // namespace AttentionLedger

}  // namespace varn::session
