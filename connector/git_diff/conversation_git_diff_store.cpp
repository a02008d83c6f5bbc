// The conversation store's side of the git diff, in a unit of its own so that
// only this file depends on where the store lives.

#include <vector>

#include "connector/git_diff/conversation_git_diff.h"
#include "domain/agent_summary.h"
#include "store/tolm_store.h"

namespace varn::connector::ConversationGitDiff {

support::Task<Reply> reply(DataPlaneCodec::GitDiffQuery query, std::string agentID, support::Uuid operation,
                           std::shared_ptr<store::TolmStore> store, StillWanted isCurrent) {
  AgentSummaries agents = [store = std::move(store)]() -> support::Task<std::vector<domain::AgentSummary>> {
    // No store lists no conversation: the answer is "unavailable".
    if (!store) co_return std::vector<domain::AgentSummary>{};
    co_return co_await store->agentSummaries();
  };
  return reply(std::move(query), std::move(agentID), operation, std::move(agents), std::move(isCurrent),
               GitProgram::standard());
}

}  // namespace varn::connector::ConversationGitDiff
