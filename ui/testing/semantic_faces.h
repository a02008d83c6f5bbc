#pragma once
// What the screen on show tells a driver in the semantic state document, read
// from the view models it draws from (the models a screen's factory handed
// its QML), so that the document says what the window shows:
// - the composer: a draft when a composer on screen holds text or an
//   attachment; the queue's entries as the queue on screen lists them (the
//   pending queue, a drawer, the conversation screen's drawer, which lists
//   what its composer's chip counts), else as the composer's chip counts them;
// - the conversations' titles and unread counts as the home list's rows show
//   them (a row marked unread counts one), and the title of the conversation
//   the conversation screen shows;
// - the new-thread face of a new-thread screen.
// Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/conversation_key.h"
#include "domain/thread_selection.h"
#include "observability/automation/semantic_state.h"

namespace varn::ui::conversation {
class NewThreadViewModel;
}

namespace varn::ui::testing {

class ViewsHost;
class ViewsScreenModels;

struct ShownFaces {
  observability::SemanticState::Composer composer{};
  // By conversation: two hosts may each have an agent of one id.
  std::unordered_map<domain::ConversationKey, std::string> titles;
  std::unordered_map<domain::ConversationKey, std::int64_t> unreadCounts;
  std::optional<observability::SemanticState::NewThreadFace> newThread;
};

ShownFaces shownFaces(const ViewsHost& host, const ViewsScreenModels& models);

// The new-thread screen's face: its mode, branch selector, creation phase
// and stage, and the creations it offers to resume.
observability::SemanticState::NewThreadFace newThreadFace(conversation::NewThreadViewModel& screen);

// How many of the branches a selector lists are checked out in another
// worktree (a branch disabled for another reason is not; the remote's HEAD is
// never listed).
std::int64_t occupiedBranchCount(const std::vector<domain::ThreadOption>& branches);

}  // namespace varn::ui::testing
