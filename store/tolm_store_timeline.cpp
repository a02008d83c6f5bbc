// Timeline subscriptions and heads, the approval projection they carry, the
// routing of every published change to the subscriptions, and presentation
// recoveries that hold relay-delivered replies back.

#include <algorithm>

#include "domain/approval_mode.h"
#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"
#include "support/visit.h"
#include "support/task_handle.h"

namespace varn::store {

using support::Task;
using support::Uuid;
using store_detail::factAgent;

namespace {

bool composerBindingIsValid(const PaseoThinkingWire::Binding& binding) { return binding.isValid(); }
bool serviceTierIsValid(const PaseoServiceTierWire::Binding& binding) { return binding.isValid(); }

}  // namespace

// --- heads ----------------------------------------------------------------------------

std::vector<TranscriptHistoryReplacement> TolmStore::Impl::historyReplacementMarkers(std::string_view agentID) const {
  // An agent without retired epochs gets an empty list, and timelineHeadOnStrand then leaves
  // historyReplacements unset.
  std::vector<TranscriptHistoryReplacement> markers;
  const auto it = retiredTranscriptEpochs_.find(agentID);
  if (it == retiredTranscriptEpochs_.end()) return markers;
  for (const auto& [retired, epoch] : it->second) {  // ordered by retired epoch
    TranscriptHistoryReplacement marker;
    marker.agentID = std::string(agentID);
    marker.retiredEpoch = retired;
    marker.epoch = epoch;
    markers.push_back(std::move(marker));
  }
  return markers;
}

// Speaks only when the request list and the control state name the same pending ids. With p1 and
// p2 pending but only p1 among the requests it returns nothing, which means not known yet, not
// that there are no approvals; routeToTimelines then leaves the subscriber with what it last got.
std::optional<ConversationPermissions> TolmStore::Impl::approvalProjection(const std::string& agentID,
                                                                     const std::vector<PermissionRequest>& requests,
                                                                     const std::vector<AttentionFact>& facts) {
  const auto control = controls_.find(agentID);
  if (control == controls_.end() || !control->second.pendingPermissionIDs) return std::nullopt;
  const TextSet& pending = *control->second.pendingPermissionIDs;
  TextSet requestIDs;
  for (const PermissionRequest& request : requests) requestIDs.insert(request.id);
  // Two empty sets do match, so an agent known to have nothing pending gets a projection with no
  // requests.
  if (!(requestIDs == pending)) return std::nullopt;

  ConversationPermissions candidate;
  candidate.agentID = agentID;
  candidate.requests = requests;
  // Facts about pending requests are all kept and come first. The others follow them and are
  // limited in number.
  std::vector<const AttentionFact*> others;
  for (const AttentionFact& fact : facts) {
    if (pending.contains(fact.source.id.objectID)) {
      candidate.facts.push_back(fact);
    } else {
      others.push_back(&fact);
    }
  }
  // Keeps the tail of the list: with three facts over the limit, skip is 3 and the first three are
  // left out. The subtraction is made only when the size is above the limit, as an unsigned result
  // below zero would wrap.
  const std::size_t skip = others.size() > kMaxResolvedApprovalFacts ? others.size() - kMaxResolvedApprovalFacts : 0;
  for (std::size_t i = skip; i < others.size(); ++i) candidate.facts.push_back(*others[i]);

  // Unchanged contents return the published value with its old revision. Asking again therefore
  // does not make a new revision, and subscribers comparing projections see no change.
  const auto published = publishedApprovals_.find(agentID);
  if (published != publishedApprovals_.end() && published->second.requests == candidate.requests &&
      published->second.facts == candidate.facts) {
    return published->second;
  }
  // Raised before use, so the first revision after a detach is 1.
  ++approvalSequence_;
  candidate.revision = ConversationPermissions::Revision{generation_, approvalSequence_};
  publishedApprovals_.insert_or_assign(agentID, candidate);
  return candidate;
}

// Not a plain read: through approvalProjection it can publish a new revision, so even building a
// head may advance approvalSequence_.
std::optional<ConversationPermissions> TolmStore::Impl::timelinePermissions(const std::string& agentID) {
  std::vector<PermissionRequest> requests;
  for (const PermissionRequest& request : snapshot_.permissions) {
    if (textEquals(request.agentID, agentID)) requests.push_back(request);
  }
  std::vector<AttentionFact> facts;
  for (const AttentionFact& fact : attention_.attentionFacts()) {
    if (fact.source.id.kind == AttentionKind::approval && textEquals(factAgent(fact), agentID)) facts.push_back(fact);
  }
  return approvalProjection(agentID, requests, facts);
}

ConversationHead TolmStore::Impl::timelineHeadOnStrand(const std::string& agentID, std::int64_t recentLimit) {
  // Clamped while still signed. A limit of 0 or -5 becomes 1, whereas casting -5 first would give
  // a huge size.
  const auto limit = static_cast<std::size_t>(std::clamp<std::int64_t>(recentLimit, 1, kMaxTimelineRecent));
  ConversationHead head;
  head.permissions = timelinePermissions(agentID);

  // Points into snapshot_.turns, as recent does into messages_. That holds because nothing between
  // here and the copies below changes either list or awaits.
  std::vector<const ChatTurn*> turns;
  TextSet activeIDs;
  for (const ChatTurn& turn : snapshot_.turns) {
    if (!textEquals(turn.agentID, agentID)) continue;
    turns.push_back(&turn);
    if (turn.status == TurnStatus::active) activeIDs.insert(turn.id);
  }
  const auto control = controls_.find(agentID);
  // The runtime is given only when the control state and the transcript agree on the active turns.
  // If the control state names t1 but the snapshot has t1 and t2 active, it is left out.
  if (control != controls_.end() && control->second.activeTurnIDs && *control->second.activeTurnIDs == activeIDs) {
    head.runtime = ConversationRuntime{agentID, activeIDs};
  }

  // The newest messages, found from the end.
  std::vector<const ChatMessage*> recent;
  // Walking backwards stops as soon as the limit is met; the loop below reverses the result into
  // transcript order.
  for (auto it = messages_.rbegin(); it != messages_.rend() && recent.size() < limit; ++it) {
    if (textEquals(it->agentID, agentID)) recent.push_back(&*it);
  }
  head.messages.reserve(recent.size());
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) head.messages.push_back(**it);

