/*
 * Passes each store change synchronously to its consumers, shaped for each kind. Producer ends of
 * the streams live in maps under random ids, and a handler routed through `later` erases an entry
 * by id once its consumer stops. Store-wide subscribers get the change whole; conversation batches
 * queue a filtered form, signal `wake`, and are drained by takeConversationChanges. Transcript
 * updates carry a per-agent version under a shared source id, and a reset replaces that id, clears
 * the versions and ends the watches.
 */
#include "store/change_fan_out.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "support/visit.h"

namespace varn::store {

using support::Uuid;

// `persistence` is kept by reference and must outlive this object. The random source id keeps
// revisions of two instances apart even when their version numbers are equal.
ChangeFanOut::ChangeFanOut(PersistenceBatcher& persistence, Routes routes)
    : persistence_(persistence), routes_(std::move(routes)), hostTranscriptSource_(Uuid::random()) {}

void ChangeFanOut::publish(const TolmChange& change, const CanonicalIDSet& holdingReplyIDs) {
  persistence_.collect(change);
  for (auto& [id, subscriber] : subscribers_) subscriber.yield(change);
  // A route that is set takes over the queueing and calls enqueueConversationChange itself;
  // calling it here as well would queue the change twice.
  if (routes_.conversations) {
    routes_.conversations(change, holdingReplyIDs);
  } else {
    enqueueConversationChange(change);
  }
  publishHostTranscript(change);
  if (routes_.directory) routes_.directory(change);
  if (routes_.timelines) routes_.timelines(change);
}

// --- store-wide subscribers --------------------------------------------------------------------

support::AsyncStream<TolmChange> ChangeFanOut::subscribe() {
  auto [stream, continuation] = support::makeAsyncStream<TolmChange>(support::StreamBuffering::unbounded());
  const Uuid id = Uuid::random();
  // The handler captures the id, not an iterator, so erasing an entry that has already gone does
  // nothing. Running it later also keeps `subscribers_` from changing while `publish` loops over
  // it.
  continuation.setOnTermination(routes_.later([id](ChangeFanOut& fanOut) { fanOut.subscribers_.erase(id); }));
  subscribers_.emplace(id, std::move(continuation));
  return std::move(stream);
}

// --- conversation change batches -----------------------------------------------------------------

ChangeFanOut::ConversationBatches ChangeFanOut::openConversation(std::string agentID, std::vector<TolmChange> initial) {
  const Uuid id = Uuid::random();
  // A buffer of one merges signals: however many arrive before the consumer reads, one remains.
  // The changes themselves wait in `pending`, so no change is lost with a dropped signal.
  auto [ready, wake] = support::makeAsyncStream<std::monostate>(support::StreamBuffering::newest(1));
  ConversationBatch batch{std::move(agentID), wake, {}};
  for (TolmChange& change : initial) batch.pending.push_back(std::move(change));
  // Must be read before `batch` is moved into the map on the next line.
  const bool signal = !batch.pending.empty();
  conversations_.emplace(id, std::move(batch));
  if (signal) wake.yield(std::monostate{});
  wake.setOnTermination(routes_.later([id](ChangeFanOut& fanOut) { fanOut.conversations_.erase(id); }));
  return ConversationBatches{id, std::move(ready)};
}

// An unknown id, such as that of a batch ended for its backlog, gives an empty result. With 70
// changes waiting, three takes return 32, 32 and 6, and the first two signal again.
std::vector<TolmChange> ChangeFanOut::takeConversationChanges(const Uuid& id) {
  std::vector<TolmChange> taken;
  auto it = conversations_.find(id);
  if (it == conversations_.end()) return taken;
  auto& pending = it->second.pending;
  const std::size_t count = std::min(pending.size(), kConversationChunk);
  taken.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    taken.push_back(std::move(pending.front()));
    pending.pop_front();
  }
  if (pending.empty()) {
    // Asks the deque to give back the memory a burst left behind.
    pending.shrink_to_fit();
  } else {
    // enqueueConversationChange signals only when the queue was empty, so without this signal the
    // remainder could wait unnoticed.
    it->second.wake.yield(std::monostate{});  // the consumer comes back for the rest
  }
  return taken;
}

