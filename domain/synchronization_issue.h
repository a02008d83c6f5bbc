#pragma once
// One synchronisation problem the conversation store reports, for one object,
// one agent or the whole host.

#include <optional>
#include <string>
#include <tuple>

#include "domain/transcript_vocabulary.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

struct SynchronizationIssue {
  std::optional<std::string> agentID;   // absent for host-wide issues
  std::optional<std::string> objectID;  // absent when about the agent as a whole
  TranscriptSyncError code = TranscriptSyncError::identityConflict;

  // Agent id (or "-"), "|", object id (or "-"), "|", the code; a published
  // list holds each identity once.
  std::string identity() const;

  friend bool operator==(const SynchronizationIssue& a, const SynchronizationIssue& b);
  template <class S = SynchronizationIssue>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &S::agentID), support::field("objectID", &S::objectID),
                               support::field("code", &S::code)};
  }
};

VARN_DECLARE_JSON(SynchronizationIssue)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::SynchronizationIssue)
