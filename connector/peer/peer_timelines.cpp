// Timelines and conversation reads for peer devices: one conversation's head
// and updates from the Paseo store, its older pages, its Dodiv thread and its
// fork context. The Paseo bridge, its tunnel and the agent are looked up
// again after every wait and compared by identity, so nothing read from a
// bridge that was replaced meanwhile reaches the phone.
#include <unordered_set>

#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/host_bridging.h"
#include "connector/peer/peer_operations.h"
#include "domain/history_replacement.h"
#include "domain/host_protocols.h"
#include "domain/step_group.h"
#include "store/tolm_store.h"
#include "store/tolm_store_watches.h"
#include "support/error.h"

namespace varn::connector {

using support::Task;

namespace {

// Scans the current summaries at each call. The store is borrowed across the wait, so the caller
// must keep it alive; the callers here do so through their tunnel entry.
Task<bool> agentPresent(store::TolmStore& store, const std::string& agentID) {
  const std::vector<domain::AgentSummary> summaries = co_await store.agentSummaries();
  co_return std::any_of(summaries.begin(), summaries.end(),
                        [&](const domain::AgentSummary& summary) { return summary.id == agentID; });
}

// Plain functions, so that tunnelCurrent can take either one as a pointer and check that the
// tunnel still offers the source the caller is using.
bool offersDodivThread(const BridgeTunnel& tunnel) { return tunnel.paseoDodivThreadSource() != nullptr; }
bool offersForkContext(const BridgeTunnel& tunnel) { return tunnel.paseoForkContextSource() != nullptr; }

[[noreturn]] void orderUnavailable(const char* why) {
  support::raise(domain::TranscriptSyncError::orderUnavailable, why);
}

[[noreturn]] void unavailable(const char* why) { support::raise(store::TolmError::controlUnavailable, why); }

}  // namespace

// Adds the replayed markers the head lacks and removes what belongs to their epochs. With e1
// already in the head and a replay of e1 and e2, only e2 is added and only content of e2 is
// removed; e1 was accounted for by the head itself.
void PeerOperations::mergeHistoryReplay(domain::ConversationHead& head,
                                        const std::vector<domain::TranscriptHistoryReplacement>& replay) {
  std::vector<domain::TranscriptHistoryReplacement> markers = head.historyReplacements.value_or(
      std::vector<domain::TranscriptHistoryReplacement>{});
  std::unordered_set<std::string> known;
  for (const auto& marker : markers) known.insert(marker.retiredEpoch);
  std::unordered_set<std::string> retired;
  for (const auto& entry : replay) {
    if (known.contains(entry.retiredEpoch)) continue;
    markers.push_back(entry);
    retired.insert(entry.retiredEpoch);
  }
  head.historyReplacements = std::move(markers);
  // All markers were known, so the content stays untouched.
  if (retired.empty()) return;

  // An item without an epoch is never taken for retired.
  const auto isRetired = [&](const std::optional<std::string>& epoch) { return epoch && retired.contains(*epoch); };
  // Ids are gathered before anything is erased, because step groups and the runtime name turns and
  // messages by id and are matched against these sets further down.
  std::unordered_set<std::string> retiredMessages;
  for (const auto& message : head.messages) {
    if (isRetired(domain::epochOf(message))) retiredMessages.insert(message.id);
  }
  std::unordered_set<std::string> retiredTurns;
  for (const auto& turn : head.turns) {
    if (isRetired(domain::epochOf(turn))) retiredTurns.insert(turn.id);
  }
  std::erase_if(head.messages, [&](const domain::ChatMessage& m) { return retiredMessages.contains(m.id); });
  std::erase_if(head.turns, [&](const domain::ChatTurn& t) { return retiredTurns.contains(t.id); });
  if (head.stepGroups) {
    std::erase_if(*head.stepGroups, [&](const domain::StepGroup& group) {
      // One retired reference is enough to drop the group; a group with neither a turn nor an
      // anchor message stays.
      return (group.turnID && retiredTurns.contains(*group.turnID)) ||
             (group.anchorMessageID && retiredMessages.contains(*group.anchorMessageID));
    });
  }
  if (head.runtime) {
    const auto& active = head.runtime->activeTurnIDs;
    // A single retired turn discards the whole runtime: with t1 and t2 active and t1 retired, t2
    // is not kept as the only active one.
    if (std::any_of(active.begin(), active.end(), [&](const std::string& id) { return retiredTurns.contains(id); })) {
      head.runtime.reset();
    }
  }
}

// Cancellation, the Paseo switch, the identity of the entry and the offered source must all hold.
// The answer describes this moment only, so callers ask again after each wait.
Task<bool> PeerOperations::tunnelCurrent(const TunnelEntry& entry, bool (*offers)(const BridgeTunnel&)) const {
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) co_return false;
  co_return needs_.paseoEnabled() && stillEntry(entry) && offers(*entry.tunnel);
}