// Returns nothing when the change holds no element of this agent.
std::optional<TolmChange> ChangeFanOut::conversationForm(const TolmChange& change, std::string_view agentID) {
  if (const auto* upserted = change.as<change::MessagesUpserted>()) {
    std::vector<ChatMessage> messages;
    for (const ChatMessage& message : upserted->messages) {
      if (textEquals(message.agentID, agentID)) messages.push_back(message);
    }
    if (messages.empty()) return std::nullopt;
    if (messages.size() == upserted->messages.size()) return change;
    return change::MessagesUpserted{std::move(messages), upserted->source};
  }
  if (const auto* replaced = change.as<change::HistoryReplaced>()) {
    if (!textEquals(replaced->replacement.agentID, agentID)) return std::nullopt;
    return change;
  }
  if (const auto* turn = change.as<change::TurnChanged>()) {
    if (!textEquals(turn->turn.agentID, agentID)) return std::nullopt;
    return change;
  }
  if (const auto* groups = change.as<change::StepGroupsChanged>()) {
    std::vector<StepGroup> kept;
    for (const StepGroup& group : groups->groups) {
      if (textEquals(group.agentID, agentID)) kept.push_back(group);
    }
    if (kept.empty()) return std::nullopt;
    return change::StepGroupsChanged{std::move(kept)};
  }
  // The other kinds pass unfiltered, even those that name an agent: a ControlChanged for another
  // agent still enters this batch, so its consumer must check.
  return change;
}

void ChangeFanOut::enqueueConversationChange(const TolmChange& change) {
  // Ids are gathered first because erasing inside the range loop would invalidate its iterator.
  std::vector<Uuid> overrun;
  for (auto& [id, batch] : conversations_) {
    std::optional<TolmChange> form = conversationForm(change, batch.agentID);
    if (!form) continue;
    // Tested after filtering, so a full batch survives changes that do not concern it. With 4,095
    // waiting, one more still fits; the next relevant one ends the batch.
    if (batch.pending.size() >= kConversationBacklog) {
      overrun.push_back(id);
      continue;
    }
    const bool wasEmpty = batch.pending.empty();
    batch.pending.push_back(std::move(*form));
    if (wasEmpty) batch.wake.yield(std::monostate{});
  }
  // A consumer this far behind would otherwise hold the store's memory without
  // bound; ending its batch tells it to start again from a fresh head.
  for (const Uuid& id : overrun) {
    const auto it = conversations_.find(id);
    // The copy outlives the erased batch, whose untaken changes are dropped with it.
    support::StreamContinuation<std::monostate> wake = it->second.wake;
    conversations_.erase(it);
    wake.finish();
  }
}

// --- host transcript ---------------------------------------------------------------------------------

ChangeFanOut::HostTranscriptWatch ChangeFanOut::watchHostTranscript(const std::vector<std::string>& agentIDs) {
  // When full, this buffer keeps its oldest updates and refuses the new one, which is how
  // publishHostTranscript notices a follower that lags.
  auto [stream, continuation] =
      support::makeAsyncStream<HostTranscriptUpdate>(support::StreamBuffering::oldest(kHostTranscriptBuffer));
  const Uuid id = Uuid::random();
  continuation.setOnTermination(routes_.later([id](ChangeFanOut& fanOut) { fanOut.hostTranscriptWatches_.erase(id); }));
  hostTranscriptWatches_.emplace(id, std::move(continuation));
  TextMap<HostTranscriptRevision> revisions;
  // Read in the same call that registers the watch, so no change falls between these revisions and
  // the first update. A repeated agent id is ignored.
  for (const std::string& agent : agentIDs) revisions.try_emplace(agent, hostTranscriptRevision(agent));
  return HostTranscriptWatch{std::move(revisions), std::move(stream)};
}

// An agent without transcript changes since the last reset reads as version 0, and asking creates
// no entry.
HostTranscriptRevision ChangeFanOut::hostTranscriptRevision(std::string_view agentID) const {
  const auto it = hostTranscriptVersions_.find(agentID);
  return HostTranscriptRevision{hostTranscriptSource_, it == hostTranscriptVersions_.end() ? 0 : it->second};
}

void ChangeFanOut::resetHostTranscript() {
  // The new id goes with clearing the versions: counting restarts at 1, and under the old id that
  // number would have named an earlier change.
  hostTranscriptSource_ = Uuid::random();
  hostTranscriptVersions_.clear();
  for (auto& [id, watch] : hostTranscriptWatches_) watch.finish();
  hostTranscriptWatches_.clear();
}

