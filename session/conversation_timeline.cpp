// The timeline's state, what it publishes, and live updates.

#include "session/conversation_timeline.h"

#include <algorithm>

#include "domain/history_replacement.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "domain/transcript_ordering.h"
#include "session/session_store.h"
#include "support/visit.h"

namespace varn::session {

namespace {

using domain::ChatMessage;

std::optional<std::string> timelineEpoch(const ChatMessage& message) { return domain::epochOf(message); }

// Recognises a failed apply_patch call by its "permission-" call id prefix. upsert uses this to
// drop such a message when a shown one already stands for it.
bool isDeniedPatch(const ChatMessage& message) {
  const auto* call = message.singleToolCall();
  return call != nullptr && call->name == "apply_patch" && call->state == domain::ToolCallState::failed &&
         call->callID.starts_with("permission-");
}

}  // namespace

// The page size is raised to at least 1, so 0 or -5 becomes 1 and the "last page" index arithmetic
// never sees a negative size. slice_ is built from key_, not from the moved-from parameter, which
// relies on key_ being declared first.
ConversationTimeline::ConversationTimeline(domain::ConversationKey key, std::shared_ptr<TranscriptCache> cache,
                                           std::optional<RemoteLoader> loadRemote, std::int64_t pageSize,
                                           support::Executor mainExecutor)
    : key_(std::move(key)),
      cache_(std::move(cache)),
      loadRemote_(std::move(loadRemote)),
      pageSize_(std::max<std::int64_t>(pageSize, 1)),
      main_(std::move(mainExecutor)),
      slice_(key_),
      remoteAvailability_(domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable}),
      loadGeneration_(support::Uuid::random()),
      restorationGeneration_(support::Uuid::random()) {}

ConversationTimeline::~ConversationTimeline() = default;

// The cache cursor decides first. Until the host has made progress, having a loader is enough,
// even though remoteAvailability_ starts as Unavailable; after that the host's last answer
// decides.
bool ConversationTimeline::canLoadOlder() const {
  if (slice_.nextOlder) return true;
  if (!hasRemoteProgress_) return loadRemote_.has_value();
  return std::holds_alternative<domain::availability::More>(remoteAvailability_);
}

void ConversationTimeline::observe(Observer observer) { observers_.push_back(std::move(observer)); }

// Observers run synchronously inside the change, sometimes between two steps of it. They must not
// call observe from the callback, since growing the vector would invalidate this loop.
void ConversationTimeline::publish(Member member) {
  for (const auto& observer : observers_) observer(member);
}

void ConversationTimeline::invalidateRestoration() {
  assign(restorationGeneration_, support::Uuid::random(), Member::restorationGeneration);
}

// Stops no task itself. Replacing both tokens makes operations in flight find theirs outdated
// after their next suspension, and the loading flag is cleared here because a superseded load can
// no longer be relied on to do it.
void ConversationTimeline::cancelLoads() {
  assign(restorationGeneration_, support::Uuid::random(), Member::restorationGeneration);
  assign(loadGeneration_, support::Uuid::random(), Member::loadGeneration);
  assign(isLoadingOlder_, false, Member::isLoadingOlder);
}

// Replaces the restoration token even when the flag keeps its value, so each call supersedes a
// restore in flight.
void ConversationTimeline::setLive(bool live) {
  assign(restorationGeneration_, support::Uuid::random(), Member::restorationGeneration);
  slice_.isLive = live;
  publish(Member::slice);
}

void ConversationTimeline::sortSliceByLogicalOrder() {
  slice_.messages = domain::TranscriptOrdering::sorted(std::move(slice_.messages));
  publish(Member::slice);
}

// A message without an epoch is never retired.
bool ConversationTimeline::isRetired(const ChatMessage& message) const {
  const auto epoch = timelineEpoch(message);
  return epoch && retiredEpochs_.contains(*epoch);
}

bool ConversationTimeline::isRetired(const domain::ChatTurn& turn) const {
  const auto epoch = domain::epochOf(turn);
  return epoch && retiredEpochs_.contains(*epoch);
}