// The replay is read first, then the store is compared, and only then is the timeline opened, so
// the watch belongs to the store that is still in use.
Task<PeerOperations::Timeline> PeerOperations::openIrohTimeline(std::string agentID, bool observesApprovalMode,
                                                                    bool observesServiceTier) {
  const std::shared_ptr<store::TolmStore> store = paseoStore();
  if (!store) orderUnavailable("no Paseo conversation store");
  std::shared_ptr<BridgeTunnel> tunnel;
  if (auto* planBridge = dynamic_cast<PaseoPlanModeBridging*>(needs_.bridge(Ecosystem::paseo).get())) {
    tunnel = planBridge->paseoPlanModeTunnel();
  }
  std::vector<domain::TranscriptHistoryReplacement> replay;
  // Without a tunnel the replay stays empty and the store's head is handed out as it is.
  if (tunnel) replay = co_await tunnel->historyReplacementReplay(agentID, needs_.journal);
  co_await support::checkCancellation();
  // The bridge may have been replaced while the journal was read.
  if (paseoStore() != store) orderUnavailable("the Paseo conversation store changed");
  store::TolmStore::TimelineWatch watch =
      co_await store->openTimeline(agentID, timelineRecentLimit, observesApprovalMode, observesServiceTier);
  if (!replay.empty()) mergeHistoryReplay(watch.head, replay);
  // Comes after the merge, so the tunnel observes the same head that the phone receives.
  if (tunnel) tunnel->observeHistoryReplacement(agentID, watch.head, needs_.journal);
  co_return Timeline{std::move(watch.head), std::move(watch.changes)};
}

// Ends silently when there is no journal or tunnel, the agent is unknown, or the entry was
// replaced; the caller cannot tell these from a finished recovery.
Task<void> PeerOperations::recoverIrohTimeline(std::string agentID, ReplacedThreads replacedThreads) {
  if (!needs_.journal) co_return;
  const std::optional<TunnelEntry> entry = paseoTunnel();
  if (!entry) co_return;
  const bool present = co_await agentPresent(*entry->store, agentID);
  // The summaries were awaited, so the entry is compared again before the tunnel is used.
  if (!present || !stillEntry(*entry)) co_return;
  co_await entry->tunnel->recoverDodivHistory(std::move(agentID), needs_.journal, std::move(replacedThreads));
}

// A parent agent id selects the subagent's history, otherwise the conversation's own pages are
// read.
Task<domain::HistoryPage> PeerOperations::readIrohHistory(domain::HistoryRequest request,
                                                          std::optional<std::string> parentAgentID) {
  const std::shared_ptr<domain::TimelineSource> source =
      needs_.historySource ? needs_.historySource(Ecosystem::paseo) : nullptr;
  if (!source) orderUnavailable("no Paseo history source");
  if (parentAgentID) {
    // The cast pointer owns nothing; the shared source above keeps the object alive during the
    // wait.
    auto* subagents = dynamic_cast<domain::SubagentTimelineSource*>(source.get());
    if (!subagents) orderUnavailable("the Paseo history source pages no subagents");
    co_return co_await subagents->subagentHistory(std::move(*parentAgentID), std::move(request));
  }
  co_return co_await source->history(std::move(request));
}

// True means that the thread was read and everything still held afterwards. False can also come
// after the callback has run, so the caller must then discard what the callback took.
Task<bool> PeerOperations::readIrohDodivThread(std::string agentID, DodivThreadRead read) {
  const std::optional<TunnelEntry> entry = paseoTunnel();
  if (!entry) co_return false;
  const std::shared_ptr<domain::PaseoDodivThreadSource> source = entry->tunnel->paseoDodivThreadSource();
  if (!source) co_return false;
  bool kept = co_await agentPresent(*entry->store, agentID);
  if (!kept) co_return false;
  kept = co_await tunnelCurrent(*entry, offersDodivThread);
  if (!kept) co_return false;
  const std::optional<domain::PaseoDodivThread> thread = co_await source->dodivThread(agentID);
  if (!thread) co_return false;
  // Fetching the thread was a wait, so the tunnel is checked again before the callback sees the
  // result.
  kept = co_await tunnelCurrent(*entry, offersDodivThread);
  if (!kept) co_return false;
  co_await read(*thread);
  kept = co_await tunnelCurrent(*entry, offersDodivThread);
  if (!kept) co_return false;
  kept = co_await agentPresent(*entry->store, agentID);
  if (!kept) co_return false;
  // The presence check just before waits as well, so the tunnel has to be checked once more, as
  // the last step.
  kept = co_await tunnelCurrent(*entry, offersDodivThread);
  co_return kept;
}

// Follows the same pattern as the thread read, but raises an error where that one returns false.
Task<domain::PaseoForkContext> PeerOperations::readIrohForkContext(std::string agentID,
                                                                   domain::TranscriptCoordinate boundary) {
  const std::optional<TunnelEntry> entry = paseoTunnel();
  if (!entry) unavailable("no Paseo tunnel with a store");
  const std::shared_ptr<domain::PaseoForkContextSource> source = entry->tunnel->paseoForkContextSource();
  if (!source) unavailable("the Paseo host offers no fork context");
  bool kept = co_await agentPresent(*entry->store, agentID);
  if (kept) kept = co_await tunnelCurrent(*entry, offersForkContext);
  if (!kept) unavailable("the agent or the Paseo bridge changed");
  domain::PaseoForkContext context = co_await source->forkContext(agentID, std::move(boundary));
  co_await support::checkCancellation();
  // The context is already here but is given out only if the agent and tunnel outlasted the fetch;
  // otherwise it is dropped with the error.
  kept = co_await agentPresent(*entry->store, agentID);
  if (kept) kept = co_await tunnelCurrent(*entry, offersForkContext);
  if (!kept) unavailable("the agent or the Paseo bridge changed");
  co_return context;
}

}  // namespace varn::connector
