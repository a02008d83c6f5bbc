/*
 * Groups a snapshot's permission requests into one page per agent and merges those pages with the
 * shown conversation's own key. The pages are sorted by their oldest request, and the merge reads
 * only their keys, so that order carries over into the deck.
 */
#include "ui/conversation/composer/attention_pages.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "domain/tolm_snapshot.h"

namespace varn::ui::conversation {

std::vector<AttentionPage> attentionPages(const domain::TolmSnapshot& snapshot, const std::string& hostID) {
  struct Waiting {
    const domain::PermissionRequest* oldest = nullptr;
    std::size_t count = 0;
  };
  // The pointers kept here refer into `snapshot.permissions`, so that list must not change before
  // the function returns.
  std::map<std::string, Waiting> byAgent;
  for (const domain::PermissionRequest& request : snapshot.permissions) {
    if (request.agentID.empty()) continue;
    Waiting& waiting = byAgent[request.agentID];
    ++waiting.count;
    // The strict comparison keeps the earlier listed of two equally old requests: times 50, 40, 40
    // leave the second request's title and a count of 3.
    if (!waiting.oldest || request.createdAt.secondsSince2001 < waiting.oldest->createdAt.secondsSince2001) {
      waiting.oldest = &request;
    }
  }
  std::vector<AttentionPage> out;
  out.reserve(byAgent.size());
  for (const auto& [agentID, waiting] : byAgent) {
    AttentionPage page{{hostID, agentID}, agentID, waiting.oldest->title, waiting.count};
    const auto agent =
        std::find_if(snapshot.agents.begin(), snapshot.agents.end(), [&, &agentID = agentID](const auto& each) {
          // An agent without a host id matches any host. One that names another host is passed
          // over, and the page then keeps the agent id as its title.
          return each.id == agentID && (each.hostID.empty() || each.hostID == hostID);
        });
    if (agent != snapshot.agents.end() && !agent->title.empty()) page.title = agent->title;
    out.push_back(std::move(page));
  }
  // The map keeps agent ids in order; a stable sort by age keeps it for ties.
  std::stable_sort(out.begin(), out.end(), [&](const AttentionPage& a, const AttentionPage& b) {
    return byAgent.at(a.key.agentID).oldest->createdAt.secondsSince2001 <
           byAgent.at(b.key.agentID).oldest->createdAt.secondsSince2001;
  });
  return out;
}

std::vector<domain::ConversationKey> attentionOrder(const domain::ConversationKey& own, bool ownDocked,
                                                    const std::vector<AttentionPage>& pages) {
  std::vector<domain::ConversationKey> out;
  // Starting with `own` drops its page even when it is not docked: own A with pages B, A, C gives
  // B, C undocked and A, B, C docked.
  std::unordered_set<domain::ConversationKey> seen{own};
  if (ownDocked) out.push_back(own);
  for (const AttentionPage& page : pages) {
    if (seen.insert(page.key).second) out.push_back(page.key);
  }
  return out;
}

}  // namespace varn::ui::conversation