// The limit is exclusive: a history batch of 200 messages is applied whole, one of 201 is
// windowed.
bool ConversationTimeline::isWindowedHistoryBatch(const domain::TolmChange& change) {
  const auto* upserted = change.as<domain::change::MessagesUpserted>();
  return upserted != nullptr && upserted->source == domain::MessageSource::history &&
         upserted->messages.size() > historyBatchWindowingThreshold;
}

// A message belongs if its id is in either set, or if it stands for a window message under another
// id, through a file denial alias or as the canonical message of an identity merge. Without the
// last two, a shown message would miss the update that replaces it. Aliases are checked against
// windowIDs only.
bool ConversationTimeline::belongsToWindow(const ChatMessage& candidate, const std::set<std::string>& windowIDs,
                                           const std::set<std::string>& lastIDs) const {
  if (windowIDs.contains(candidate.id) || lastIDs.contains(candidate.id)) return true;
  if (const auto proof = candidate.fileDenialAlias()) {
    for (const auto& id : proof->legacyMessageIDs) {
      if (windowIDs.contains(id)) return true;
    }
  }
  if (candidate.identityMerge && candidate.identityMerge->canonicalMessageID == candidate.id) {
    for (const auto& id : windowIDs) {
      if (candidate.identityMerge->sourcePosition(id)) return true;
    }
  }
  return false;
}

// Inserts or replaces one message by id. The two checks that reject it come before any removal, so
// a rejected message leaves the slice untouched.
void ConversationTimeline::upsert(ChatMessage message) {
  auto& messages = slice_.messages;
  const auto same = std::find_if(messages.begin(), messages.end(), [&](const ChatMessage& m) { return m.id == message.id; });
  if (same != messages.end() && message.isOlderToolProjection(*same)) return;
  if (isDeniedPatch(message)) {
    for (const auto& shown : messages) {
      // The alias already shown covers this denial, so adding it would show the same denial twice.
      const auto proof = shown.fileDenialAlias();
      if (proof && proof->represents(message, shown)) return;
    }
  }
  if (message.identityMerge) {
    const auto& merge = *message.identityMerge;
    // Removes the messages this one replaces but spares its own id, so an existing entry is
    // overwritten in place below.
    std::erase_if(messages, [&](const ChatMessage& m) { return m.id != message.id && merge.represents(m); });
    publish(Member::slice);
  }
  if (const auto proof = message.fileDenialAlias()) {
    std::erase_if(messages, [&](const ChatMessage& m) { return m.id != message.id && proof->represents(m, message); });
    publish(Member::slice);
  }
  // Read now because the message is moved from below.
  const bool positioned = message.position.has_value();
  // Searched again because the removals above may have shifted elements and invalidated the first
  // iterator.
  const auto existing =
      std::find_if(messages.begin(), messages.end(), [&](const ChatMessage& m) { return m.id == message.id; });
  if (existing != messages.end()) {
    *existing = std::move(message);
  } else {
    messages.push_back(std::move(message));
  }
  publish(Member::slice);
  // A message without a position triggers no sort: it keeps the place of the entry it replaced, or
  // stays at the end.
  if (positioned) sortSliceByLogicalOrder();
}

// Applies only the part of a large batch that touches the window or forms its newest page. Both id
// sets are fixed before the first upsert, so messages added along the way do not widen the window.
void ConversationTimeline::applyHistoryWindowed(const std::vector<ChatMessage>& messages) {
  if (messages.empty()) return;
  std::set<std::string> windowIDs;
  for (const auto& m : slice_.messages) windowIDs.insert(m.id);
  std::set<std::string> lastIDs;
  // With a page size of 50 and 300 messages, first is 250 and the last 50 ids qualify. A batch no
  // longer than a page starts at 0 and qualifies whole.
  const std::size_t first = messages.size() > static_cast<std::size_t>(pageSize_)
                                ? messages.size() - static_cast<std::size_t>(pageSize_)
                                : 0;
  for (std::size_t i = first; i < messages.size(); ++i) lastIDs.insert(messages[i].id);
  for (const auto& message : messages) {
    if (belongsToWindow(message, windowIDs, lastIDs)) upsert(message);
  }
}

