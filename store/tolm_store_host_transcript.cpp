// The host transcript: per-agent revisions of the store's own change log
// (kept by the fan-out), watched as a stream of updates and read page by page.

#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"

namespace varn::store {

using support::Task;
using support::Uuid;

// Serves each agent's transcript as a stream of revisions to watch and as pages rebuilt from the
// state the store holds now. Both entry points hop onto the store's strand, where the snapshot,
// the messages and the fan-out's revisions can be read together. A reader takes the first page at
// offset zero, then sends back that page's revision with each nextOffset. Once the agent's current
// revision differs, the page is refused with nullopt and the reader has to start over.
Task<TolmStore::HostTranscriptWatch> TolmStore::openHostTranscript() {
  return impl_->onStrandSync([impl = impl_.get()] {
    std::vector<std::string> agents;
    for (const AgentSummary& agent : impl->snapshot_.agents) agents.push_back(agent.id);
    ChangeFanOut::HostTranscriptWatch watch = impl->fanOut_.watchHostTranscript(agents);
    return HostTranscriptWatch{std::move(watch.revisions), std::move(watch.updates)};
  });
}

std::optional<HostTranscriptPage> TolmStore::Impl::hostTranscriptPageOnStrand(
    const std::string& agentID, const std::optional<HostTranscriptRevision>& revision, std::int64_t offset,
    std::int64_t limit) const {
  // The bounds also keep the unsigned casts and the one-element lookahead below meaningful.
  if (offset < 0 || limit < 1 || limit > kMaxHostTranscriptPage) return std::nullopt;
  if (!revision && offset != 0) return std::nullopt;  // a later page needs the first page's revision
  const bool listed = std::any_of(snapshot_.agents.begin(), snapshot_.agents.end(),
                                  [&](const AgentSummary& agent) { return textEquals(agent.id, agentID); });
  if (!listed) return std::nullopt;
  const HostTranscriptRevision current = fanOut_.hostTranscriptRevision(agentID);
  // Offsets count elements of the current state, so after a change the same offset could skip or
  // repeat some of them.
  if (revision && !(*revision == current)) return std::nullopt;

  // The agent's transcript as a sequence of changes, built only for the
  // elements in the window (and one more, to know whether more follow).
  const auto first = static_cast<std::uint64_t>(offset);
  // With offset 100 and limit 50, end is 151 and positions 100 to 150 are built. The 51st element
  // only proves that more follow: it is dropped and nextOffset becomes 150.
  const std::uint64_t end = first + static_cast<std::uint64_t>(limit) + 1;
  std::uint64_t position = 0;
  std::vector<TolmChange> window;
  // Counts each matching element but builds the change only inside the window. Positions depend on
  // the fixed order of messages, turns, step groups and control, so reordering the loops would
  // shift the offsets of later pages.
  const auto visit = [&](auto&& make) {
    if (position >= first && position < end) window.push_back(make());
    ++position;
  };
  for (const ChatMessage& message : messages_) {
    if (position >= end) break;
    if (!textEquals(message.agentID, agentID)) continue;
    visit([&] { return TolmChange{change::MessagesUpserted{{message}, MessageSource::history}}; });
  }
  for (const ChatTurn& turn : snapshot_.turns) {
    if (position >= end) break;
    if (!textEquals(turn.agentID, agentID)) continue;
    visit([&] { return TolmChange{change::TurnChanged{turn}}; });
  }
  if (snapshot_.stepGroups) {
    for (const StepGroup& group : *snapshot_.stepGroups) {
      if (position >= end) break;
      if (!textEquals(group.agentID, agentID)) continue;
      visit([&] { return TolmChange{change::StepGroupsChanged{{group}}}; });
    }
  }
  // Adds at most one element, after all others, and only when active turns are known; visit itself
  // drops it if it falls outside the window.
  if (const auto control = controls_.find(agentID); control != controls_.end() && control->second.activeTurnIDs) {
    visit([&] {
      ThreadControlState state;
      state.activeTurnIDs = control->second.activeTurnIDs;
      return TolmChange{change::ControlChanged{agentID, std::move(state)}};
    });
  }

  HostTranscriptPage page;
  page.revision = current;
  const bool more = window.size() > static_cast<std::size_t>(limit);
  if (more) window.pop_back();
  page.changes = std::move(window);
  if (more) page.nextOffset = offset + limit;
  return page;
}

Task<std::optional<HostTranscriptPage>> TolmStore::hostTranscriptPage(std::string agentID,
                                                                      std::optional<HostTranscriptRevision> revision,
                                                                      std::int64_t offset, std::int64_t limit) {
  return impl_->onStrandSync([impl = impl_.get(), agentID = std::move(agentID), revision = std::move(revision), offset,
                              limit] { return impl->hostTranscriptPageOnStrand(agentID, revision, offset, limit); });
}

}  // namespace varn::store
