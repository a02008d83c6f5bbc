// The conversation directory: the host's threads with their approvals and
// attention items, computed on demand, streamed to followers, and fed from
// directory reads.

#include <algorithm>

#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"

namespace varn::store {

using support::Task;
using support::Uuid;
using store_detail::factAgent;

// Builds the whole group from current state. The ecosystem is only copied into the result and does
// not filter anything.
HostConversationDirectory::Group TolmStore::Impl::conversationDirectoryOnStrand(const std::string& ecosystem) {
  // Requests and approval facts are grouped by agent once, so the loop over agents does not scan
  // both lists each time.
  IdMap<std::vector<PermissionRequest>> requestsByAgent;
  for (const PermissionRequest& request : snapshot_.permissions) requestsByAgent[request.agentID].push_back(request);
  IdMap<std::vector<AttentionFact>> approvalFactsByAgent;
  for (const AttentionFact& fact : attention_.attentionFacts()) {
    if (fact.source.id.kind == AttentionKind::approval) approvalFactsByAgent[factAgent(fact)].push_back(fact);
  }

  std::vector<ConversationPermissions> approvals;
  IdSet known;
  static const std::vector<PermissionRequest> kNoRequests;
  static const std::vector<AttentionFact> kNoFacts;
  for (const AgentSummary& agent : snapshot_.agents) {
    known.insert(agent.id);
    const auto requests = requestsByAgent.find(agent.id);
    const auto facts = approvalFactsByAgent.find(agent.id);
    // Agents without requests or facts are projected too, from the shared empty lists. Only agents
    // for which a projection comes back appear among the approvals.
    std::optional<ConversationPermissions> projection =
        approvalProjection(agent.id, requests == requestsByAgent.end() ? kNoRequests : requests->second,
                           facts == approvalFactsByAgent.end() ? kNoFacts : facts->second);
    if (projection) approvals.push_back(std::move(*projection));
  }

  HostConversationDirectory::Attention attention;
  std::vector<std::string> messageIDs;
  IdSet replyTurnIDs;
  for (const AttentionFact& fact : attention_.attentionFacts()) {
    // Approvals were handled above, and facts of agents missing from the list have no thread to
    // appear under.
    if (fact.source.id.kind == AttentionKind::approval || !known.contains(factAgent(fact))) continue;
    const std::optional<AttentionMessageTarget> target = targetMessage(fact.target);
    if (target) {
      const std::optional<std::size_t> index = indexOf(target->messageID);
      if (!index) continue;
      const ChatMessage& message = messages_[*index];
      // A fact aimed at a message is kept only while that message exists, belongs to the same
      // agent and has the version the fact refers to. If the message has moved to another version,
      // the fact is left out. Facts without a message target skip this test.
      if (!textEquals(message.agentID, factAgent(fact)) || !message.version ||
          !store_detail::sameCoordinate(message.version, target->version)) {
        continue;
      }
      messageIDs.push_back(target->messageID);
    }
    if (const auto* reply = std::get_if<AttentionTargetReply>(&fact.target)) replyTurnIDs.insert(reply->turnID);
    attention.facts.push_back(fact);
  }
  TextMap<ChatMessage> messages = timelineMessagesOnStrand(messageIDs);  // ordered by id
  attention.messages.reserve(messages.size());
  for (auto& [id, message] : messages) attention.messages.push_back(std::move(message));
  if (!replyTurnIDs.empty()) {
    for (const ChatTurn& turn : snapshot_.turns) {
      // Only completed turns are added. The fact for a reply stays in the group even if its turn
      // is not among them.
      if (turn.status == TurnStatus::completed && replyTurnIDs.contains(turn.id)) attention.turns.push_back(turn);
    }
  }
  for (const AttentionIssue& issue : attention_.attentionIssues()) {
    if (issue.kind != AttentionKind::approval && known.contains(issue.key.agentID)) attention.issues.push_back(issue);
  }

  HostConversationDirectory::Group group;
  group.ecosystem = ecosystem;
  group.agents = snapshot_.agents;
  // A finished read counts as complete only while online; going offline makes the same list
  // incomplete again.
  group.complete = directoryReadCompleted_ && connectionState_ == ConnectionState::online;
  group.approvals = std::move(approvals);
  group.attention = std::move(attention);
  return group;
}

void TolmStore::Impl::publishConversationDirectory() {
  // Building a group walks most of the store's lists, so nothing is computed without followers.
  if (directoryContinuations_.empty()) return;
  // Followers of one ecosystem text get the same group; compute it once.
  TextMap<HostConversationDirectory::Group> groups;
  for (auto& [id, follower] : directoryContinuations_) {
    auto it = groups.find(follower.ecosystem);
    if (it == groups.end()) it = groups.emplace(follower.ecosystem, conversationDirectoryOnStrand(follower.ecosystem)).first;
    follower.output.yield(it->second);
  }
}

void TolmStore::Impl::markDirectoryReadIfConnectedOnStrand() {
  // Takes effect once: later calls return on the flag. A remaining error blocks it, even when
  // online with a session.
  if (directoryReadCompleted_ || !activeSession_ || connectionState_ != ConnectionState::online || lastError_) return;
  // Set before publishing, because the group reads this flag for its complete field.
  directoryReadCompleted_ = true;
  publishConversationDirectory();
}

Task<void> TolmStore::markDirectoryReadIfConnected() {
  return impl_->onStrandSync([impl = impl_.get()] { impl->markDirectoryReadIfConnectedOnStrand(); });
}

Task<TolmStore::DirectoryWatch> TolmStore::openConversationDirectory(std::string ecosystem) {
  return impl_->onStrandSync([impl = impl_.get(), ecosystem = std::move(ecosystem)] {
    // Each group is a full replacement, so a slow follower loses nothing by getting only the
    // newest one.
    auto [stream, continuation] =
        support::makeAsyncStream<HostConversationDirectory::Group>(support::StreamBuffering::newest(1));
    const Uuid id = Uuid::random();
    // Set before the continuation moves into the map, so a stream that ends early still removes
    // its entry.
    continuation.setOnTermination(store_detail::removeOnTermination(
        impl->weakSelf(), impl->strand(), [id](Impl& store) { store.directoryContinuations_.erase(id); }));
    // Registration and the first group share one strand step, so no change is missed between them.
    impl->directoryContinuations_.emplace(id, Impl::DirectoryFollower{ecosystem, std::move(continuation)});
    return DirectoryWatch{impl->conversationDirectoryOnStrand(ecosystem), std::move(stream)};
  });
}

Task<HostConversationDirectory::Group> TolmStore::conversationDirectory(std::string ecosystem) {
  return impl_->onStrandSync([impl = impl_.get(), ecosystem = std::move(ecosystem)] {
    return impl->conversationDirectoryOnStrand(ecosystem);
  });
}

Task<void> TolmStore::applyConversationDirectory(std::vector<AgentSummary> agents, bool complete) {
  return impl_->onStrand([impl = impl_.get(), agents = std::move(agents), complete]() -> Task<void> {
    // Cancellation is honoured before anything is applied, so a cancelled call leaves the
    // directory untouched.
    co_await support::checkCancellation();
    Impl::IdMap<const AgentSummary*> stored;
    for (const AgentSummary& agent : impl->snapshot_.agents) stored.try_emplace(agent.id, &agent);
    // Compare before applying: applying changes the agent list the pointers refer to.
    std::vector<const AgentSummary*> changed;
    for (const AgentSummary& agent : agents) {
      auto it = stored.find(agent.id);
      if (it == stored.end() || !(*it->second == agent)) changed.push_back(&agent);
    }
    impl->persistence_.open();
    // Unchanged agents are skipped. If a1 is as stored and a2 differs, one AgentChanged is
    // applied, for a2.
    for (const AgentSummary* agent : changed) impl->applyPayload(sync_event::AgentChanged{*agent}, nullptr);
    if (complete) {
      // The ids include the unchanged agents, so a1 and a2 are both listed. A partial read sends
      // no such list, since an agent missing from it proves nothing.
      TextSet ids;
      for (const AgentSummary& agent : agents) ids.insert(agent.id);
      impl->applyPayload(sync_event::DirectoryComplete{std::move(ids)}, nullptr);
    }
    // A directory read carries no sync position, so the step closes without a checkpoint and moves
    // no cursor.
    impl->closeStep(std::nullopt, impl->persistence_.hasRejection());
  });
}

}  // namespace varn::store
