#pragma once
// The pages of the attention deck as the store knows them: every
// conversation of a host with an open request, the one waiting longest
// first, each with what its card shows of it (the conversation's title and
// its oldest request). The deck offers the shown conversation's own page
// first while its dock holds a request, then the others in that order.
// Plain values; no I/O.

#include <cstddef>
#include <string>
#include <vector>

#include "domain/conversation_key.h"

namespace varn::domain {
struct TolmSnapshot;
}

namespace varn::ui::conversation {

struct AttentionPage {
  domain::ConversationKey key;
  std::string title;    // the agent's title; its id when the store has none
  std::string request;  // the oldest open request's title
  std::size_t requestCount = 0;
  friend bool operator==(const AttentionPage&, const AttentionPage&) = default;
};

// The host's conversations with open requests in `snapshot` (the store's
// tail of that host): ordered by their oldest request's creation, ties by
// agent id; requests without an agent are nobody's page.
std::vector<AttentionPage> attentionPages(const domain::TolmSnapshot& snapshot, const std::string& hostID);

// The keys the deck qualifies, in its order: `own` first while `ownDocked`,
// then the pages' conversations, `own` and repeats left out of them.
std::vector<domain::ConversationKey> attentionOrder(const domain::ConversationKey& own, bool ownDocked,
                                                    const std::vector<AttentionPage>& pages);

}  // namespace varn::ui::conversation
