#pragma once
// What the conversation store does with one incoming copy of a message (the
// candidate) against the stored message of the same id (the current one):
// keep it, turn it away with a sync issue, or do nothing.
//
// It guards two things. Order: an older version never overwrites a newer
// one, and two copies that differ under one version conflict. Freshness: a
// copy whose version cannot be compared replaces the stored message only if
// the view was read after that message last changed.
//
// Every rule is a pure function of its arguments (the store's message stamps
// and the read are passed in) and never fails.

#include <optional>
#include <variant>
#include <vector>

#include "domain/chat_message.h"
#include "store/domain_vocabulary.h"
#include "store/snapshot_read.h"
#include "support/enum_names.h"

namespace varn::store {

namespace merge_decision {
// Store this message under the candidate's id.
struct Accept {
  ChatMessage message;
  friend bool operator==(const Accept&, const Accept&) = default;
};
// Keep the current message and raise this issue for the id.
struct Reject {
  TranscriptSyncError issue = TranscriptSyncError::versionConflict;
  friend bool operator==(const Reject&, const Reject&) = default;
};
// Keep the current message; the candidate adds nothing and raises nothing.
struct Absorb {
  friend bool operator==(const Absorb&, const Absorb&) = default;
};
}  // namespace merge_decision
using MergeDecision = std::variant<merge_decision::Accept, merge_decision::Reject, merge_decision::Absorb>;

// The order of a second coordinate relative to a first.
VARN_ENUM(VersionOrder, newer, older, equal, incomparable)

namespace TolmRules {

// `newer` when both are present in one scope and the second value is
// greater, `older` when smaller, `equal`; otherwise `incomparable`.
VersionOrder compare(const std::optional<TranscriptCoordinate>& first,
                     const std::optional<TranscriptCoordinate>& second);

// The copy all copies of one id in one view agree on: they are identical or
// carry strictly rising versions of one scope, in order; nothing otherwise.
std::optional<ChatMessage> inBatchWinner(const std::vector<ChatMessage>& copies);
// The same over copies held elsewhere: the winning copy, or null.
const ChatMessage* inBatchWinnerAmong(const std::vector<const ChatMessage*>& copies);

// The decision for a candidate against the current message (null when the id
// is new). `qualifiedRead`: the view came with an open read of the current
// generation; `messageCoverage`: the view holds the candidate's agent's whole
// message list; `seed`: the view seeds the store.
MergeDecision decide(const ChatMessage& candidate, const ChatMessage* current, const SnapshotRead* read,
                     const MutationStamps& mutations, bool qualifiedRead, bool messageCoverage, bool seed);

// Decides for a candidate whose identity merge has no provider replay,
// after the merge passed its own checks.
MergeDecision identityMergeDecision(const ChatMessage& candidate, const ChatMessage* current, const SnapshotRead* read,
                                    bool qualifiedRead, const MutationStamps& mutations);

}  // namespace TolmRules
}  // namespace varn::store
