// The host transcript: per-agent revisions of the store's own change log,
// watched as a stream of updates and read page by page.

#include <limits>

#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"

namespace varn::store {

using support::Task;
using support::Uuid;

HostTranscriptRevision TolmStore::Impl::hostTranscriptRevision(std::string_view agentID) const {
  const auto it = hostTranscriptVersions_.find(agentID);
  return HostTranscriptRevision{hostTranscriptSource_, it == hostTranscriptVersions_.end() ? 0 : it->second};
}

void TolmStore::Impl::resetHostTranscript() {
  hostTranscriptSource_ = Uuid::random();
  hostTranscriptVersions_.clear();
  for (auto& [id, watch] : hostTranscriptContinuations_) watch.finish();
  hostTranscriptContinuations_.clear();
}

void TolmStore::Impl::publishHostTranscript(const TolmChange& change, const std::string& agentID) {
  auto version = hostTranscriptVersions_.find(agentID);
  if (version != hostTranscriptVersions_.end() && version->second == std::numeric_limits<std::uint64_t>::max()) {
    resetHostTranscript();
    return;
  }
  if (version == hostTranscriptVersions_.end()) version = hostTranscriptVersions_.emplace(agentID, 0).first;
  ++version->second;
  if (hostTranscriptContinuations_.empty()) return;
  const HostTranscriptUpdate update{agentID, HostTranscriptRevision{hostTranscriptSource_, version->second}, change};
  for (auto it = hostTranscriptContinuations_.begin(); it != hostTranscriptContinuations_.end();) {
    if (support::isEnqueued(it->second.yield(update))) {
      ++it;
      continue;
    }
    // 128 updates behind, or gone: the follower opens a new watch rather than living with a gap.
    it->second.finish();
    it = hostTranscriptContinuations_.erase(it);
  }
}

void TolmStore::Impl::publishHostTranscript(const TolmChange& change) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, change::MessagesUpserted>) {
          if (c.source == MessageSource::historyPage) return;
          std::vector<std::string> order;
          TextMap<std::vector<ChatMessage>> byAgent;
          for (const ChatMessage& message : c.messages) {
            auto [it, fresh] = byAgent.try_emplace(message.agentID);
            if (fresh) order.push_back(message.agentID);
            it->second.push_back(message);
          }
          for (const std::string& agent : order) {
            publishHostTranscript(change::MessagesUpserted{std::move(byAgent[agent]), c.source}, agent);
          }
        } else if constexpr (std::is_same_v<C, change::TurnChanged>) {
          publishHostTranscript(change, c.turn.agentID);
        } else if constexpr (std::is_same_v<C, change::AgentsChanged>) {
          for (const AgentSummary& agent : c.agents) {
            if (hostTranscriptVersions_.contains(agent.id)) continue;
            publishHostTranscript(change::AgentsChanged{{agent}}, agent.id);
          }
        } else if constexpr (std::is_same_v<C, change::ConnectionChanged>) {
          resetHostTranscript();
        } else if constexpr (std::is_same_v<C, change::ControlChanged>) {
          if (!c.state.activeTurnIDs) return;
          ThreadControlState state;
          state.activeTurnIDs = c.state.activeTurnIDs;
          publishHostTranscript(change::ControlChanged{c.agentID, std::move(state)}, c.agentID);
        } else if constexpr (std::is_same_v<C, change::StepGroupsChanged>) {
          std::vector<std::string> order;
          TextMap<std::vector<StepGroup>> byAgent;
          for (const StepGroup& group : c.groups) {
            auto [it, fresh] = byAgent.try_emplace(group.agentID);
            if (fresh) order.push_back(group.agentID);
            it->second.push_back(group);
          }
          for (const std::string& agent : order) {
            publishHostTranscript(change::StepGroupsChanged{std::move(byAgent[agent])}, agent);
          }
        }
      },
      change.value);
}

Task<TolmStore::HostTranscriptWatch> TolmStore::Impl::openHostTranscript() {
  return onStrandSync([this] {
    auto [stream, continuation] =
        support::makeAsyncStream<HostTranscriptUpdate>(support::StreamBuffering::oldest(kHostTranscriptBuffer));
    const Uuid id = Uuid::random();
    continuation.setOnTermination(store_detail::removeOnTermination(
        weakSelf(), strand(), [id](Impl& store) { store.hostTranscriptContinuations_.erase(id); }));
    hostTranscriptContinuations_.emplace(id, std::move(continuation));
    TextMap<HostTranscriptRevision> revisions;
    for (const AgentSummary& agent : snapshot_.agents) revisions.try_emplace(agent.id, hostTranscriptRevision(agent.id));
    return HostTranscriptWatch{std::move(revisions), std::move(stream)};
  });
}

std::optional<HostTranscriptPage> TolmStore::Impl::hostTranscriptPageOnStrand(
    const std::string& agentID, const std::optional<HostTranscriptRevision>& revision, std::int64_t offset,
    std::int64_t limit) const {
  if (offset < 0 || limit < 1 || limit > kMaxHostTranscriptPage) return std::nullopt;
  if (!revision && offset != 0) return std::nullopt;  // a later page needs the first page's revision
  const bool listed = std::any_of(snapshot_.agents.begin(), snapshot_.agents.end(),
                                  [&](const AgentSummary& agent) { return textEquals(agent.id, agentID); });
  if (!listed) return std::nullopt;
  const HostTranscriptRevision current = hostTranscriptRevision(agentID);
  if (revision && !(*revision == current)) return std::nullopt;

  // The agent's transcript as a sequence of changes, built only for the
  // elements in the window (and one more, to know whether more follow).
  const auto first = static_cast<std::uint64_t>(offset);
  const std::uint64_t end = first + static_cast<std::uint64_t>(limit) + 1;
  std::uint64_t position = 0;
  std::vector<TolmChange> window;
  const auto visit = [&](auto&& make) {
    if (position >= first && position < end) window.push_back(make());
    ++position;
  };
  for (const ChatMessage& message : snapshot_.messages) {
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

Task<std::optional<HostTranscriptPage>> TolmStore::Impl::hostTranscriptPage(std::string agentID,
                                                                      std::optional<HostTranscriptRevision> revision,
                                                                      std::int64_t offset, std::int64_t limit) {
  return onStrandSync([this, agentID = std::move(agentID), revision = std::move(revision), offset, limit] {
    return hostTranscriptPageOnStrand(agentID, revision, offset, limit);
  });
}

}  // namespace varn::store
