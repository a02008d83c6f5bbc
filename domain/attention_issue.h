#pragma once
// Attention issues: attention that could not be set up, per source or per
// (conversation, attention kind), since a bridge failed to build the fact
// or the conversation store turned it down.
//
// An issue's identity is its key, kind and object id; the code says what is
// wrong. `AttentionIssueRules` keeps the store's list of issues as facts are
// refused, accepted or repeated and as bridges report issues; the store
// publishes the list whenever it differs from the list before a batch.
//
// JSON: {"key", "kind", "code"} required, "objectID" left out when absent.

#include <optional>
#include <string>
#include <vector>

#include "domain/attention_fact.h"
#include "domain/conversation_key.h"
#include "domain/value_semantics.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

VARN_ENUM(AttentionIssueCode, sourceUnavailable, identityConflict, versionConflict, targetUnavailable,
          orderUnavailable)

struct AttentionIssue {
  ConversationKey key;
  AttentionKind kind = AttentionKind::completed;
  std::optional<std::string> objectID;  // absent: every source of the kind in the conversation
  AttentionIssueCode code = AttentionIssueCode::sourceUnavailable;

  // Same key, kind and object id (an absent object id matches only an absent one).
  bool sameIdentity(const AttentionIssue& other) const;

  friend bool operator==(const AttentionIssue& a, const AttentionIssue& b);
  template <class S = AttentionIssue>
  static auto jsonFields() {
    return support::FieldTable{support::field("key", &S::key), support::field("kind", &S::kind),
                               support::field("objectID", &S::objectID), support::field("code", &S::code)};
  }
};

VARN_DECLARE_JSON(AttentionIssue)

namespace AttentionIssueRules {

// A fact of `source` was refused with `code`: its issue is appended unless an
// equal issue is listed already. Answers whether the refusal marks the batch
// as holding a rejection (every code but `orderUnavailable`).
bool refuse(std::vector<AttentionIssue>& issues, const AttentionSourceID& source, AttentionIssueCode code);

// A fact was accepted: every issue of its key and kind whose object id is
// absent or the fact's is removed, whatever its code; then a fact without
// `eventAt` records `orderUnavailable`.
void accept(std::vector<AttentionIssue>& issues, const AttentionFact& fact);

// A fact repeated the one the store holds: as `accept`, but `orderUnavailable`
// issues stay and nothing is recorded.
void acceptDuplicate(std::vector<AttentionIssue>& issues, const AttentionFact& fact);

// Issues a bridge reported, in the order received: each replaces the issues of
// its identity and goes to the end of the list.
void report(std::vector<AttentionIssue>& issues, const std::vector<AttentionIssue>& reported);

}  // namespace AttentionIssueRules

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::AttentionIssue)
