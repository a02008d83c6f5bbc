// Sync issues and attention: the store's side of the issue and attention
// books (recording marks the open change batch, and every change is
// published).

#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"

namespace varn::store {

void TolmStore::Impl::remember(TranscriptSyncError code, const std::string& key, const std::optional<std::string>& agent) {
  persistence_.markRejection();
  if (issues_.remember(code, key, agent)) yieldChange(change::SyncIssuesChanged{issues_.syncIssues()});
}

void TolmStore::Impl::publishSyncIssueSummaryIfNeeded() {
  if (issues_.publishSyncIssueSummaryIfNeeded()) yieldChange(change::SyncIssuesChanged{issues_.syncIssues()});
}

// An agent's transcript mixes ordering scopes exactly when its positioned
// messages use two or more scopes; the message index keeps that set, so this
// costs nothing for a long transcript.
void TolmStore::Impl::markScopeGapsIfNeeded() {
  for (const std::string& agent : messageIndex_.mixedScopeAgents()) {
    const auto held = issues_.issueByKey().find(agent);
    if (held != issues_.issueByKey().end() && held->second.issue == TranscriptSyncError::orderUnavailable) continue;
    remember(TranscriptSyncError::orderUnavailable, agent, agent);
  }
}

void TolmStore::Impl::acceptAttentionIssues(const std::vector<AttentionIssue>& issues) {
  if (attention_.acceptAttentionIssues(issues)) yieldChange(change::AttentionIssuesChanged{attention_.attentionIssues()});
}

void TolmStore::Impl::acceptAttentionFacts(const std::vector<AttentionFact>& facts) {
  if (facts.empty()) return;
  const AttentionContext context{snapshot_.agents, hosts_,          snapshot_.turns, snapshot_.messages,
                                 snapshot_.permissions, &messageIndex_};
  AttentionFactsOutcome outcome = attention_.acceptAttentionFacts(facts, context);
  if (outcome.rejected) persistence_.markRejection();
  if (!outcome.accepted.empty()) yieldChange(change::AttentionFactsChanged{std::move(outcome.accepted)});
  if (outcome.issuesChanged) yieldChange(change::AttentionIssuesChanged{attention_.attentionIssues()});
}

}  // namespace varn::store
