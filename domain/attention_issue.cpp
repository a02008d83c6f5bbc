/*
 * Edits the caller's list of issues in place as facts are refused, accepted or repeated and as
 * bridges report. Two kinds of sameness are at work: `refuse` compares whole issues, code
 * included, while `report` compares identity alone. Settling reaches further, since an issue
 * without an object id falls to a fact for any object of its key and kind.
 */
#include "domain/attention_issue.h"

#include <algorithm>

#include "support/json_hooks_impl.h"

namespace varn::domain {

bool AttentionIssue::sameIdentity(const AttentionIssue& other) const {
  return key == other.key && kind == other.kind && valueEquals(objectID, other.objectID);
}

namespace AttentionIssueRules {

namespace {

void removeSettled(std::vector<AttentionIssue>& issues, const AttentionFact& fact, bool keepOrderUnavailable) {
  const auto& id = fact.source.id;
  std::erase_if(issues, [&](const AttentionIssue& issue) {
    if (keepOrderUnavailable && issue.code == AttentionIssueCode::orderUnavailable) return false;
    return issue.key == id.key && issue.kind == id.kind && (!issue.objectID || textEquals(*issue.objectID, id.objectID));
  });
}

}  // namespace

bool refuse(std::vector<AttentionIssue>& issues, const AttentionSourceID& source, AttentionIssueCode code) {
  const AttentionIssue issue{source.key, source.kind, source.objectID, code};
  // One source can be listed under several codes; only a repeat of the same code is dropped.
  if (std::find(issues.begin(), issues.end(), issue) == issues.end()) issues.push_back(issue);
  return code != AttentionIssueCode::orderUnavailable;
}

void accept(std::vector<AttentionIssue>& issues, const AttentionFact& fact) {
  removeSettled(issues, fact, false);
  // Must follow the removal, which would take out the `orderUnavailable` entry added here.
  if (!fact.eventAt) refuse(issues, fact.source.id, AttentionIssueCode::orderUnavailable);
}

void acceptDuplicate(std::vector<AttentionIssue>& issues, const AttentionFact& fact) {
  removeSettled(issues, fact, true);
}

void report(std::vector<AttentionIssue>& issues, const std::vector<AttentionIssue>& reported) {
  for (const auto& issue : reported) {
    // This also applies within `reported`: of two entries with one identity, the later stands.
    std::erase_if(issues, [&](const AttentionIssue& stored) { return stored.sameIdentity(issue); });
    issues.push_back(issue);
  }
}

}  // namespace AttentionIssueRules

VARN_DEFINE_FIELDS_JSON(AttentionIssue)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(AttentionIssue)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionIssue)