void ConversationTimeline::applyTurn(const domain::ChatTurn& turn) {
  if (turn.agentID != key_.agentID || isRetired(turn)) return;
  const auto same = std::find_if(slice_.turns.begin(), slice_.turns.end(),
                                 [&](const domain::ChatTurn& t) { return t.id == turn.id; });
  if (same != slice_.turns.end()) {
    *same = turn;
  } else {
    slice_.turns.push_back(turn);
  }
  publish(Member::slice);
}

// Retires an epoch, drops what the replacement retires and then adds what it carries. The epoch is
// recorded first so that the isRetired checks further down already cover it.
void ConversationTimeline::applyReplacement(const domain::TranscriptHistoryReplacement& replacement) {
  if (replacement.agentID != key_.agentID) return;
  // insert reports false in second when the epoch was already there. A repeat that carries nothing
  // is ignored, so it does not cancel loads again; a repeat with content is applied in full.
  const bool known = !retiredEpochs_.insert(replacement.retiredEpoch).second;
  if (known && replacement.messages.empty() && replacement.turns.empty()) return;
  // Loads in flight were started against the old history, so they are superseded before the
  // cursors they depend on are reset.
  cancelLoads();
  slice_.nextOlder.reset();
  publish(Member::slice);
  assign(remoteAvailability_,
         domain::HistoryAvailability{domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable}},
         Member::remoteAvailability);
  assign(lastRemoteCursor_, std::optional<std::string>{}, Member::lastRemoteCursor);
  // With no cache cursor and no remote progress, canLoadOlder now depends only on whether there is
  // a loader.
  assign(hasRemoteProgress_, false, Member::hasRemoteProgress);
  // The ids are collected before the erase below, while the retired messages are still in the
  // slice.
  for (const auto& m : slice_.messages) {
    if (!replacement.retires(m)) continue;
    offTailLiveIDs_.erase(m.id);
    offTailRetractedIDs_.insert(m.id);
  }
  std::erase_if(slice_.messages, [&](const ChatMessage& m) { return replacement.retires(m); });
  std::erase_if(slice_.turns, [&](const domain::ChatTurn& t) { return replacement.retires(t); });
  publish(Member::slice);
  for (const auto& message : replacement.messages) {
    // The replacement's own messages are checked too, against each epoch retired so far and not
    // just this one.
    if (!isRetired(message)) upsert(message);
  }
  for (const auto& turn : replacement.turns) applyTurn(turn);
}