  // The last turns up to the limit, with older ones still active put in front. With a limit of 2
  // and turns t1 (active), t2 (done), t3 and t4, firstRecent is 2, t1 is kept, t2 is dropped, and
  // the head holds t1, t3, t4. It can therefore hold more turns than the limit.
  const std::size_t firstRecent = turns.size() > limit ? turns.size() - limit : 0;
  IdSet recentIDs;
  for (std::size_t i = firstRecent; i < turns.size(); ++i) recentIDs.insert(turns[i]->id);
  for (std::size_t i = 0; i < firstRecent; ++i) {
    if (turns[i]->status == TurnStatus::active && !recentIDs.contains(turns[i]->id)) head.turns.push_back(*turns[i]);
  }
  for (std::size_t i = firstRecent; i < turns.size(); ++i) head.turns.push_back(*turns[i]);

  // Groups without a turn are always taken; the others only if their turn made it into the head. A
  // snapshot without group data leaves the field unset, which differs from an empty list.
  if (snapshot_.stepGroups) {
    IdSet headTurnIDs;
    for (const ChatTurn& turn : head.turns) headTurnIDs.insert(turn.id);
    std::vector<StepGroup> groups;
    for (const StepGroup& group : *snapshot_.stepGroups) {
      if (textEquals(group.agentID, agentID) && (!group.turnID || headTurnIDs.contains(*group.turnID))) {
        groups.push_back(group);
      }
    }
    head.stepGroups = std::move(groups);
  }
  std::vector<TranscriptHistoryReplacement> markers = historyReplacementMarkers(agentID);
  if (!markers.empty()) head.historyReplacements = std::move(markers);
  return head;
}

Task<ConversationHead> TolmStore::timelineHead(std::string agentID, std::int64_t recentLimit) {
  return impl_->onStrandSync([impl = impl_.get(), agentID = std::move(agentID), recentLimit] {
    return impl->timelineHeadOnStrand(agentID, recentLimit);
  });
}

