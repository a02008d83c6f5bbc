/*
 * Files sync error codes by key and derives from them a list without duplicates and a single
 * summary code. Adding an issue rebuilds the list at once, while removals just set a dirty flag,
 * so the published values lag until a later call rebuilds them. Scope gaps are computed from the
 * messages and the entries held, without filing anything.
 */
#include "store/sync_issue_book.h"

#include <set>

namespace varn::store {

bool SyncIssueBook::remember(TranscriptSyncError code, std::string_view key, const std::optional<std::string>& agent) {
  const auto found = issueByKey_.find(key);
  if (found != issueByKey_.end() && found->second.issue == code) return false;
  issueByKey_.insert_or_assign(std::string(key), Entry{code, agent});
  syncIssue_ = code;
  republishSyncIssues();
  return true;
}

bool SyncIssueBook::forget(std::string_view key) {
  const auto found = issueByKey_.find(key);
  if (found == issueByKey_.end()) return false;
  issueByKey_.erase(found);
  syncIssueDirty_ = true;
  return true;
}

void SyncIssueBook::clearIssues(const TextSet& agents) {
  if (agents.empty()) return;
  // An agent id can match as the key itself or as the agent of a message's entry. When nothing
  // matches, the flag stays as it is.
  const std::size_t removed = std::erase_if(issueByKey_, [&](const auto& entry) {
    return agents.contains(entry.first) || (entry.second.agent && agents.contains(*entry.second.agent));
  });
  if (removed > 0) syncIssueDirty_ = true;
}

std::vector<std::string> SyncIssueBook::scopeGaps(const std::vector<ChatMessage>& messages) const {
  TextMap<std::string> lastScope;  // agent id -> scope of its last positioned message
  std::set<std::string, TextLess> found;
  std::vector<std::string> gaps;
  // Neighbours mostly belong to one agent: keep the last entry at hand.
  const std::string* lastAgent = nullptr;
  std::string* scope = nullptr;
  for (const auto& message : messages) {
    if (!message.position) continue;
    // An insertion happens only when the agent changes, and that branch sets the scope pointer
    // anew, so the pointer never dates from before an insertion.
    if (!lastAgent || !textEquals(*lastAgent, message.agentID)) {
      lastAgent = &message.agentID;
      const auto entry = lastScope.find(message.agentID);
      if (entry == lastScope.end()) {
        scope = &lastScope.emplace(message.agentID, message.position->scope).first->second;
        continue;
      }
      scope = &entry->second;
    }
    if (!textEquals(*scope, message.position->scope)) {
      const auto held = issueByKey_.find(message.agentID);
      const bool known = held != issueByKey_.end() && held->second.issue == TranscriptSyncError::orderUnavailable;
      // With scopes s, t, s for one agent both switches get here, but the set lets the agent in
      // once.
      if (!known && found.insert(message.agentID).second) gaps.push_back(message.agentID);
      *scope = message.position->scope;
    }
  }
  return gaps;
}

bool SyncIssueBook::publishSyncIssueSummaryIfNeeded() {
  if (!syncIssueDirty_) return false;
  syncIssueDirty_ = false;
  republishSyncIssues();
  // The first listed issue gives the code, whatever was remembered last.
  syncIssue_ = syncIssues_.empty() ? std::nullopt : std::optional(syncIssues_.front().code);
  return true;
}

void SyncIssueBook::republishSyncIssues() {
  std::vector<SynchronizationIssue> issues;
  std::set<std::string> identities;
  for (const auto& [key, entry] : issueByKey_) {
    SynchronizationIssue issue;
    issue.agentID = entry.agent;
    // Without an agent the key is left out, so "persistence" and "record:r1" with the same code
    // share an identity and are listed once.
    if (entry.agent && !textEquals(key, *entry.agent)) issue.objectID = key;
    issue.code = entry.issue;
    if (identities.insert(issue.identity()).second) issues.push_back(std::move(issue));
  }
  syncIssues_ = std::move(issues);
}

}  // namespace varn::store