void ConversationTimeline::apply(const domain::TolmChange& change) {
  namespace c = domain::change;
  // Changes that do not affect the window have explicit empty handlers. There is no catch-all, so
  // a new kind of change fails to compile until it is handled here.
  std::visit(
      support::Overloaded{
          [&](const c::MessagesUpserted& upserted) {
            if (upserted.source == domain::MessageSource::historyPage) return;
            std::vector<ChatMessage> kept;
            for (const auto& m : upserted.messages) {
              if (m.agentID == key_.agentID && !isRetired(m)) kept.push_back(m);
            }
            // The size test looks at the whole change before filtering: 250 messages of which 30
            // are kept still count as a windowed batch. The newest page is then taken from the
            // kept ones.
            if (slice_.isLive && isWindowedHistoryBatch(change)) {
              applyHistoryWindowed(kept);
            } else {
              for (const auto& m : kept) upsert(m);
            }
            // While the window is away from the newest messages, live ids are noted as present and
            // removed from the retracted set, so an id that returns after a retraction is in one
            // set only.
            if (needsLatestWindow_ && upserted.source == domain::MessageSource::live) {
              for (const auto& m : kept) {
                offTailLiveIDs_.insert(m.id);
                offTailRetractedIDs_.erase(m.id);
              }
            }
          },
          [&](const c::HistoryReplaced& replaced) { applyReplacement(replaced.replacement); },
          [&](const c::TurnChanged& changed) { applyTurn(changed.turn); },
          [&](const c::LocalMessageRetracted& retracted) {
            // A retraction that names another thread is not this window's.
            if (retracted.agentID && *retracted.agentID != key_.agentID) return;
            // The reverse of the live case: the id moves from the live set to the retracted one.
            if (needsLatestWindow_) {
              offTailLiveIDs_.erase(retracted.messageID);
              offTailRetractedIDs_.insert(retracted.messageID);
            }
            std::erase_if(slice_.messages, [&](const ChatMessage& m) { return m.id == retracted.messageID; });
            publish(Member::slice);
          },
          [](const c::AttentionFactsChanged&) {}, [](const c::AttentionIssuesChanged&) {},
          [](const c::PermissionsAdded&) {}, [](const c::PermissionsResolved&) {}, [](const c::AgentsChanged&) {},
          [](const c::DirectoryChanged&) {}, [](const c::WireDirectorySnapshot&) {}, [](const c::CursorAdvanced&) {},
          [](const c::ConnectionChanged&) {}, [](const c::SyncIssuesChanged&) {}, [](const c::ControlChanged&) {},
          [](const c::StepGroupsChanged&) {}},
      change.value);
}

// Cuts a snapshot down to this thread and window without changing the timeline. The newest page is
// counted after the thread filter, so other threads' messages do not use up its places.
domain::TolmSnapshot ConversationTimeline::projectWindow(const domain::TolmSnapshot& snapshot) const {
  std::vector<ChatMessage> candidates;
  for (const auto& m : snapshot.messages) {
    if (m.agentID == key_.agentID) candidates.push_back(m);
  }
  std::set<std::string> windowIDs;
  for (const auto& m : slice_.messages) windowIDs.insert(m.id);
  std::set<std::string> lastIDs;
  const std::size_t first = candidates.size() > static_cast<std::size_t>(pageSize_)
                                ? candidates.size() - static_cast<std::size_t>(pageSize_)
                                : 0;
  for (std::size_t i = first; i < candidates.size(); ++i) lastIDs.insert(candidates[i].id);
  domain::TolmSnapshot projected;
  for (const auto& m : candidates) {
    if (belongsToWindow(m, windowIDs, lastIDs)) projected.messages.push_back(m);
  }
  for (const auto& t : snapshot.turns) {
    if (t.agentID == key_.agentID) projected.turns.push_back(t);
  }
  if (snapshot.stepGroups) {
    // Created even if no group matches, so an empty list stays distinct from a snapshot that has
    // no step groups.
    projected.stepGroups.emplace();
    for (const auto& group : *snapshot.stepGroups) {
      if (group.agentID == key_.agentID) projected.stepGroups->push_back(group);
    }
  }
  return projected;
}

// Replacements go first: they change which ids the window holds, which projectWindow reads, and
// they record the retired epochs by which apply then filters the snapshot's messages and turns.
domain::TolmSnapshot ConversationTimeline::reconcileWindow(
    const domain::TolmSnapshot& snapshot, const std::vector<domain::TranscriptHistoryReplacement>& historyReplacements) {
  for (const auto& replacement : historyReplacements) apply(domain::change::HistoryReplaced{replacement});
  domain::TolmSnapshot projected = projectWindow(snapshot);
  // Sent as history, not live, so the off-tail id sets stay unchanged.
  apply(domain::change::MessagesUpserted{projected.messages, domain::MessageSource::history});
  for (const auto& turn : projected.turns) apply(domain::change::TurnChanged{turn});
  domain::TolmSnapshot window;
  // Messages and turns are taken from the slice and not from the projection, because apply may
  // have rejected, merged or reordered them. Only the step groups come straight from the
  // projection.
  window.messages = slice_.messages;
  window.turns = slice_.turns;
  window.stepGroups = std::move(projected.stepGroups);
  return window;
}

}  // namespace varn::session