// The version rises even with no watch open, so a later watch starts from the true count. The
// first change gives an agent version 1.
void ChangeFanOut::publishHostTranscript(const TolmChange& change, const std::string& agentID) {
  auto version = hostTranscriptVersions_.find(agentID);
  // At the largest value the lineage restarts instead of wrapping to 0. This change gets no
  // update; the watches end and their followers must start afresh.
  if (version != hostTranscriptVersions_.end() && version->second == std::numeric_limits<std::uint64_t>::max()) {
    resetHostTranscript();
    return;
  }
  if (version == hostTranscriptVersions_.end()) version = hostTranscriptVersions_.emplace(agentID, 0).first;
  ++version->second;
  if (hostTranscriptWatches_.empty()) return;
  const HostTranscriptUpdate update{agentID, HostTranscriptRevision{hostTranscriptSource_, version->second}, change};
  for (auto it = hostTranscriptWatches_.begin(); it != hostTranscriptWatches_.end();) {
    if (support::isEnqueued(it->second.yield(update))) {
      ++it;
      continue;
    }
    // 128 updates behind, or gone: the follower opens a new watch rather than living with a gap.
    it->second.finish();
    it = hostTranscriptWatches_.erase(it);
  }
}

namespace {

// The changes grouped by the agent each element belongs to, in the order the
// agents first appear.
template <class Element, class Make>
void perAgent(const std::vector<Element>& elements, Make make) {
  // `order` is kept apart because the map does not record first appearance. Elements of agents a,
  // b, a lead to two calls: a with the first and third, then b with the second.
  std::vector<std::string> order;
  TextMap<std::vector<Element>> byAgent;
  for (const Element& element : elements) {
    auto [it, fresh] = byAgent.try_emplace(element.agentID);
    if (fresh) order.push_back(element.agentID);
    it->second.push_back(element);
  }
  for (const std::string& agent : order) make(std::move(byAgent[agent]), agent);
}

}  // namespace

void ChangeFanOut::publishHostTranscript(const TolmChange& change) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, change::MessagesUpserted>) {
          // Pages of older history advance no version and reach no watch.
          if (c.source == MessageSource::historyPage) return;
          perAgent(c.messages, [&](std::vector<ChatMessage> messages, const std::string& agent) {
            publishHostTranscript(change::MessagesUpserted{std::move(messages), c.source}, agent);
          });
        } else if constexpr (std::is_same_v<C, change::TurnChanged>) {
          publishHostTranscript(change, c.turn.agentID);
        } else if constexpr (std::is_same_v<C, change::AgentsChanged>) {
          for (const AgentSummary& agent : c.agents) {
            // An agent is announced only while it has no version; publishing gives it version 1,
            // so later lists skip it until a reset clears the versions.
            if (hostTranscriptVersions_.contains(agent.id)) continue;
            publishHostTranscript(change::AgentsChanged{{agent}}, agent.id);
          }
        } else if constexpr (std::is_same_v<C, change::ConnectionChanged>) {
          resetHostTranscript();
        } else if constexpr (std::is_same_v<C, change::ControlChanged>) {
          // Of the control state only the active turn ids are passed on; a change without them
          // advances no version.
          if (!c.state.activeTurnIDs) return;
          ThreadControlState state;
          state.activeTurnIDs = c.state.activeTurnIDs;
          publishHostTranscript(change::ControlChanged{c.agentID, std::move(state)}, c.agentID);
        } else if constexpr (std::is_same_v<C, change::StepGroupsChanged>) {
          perAgent(c.groups, [&](std::vector<StepGroup> groups, const std::string& agent) {
            publishHostTranscript(change::StepGroupsChanged{std::move(groups)}, agent);
          });
        } else if constexpr (std::is_same_v<C, change::HistoryReplaced> ||
                             std::is_same_v<C, change::AttentionFactsChanged> ||
                             std::is_same_v<C, change::AttentionIssuesChanged> ||
                             std::is_same_v<C, change::PermissionsAdded> ||
                             std::is_same_v<C, change::PermissionsResolved> ||
                             std::is_same_v<C, change::DirectoryChanged> ||
                             std::is_same_v<C, change::WireDirectorySnapshot> ||
                             std::is_same_v<C, change::CursorAdvanced> ||
                             std::is_same_v<C, change::SyncIssuesChanged> ||
                             std::is_same_v<C, change::LocalMessageRetracted>) {
          // Not part of a transcript.
        } else {
          // A change type not named in a branch above stops the build here, so it cannot be left
          // out silently.
          static_assert(support::kUnhandledCase<C>, "decide whether the host transcript carries this change");
        }
      },
      change.value);
}

}  // namespace varn::store