Task<TolmStore::TimelineWatch> TolmStore::openTimeline(std::string agentID, std::int64_t recentLimit,
                                                       bool observesApprovalMode, bool observesServiceTier) {
  return impl_->onStrandSync([impl = impl_.get(), agentID = std::move(agentID), recentLimit, observesApprovalMode,
                              observesServiceTier] {
    // The head is read and the subscription registered in one strand step without an await. A
    // change is thus either already in the head or routed to the stream, with no gap between them.
    ConversationHead head = impl->timelineHeadOnStrand(agentID, recentLimit);
    // Only an opened timeline carries the agent; the head from timelineHead leaves it unset.
    for (const AgentSummary& agent : impl->snapshot_.agents) {
      if (textEquals(agent.id, agentID)) {
        head.agent = agent;
        break;
      }
    }
    // The buffer is bounded. An update that cannot be enqueued ends the subscription in
    // yieldTimeline, so a slow reader sees its stream end instead of missing an update unnoticed.
    auto [stream, continuation] =
        support::makeAsyncStream<ConversationUpdate>(support::StreamBuffering::oldest(kTimelineBuffer));
    const Uuid id = Uuid::random();
    Impl::TimelineSubscription subscription;
    subscription.agentID = agentID;
    subscription.output = continuation;
    // The subscription starts out remembering what the head showed, so routing sends only what
    // differs from it.
    subscription.permissions = head.permissions;
    if (head.runtime) subscription.activeTurnIDs = head.runtime->activeTurnIDs;
    if (head.agent) {
      subscription.composerBinding = head.agent->paseoComposerBinding;
      subscription.approvalModeID = head.agent->paseoApprovalModeID;
      subscription.serviceTier = head.agent->paseoServiceTier;
    }
    subscription.observesApprovalMode = observesApprovalMode;
    subscription.observesServiceTier = observesServiceTier;
    // When the reader goes away, its entry is removed by id. The store is held weakly, so an open
    // stream does not keep it alive, and erasing an id that is already gone does nothing.
    continuation.setOnTermination(store_detail::removeOnTermination(
        impl->weakSelf(), impl->strand(), [id](Impl& store) { store.timelineContinuations_.erase(id); }));
    impl->timelineContinuations_.emplace(id, std::move(subscription));
    return TimelineWatch{std::move(head), std::move(stream)};
  });
}

// --- routing ----------------------------------------------------------------------------

void TolmStore::Impl::endTimeline(const Uuid& id) {
  // An unknown id is ignored. The output lives inside the entry, so it is finished before the
  // entry is erased.
  auto it = timelineContinuations_.find(id);
  if (it == timelineContinuations_.end()) return;
  it->second.output.finish();
  timelineContinuations_.erase(it);
}

// A false result means the entry has been erased, so the caller must not use the subscription, or
// an iterator to it, again.
bool TolmStore::Impl::yieldTimeline(const ConversationUpdate& update, TimelineSubscription& subscription, const Uuid& id) {
  if (support::isEnqueued(subscription.output.yield(update))) return true;
  endTimeline(id);  // `subscription` is gone from here on
  return false;
}

