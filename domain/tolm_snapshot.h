#pragma once
// Everything a host holds, in one value: agents, their transcripts' messages
// and turns, open permission requests, the feed position it reflects, idle
// agents, attention facts and issues, step grouping, and coverage (which
// parts are complete).
//
// An absent optional field differs from an empty one: equality tells them
// apart and the JSON form keeps the difference. Snapshots compare every field
// (`idleAgentIDs` as a set, lists in order) and are not hashed.
//
// JSON: keys are the field names; "agents", "messages", "turns",
// "permissions" and "coverage" are always written and required; the optional
// fields are left out when absent and read as absent when missing or null. One
// bad nested record makes the whole snapshot unreadable.

#include <optional>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/attention_fact.h"
#include "domain/attention_issue.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/permission_request.h"
#include "domain/snapshot_coverage.h"
#include "domain/step_group.h"
#include "domain/sync_cursor.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

struct TolmSnapshot {
  std::vector<AgentSummary> agents;
  std::vector<ChatMessage> messages;
  std::vector<ChatTurn> turns;
  std::vector<PermissionRequest> permissions;
  std::optional<SyncCursor> cursor;
  std::optional<TextSet> idleAgentIDs;
  std::optional<std::vector<AttentionFact>> attentionFacts;
  std::optional<std::vector<AttentionIssue>> attentionIssues;
  SnapshotCoverage coverage;
  std::optional<std::vector<StepGroup>> stepGroups;

  VARN_DOMAIN_RECORD(TolmSnapshot)
  friend bool operator==(const TolmSnapshot& a, const TolmSnapshot& b);
  template <class S = TolmSnapshot>
  static auto jsonFields() {
    return support::FieldTable{support::field("agents", &S::agents),
                               support::field("messages", &S::messages),
                               support::field("turns", &S::turns),
                               support::field("permissions", &S::permissions),
                               support::field("cursor", &S::cursor),
                               support::field("idleAgentIDs", &S::idleAgentIDs),
                               support::field("attentionFacts", &S::attentionFacts),
                               support::field("attentionIssues", &S::attentionIssues),
                               support::field("coverage", &S::coverage),
                               support::field("stepGroups", &S::stepGroups)};
  }
};

VARN_DECLARE_JSON(TolmSnapshot)

}  // namespace varn::domain