void TolmStore::Impl::routeToTimelines(const TolmChange& change) {
  if (timelineContinuations_.empty()) return;
  // The ids are copied first because yieldTimeline can erase an entry during the walk, which would
  // break an iterator over the map. Each id is then looked up afresh and skipped if it is gone.
  std::vector<Uuid> ids;
  ids.reserve(timelineContinuations_.size());
  for (const auto& [id, subscription] : timelineContinuations_) ids.push_back(id);

  for (const Uuid& id : ids) {
    auto it = timelineContinuations_.find(id);
    if (it == timelineContinuations_.end()) continue;
    TimelineSubscription& subscription = it->second;
    // A copy, so the id does not depend on an entry that may be erased further down.
    const std::string agentID = subscription.agentID;

    // The agent's active turns, when its control state changed them.
    if (const auto* control = change.as<change::ControlChanged>();
        control != nullptr && textEquals(control->agentID, agentID) && control->state.activeTurnIDs &&
        (!subscription.activeTurnIDs || !(*subscription.activeTurnIDs == *control->state.activeTurnIDs))) {
      // Remembered before sending, so the same set of active turns is not sent twice. This update
      // goes out first; the same change may then yield a permissions update below.
      subscription.activeTurnIDs = control->state.activeTurnIDs;
      // A fresh state holding only the active turns, so the other control fields of the change do
      // not reach the timeline in this update.
      ThreadControlState state;
      state.activeTurnIDs = control->state.activeTurnIDs;
      const ConversationUpdate refresh = update::Content{change::ControlChanged{agentID, std::move(state)}};
      if (!yieldTimeline(refresh, subscription, id)) continue;
    }

    // The update the change itself makes of this timeline, if any.
    std::optional<ConversationUpdate> chosen;
    // A return inside the visitor leaves only the visitor. This flag tells the code after it that
    // a failed yield has already erased the subscription.
    bool stop = false;
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, change::MessagesUpserted>) {
            // Pages loaded by loadHistory are answered to its caller and are not repeated to the
            // timelines.
            if (c.source == MessageSource::historyPage) return;
            std::vector<ChatMessage> messages;
            for (const ChatMessage& message : c.messages) {
              if (textEquals(message.agentID, agentID)) messages.push_back(message);
            }
            if (!messages.empty()) chosen = update::Content{change::MessagesUpserted{std::move(messages), c.source}};
          } else if constexpr (std::is_same_v<C, change::HistoryReplaced>) {
            if (textEquals(c.replacement.agentID, agentID)) chosen = update::Content{change};
          } else if constexpr (std::is_same_v<C, change::TurnChanged>) {
            if (textEquals(c.turn.agentID, agentID)) chosen = update::Content{change};
          } else if constexpr (std::is_same_v<C, change::AttentionFactsChanged> ||
                               std::is_same_v<C, change::PermissionsAdded> ||
                               std::is_same_v<C, change::PermissionsResolved> ||
                               std::is_same_v<C, change::ControlChanged>) {
            // The projection is worked out from the store's own state, not from the change, and
            // the agent of the change is not checked. A change that leaves this agent's approvals
            // alone produces an equal projection and sends nothing.
            std::optional<ConversationPermissions> projection = timelinePermissions(agentID);
            if (!projection || (subscription.permissions && *subscription.permissions == *projection)) return;
            subscription.permissions = projection;
            chosen = update::Permissions{std::move(*projection)};
          } else if constexpr (std::is_same_v<C, change::AgentsChanged>) {
            const AgentSummary* agent = nullptr;
            for (const AgentSummary& candidate : c.agents) {
              if (textEquals(candidate.id, agentID)) {
                agent = &candidate;
                break;
              }
            }
            // An agent missing from the list leaves the timeline as it was.
            if (agent == nullptr) return;
            // One agent list can lead to three updates: the approval mode and the service tier are
            // sent at once if the subscriber asked for them, and the composer binding goes out
            // through chosen. A missing or invalid value is skipped, and the remembered one stays.
            if (subscription.observesApprovalMode && agent->paseoApprovalModeID &&
                ApprovalMode::isValidID(*agent->paseoApprovalModeID) &&
                (!subscription.approvalModeID || !textEquals(*subscription.approvalModeID, *agent->paseoApprovalModeID))) {
              subscription.approvalModeID = agent->paseoApprovalModeID;
              if (!yieldTimeline(update::ApprovalMode{agentID, *agent->paseoApprovalModeID}, subscription, id)) {
                stop = true;
                return;
              }
            }
            // A tier counts only for the model it names. If the agent now runs model B while the
            // tier still names A, nothing is sent until the two match.
            if (subscription.observesServiceTier && agent->paseoServiceTier &&
                serviceTierIsValid(*agent->paseoServiceTier) && agent->modelID &&
                textEquals(*agent->modelID, agent->paseoServiceTier->modelID) &&
                (!subscription.serviceTier || !(*subscription.serviceTier == *agent->paseoServiceTier))) {
              subscription.serviceTier = agent->paseoServiceTier;
              if (!yieldTimeline(update::ServiceTier{agentID, *agent->paseoServiceTier}, subscription, id)) {
                stop = true;
                return;
              }
            }
            // Sent to every subscription of the agent; unlike the two above, it has no flag to ask
            // for it.
            if (agent->paseoComposerBinding && composerBindingIsValid(*agent->paseoComposerBinding) &&
                (!subscription.composerBinding || !(*subscription.composerBinding == *agent->paseoComposerBinding))) {
              subscription.composerBinding = agent->paseoComposerBinding;
              chosen = update::ComposerBinding{agentID, *agent->paseoComposerBinding};
            }
          } else if constexpr (std::is_same_v<C, change::StepGroupsChanged>) {
            std::vector<StepGroup> groups;
            for (const StepGroup& group : c.groups) {
              if (textEquals(group.agentID, agentID)) groups.push_back(group);
            }
            // A change without groups for this agent sends nothing, so a timeline does not learn
            // from it that its groups are gone.
            if (!groups.empty()) chosen = update::Content{change::StepGroupsChanged{std::move(groups)}};
          } else if constexpr (std::is_same_v<C, change::AttentionIssuesChanged> ||
                               std::is_same_v<C, change::DirectoryChanged> ||
                               std::is_same_v<C, change::WireDirectorySnapshot> ||
                               std::is_same_v<C, change::CursorAdvanced> ||
                               std::is_same_v<C, change::ConnectionChanged> ||
                               std::is_same_v<C, change::SyncIssuesChanged> ||
                               std::is_same_v<C, change::LocalMessageRetracted>) {
            // Not part of a timeline.
          } else {
            // A new kind of change that no branch names stops the build here, so it cannot be left
            // out of timelines by oversight.
            static_assert(support::kUnhandledCase<C>, "decide what a timeline shows of this change");
          }
        },
        change.value);
    if (stop || !chosen) continue;

    // A subscription that cannot take it ends.
    yieldTimeline(*chosen, subscription, id);
  }
}

// --- presentation recovery ----------------------------------------------------------------

void TolmStore::Impl::beginRecoveryOnStrand(const std::string& agentID, const Uuid& owner) {
  // One recovery for each agent. Beginning again with the same owner changes nothing: held replies
  // and a running timer stay. Another owner first finishes the earlier recovery, which publishes
  // its held replies, and then starts with none.
  auto it = timelinePresentationRecoveries_.find(agentID);
  if (it != timelinePresentationRecoveries_.end()) {
    if (it->second.owner == owner) return;
    finishRecoveryOnStrand(agentID, it->second.owner);
  }
  timelinePresentationRecoveries_.insert_or_assign(agentID, TimelinePresentationRecovery{owner, {}, {}});
}

// Does nothing unless a recovery is running for the agent. Only the id is kept, so finishing
// publishes the message as it stands by then, and a reply held twice is published once.
void TolmStore::Impl::holdTimelineReply(const ChatMessage& message, const std::string& agentID) {
  auto it = timelinePresentationRecoveries_.find(agentID);
  if (it == timelinePresentationRecoveries_.end()) return;
  TimelinePresentationRecovery& recovery = it->second;
  recovery.replies.insert(message.id);
  // Only the first held reply starts the timer, and later ones do not extend it. With replies at 0
  // ms and 300 ms, both are due by 350 ms after the first.
  if (recovery.expiry) return;
  // At the latest 350 ms after its first held reply, the recovery ends.
  recovery.expiry = support::spawnWeak(
      strand(), weakSelf(),
      [clock = clock_, agentID, owner = recovery.owner](std::weak_ptr<Impl> weak) -> Task<void> {
        try {
          co_await clock->sleep(kPresentationRecoveryExpiry);
        } catch (const std::exception& error) {
          // The usual end of a timer whose recovery was finished early, since finishing cancels
          // it.
          if (support::isCancellation(error)) co_return;
          throw;
        }
        const bool cancelled = support::isCancelled(co_await support::cancellationState);
        if (cancelled) co_return;
        auto store = weak.lock();
        if (!store) co_return;
        // The owner captured at the start goes along, so a timer that outlives its recovery cannot
        // end one begun since by another owner.
        store->finishRecoveryOnStrand(agentID, owner);
      });
}

// Does nothing if the recovery is gone or belongs to someone else, so a late or repeated finish
// has no effect. The recovery is moved out and its entry erased before anything is published.
void TolmStore::Impl::finishRecoveryOnStrand(const std::string& agentID, const Uuid& owner) {
  auto it = timelinePresentationRecoveries_.find(agentID);
  if (it == timelinePresentationRecoveries_.end() || it->second.owner != owner) return;
  TimelinePresentationRecovery recovery = std::move(it->second);
  timelinePresentationRecoveries_.erase(it);
  // The call may come from the expiry task itself, which has nothing left to await by then.
  recovery.expiry.cancel();
  if (recovery.replies.empty()) return;
  // The held replies as the store holds them now, in transcript order.
  std::vector<std::size_t> indices;
  // Replies that have since left the store, or now belong to another agent, are passed over.
  for (const std::string& id : recovery.replies) {
    const std::optional<std::size_t> index = indexOf(id);
    if (index && textEquals(messages_[*index].agentID, agentID)) indices.push_back(*index);
  }
  if (indices.empty()) return;
  // The set of ids has an order of its own; sorting the indices restores the order of the
  // transcript.
  std::sort(indices.begin(), indices.end());
  std::vector<ChatMessage> messages;
  messages.reserve(indices.size());
  for (std::size_t index : indices) messages.push_back(messages_[index]);
  // Published with source history because routeToTimelines drops message changes marked
  // historyPage, and the held replies would then never reach the timelines.
  fanOut_.enqueueConversationChange(change::MessagesUpserted{std::move(messages), MessageSource::history});
}

Task<void> TolmStore::beginTimelinePresentationRecovery(std::string agentID, Uuid owner) {
  return impl_->onStrandSync(
      [impl = impl_.get(), agentID = std::move(agentID), owner] { impl->beginRecoveryOnStrand(agentID, owner); });
}

Task<void> TolmStore::finishTimelinePresentationRecovery(std::string agentID, Uuid owner) {
  // The owner has to be the one given at the beginning; with any other, the held replies stay held
  // until their timer or their own owner ends the recovery.
  return impl_->onStrandSync(
      [impl = impl_.get(), agentID = std::move(agentID), owner] { impl->finishRecoveryOnStrand(agentID, owner); });
}

}  // namespace varn::store
