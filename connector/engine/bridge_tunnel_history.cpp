// The bridge tunnel's share of transcript history replacements: it learns
// each agent's current epoch when a timeline opens, keeps one observation of
// the provider's replacement notices for every known agent, journals and
// applies each replacement, replays journaled replacements as markers, and
// catches up with replacements missed while nobody watched from the
// provider's Dodiv history tail.

#include <boost/asio/strand.hpp>

#include <algorithm>

#include "connector/engine/bridge_tunnel.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "domain/conversation_head.h"
#include "domain/tolm_snapshot.h"
#include "store/tolm_store.h"
#include "support/error.h"

namespace varn::connector {

namespace {

std::vector<std::string> sortedAgents(const std::map<std::string, std::string>& epochs) {
  std::vector<std::string> ids;
  for (const auto& [agent, epoch] : epochs) ids.push_back(agent);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// An exception_ptr can only be examined by rethrowing it, hence the local try. A null pointer
// throws nothing and counts as no conflict.
bool isIdentityConflict(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const support::Error& e) {
    return e.is(domain::TranscriptSyncError::identityConflict);
  } catch (...) {
    // Any other error: not a conflict.
  }
  return false;
}

// The last message of `turnID` in `messages` (from the end) that is an agent
// reply with non-thinking text.
std::optional<std::string> finalReplyOf(const std::vector<domain::ChatMessage>& messages, const std::string& turnID) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->turnID || *it->turnID != turnID || it->role != domain::MessageRole::agent) continue;
    const bool hasReply = std::any_of(it->parts.begin(), it->parts.end(), [](const domain::MessagePart& part) {
      const auto* text = std::get_if<domain::part::Text>(&part.value);
      return text && !text->value.thinking;
    });
    // A message with only thinking text or non-text parts does not end the search. If a turn holds
    // m1 with a reply and then m2 with only thinking, m2 is passed over and m1 is returned.
    if (hasReply) return it->id;
  }
  return std::nullopt;
}

}  // namespace

// Locks the tunnel for the length of one replacement only. Between notices the observation holds
// it weakly, and a notice arriving after its end is dropped.
support::Task<void> BridgeTunnel::projectFor(std::weak_ptr<BridgeTunnel> weak,
                                             std::shared_ptr<MessageDeliveryJournal> journal, std::string agentID,
                                             std::string epoch, std::vector<domain::ChatMessage> messages) {
  auto tunnel = weak.lock();
  if (!tunnel) co_return;
  co_await tunnel->projectHistoryReplacement(std::move(agentID), std::move(epoch), std::move(messages), journal);
}

// The direct WebSocket address is the key under which the journal files this host's replacements.
// With another kind of pairing there is no key: replay and recovery then do nothing, and a
// replacement is applied without being journaled.
std::optional<std::string> BridgeTunnel::daemonKey() const {
  const auto* direct = connection_->descriptor().payload.as<domain::pairing::DirectWebSocket>();
  if (!direct) return std::nullopt;
  return direct->url;
}

std::optional<std::string> BridgeTunnel::historyEpoch(const std::string& agentID) const {
  std::lock_guard lock(mutex_);
  auto it = historyEpochs_.find(agentID);
  if (it == historyEpochs_.end()) return std::nullopt;
  return it->second;
}

// Turns journal entries into markers that name only the agent and the two epochs, with no messages
// or turns. A missing source, journal or key gives an empty list, as does a failed read, so
// opening a timeline does not fail over its history; only cancellation is passed on.
support::Task<std::vector<domain::TranscriptHistoryReplacement>> BridgeTunnel::historyReplacementReplay(
    std::string agentID, std::shared_ptr<MessageDeliveryJournal> journal) {
  std::vector<domain::TranscriptHistoryReplacement> markers;
  const std::optional<std::string> daemon = daemonKey();
  if (!connection_->paseoTranscriptReplacementSource() || !journal || !daemon) co_return markers;
  std::map<std::string, std::string> replacements;
  bool readFailed = false;
  try {
    replacements = co_await journal->historyReplacements(*daemon, agentID);
  } catch (const std::exception& e) {
    if (support::isCancellation(e)) throw;
    readFailed = true;
  }
  if (readFailed) {
    logEvent("historyReplacementReplayFailed", {});
    co_return markers;
  }
  for (const auto& [retired, epoch] : replacements) {  // ordered by retired epoch
    domain::TranscriptHistoryReplacement marker;
    marker.agentID = agentID;
    marker.retiredEpoch = retired;
    marker.epoch = epoch;
    markers.push_back(std::move(marker));
  }
  // Leaves before the log call below, so a loaded event reports a count of at least one.
  if (markers.empty()) co_return markers;
  const bool allBelong = std::all_of(markers.begin(), markers.end(),
                                     [&](const domain::TranscriptHistoryReplacement& m) { return m.belongs(agentID); });
  // One entry that does not belong to the agent discards the whole list, because a partial chain
  // of epochs would mislead the reader of the markers.
  if (!allBelong) {
    logEvent("historyReplacementReplayFailed", {});
    co_return std::vector<domain::TranscriptHistoryReplacement>{};
  }
  logEvent("historyReplacementReplayLoaded", {{"count", std::to_string(markers.size())}});
  co_return markers;
}

void BridgeTunnel::observeHistoryReplacement(const std::string& agentID, const domain::ConversationHead& head,
                                             std::shared_ptr<MessageDeliveryJournal> journal) {
  if (!connection_->paseoTranscriptReplacementSource()) return;
  std::optional<std::string> epoch;
  // Walks from the newest message back and skips those without a position, since only a position
  // carries the epoch, in its scope. A head with no positioned message registers nothing.
  for (auto it = head.messages.rbegin(); it != head.messages.rend(); ++it) {
    if (it->position) {
      epoch = it->position->scope;
      break;
    }
  }
  if (!epoch) return;
  std::lock_guard lock(mutex_);
  // The first registration wins. If an agent is known with epoch e1 and a later head shows e2, e1
  // stays, and only an applied replacement moves it on; overwriting it here would lose the epoch
  // that has to be retired.
  if (stopped_ || historyEpochs_.count(agentID) != 0) return;
  historyEpochs_[agentID] = *epoch;
  // Sends the complete agent list, not just the new one. If no subscription is open yet, nothing
  // is lost, because openHistorySubscription starts with the full list.
  if (historySubscription_) historySubscription_->yield(sortedAgents(historyEpochs_));
  // One task serves all agents of the tunnel, and the journal given by the call that starts it is
  // used for the whole observation.
  if (!historyTask_) {
    historyTask_ = support::spawn(boost::asio::make_strand(executor_),
                                  [weak = weak_from_this(), clock = clock_, journal] {
                                    return observeHistory(weak, clock, journal);
                                  });
  }
}

std::optional<support::AsyncStream<std::vector<std::string>>> BridgeTunnel::openHistorySubscription() {
  // Only the newest unread list is kept. As each list is complete, an older one that gets dropped
  // holds nothing the newer one lacks, except that it is out of date.
  auto [stream, input] =
      support::makeAsyncStream<std::vector<std::string>>(support::StreamBuffering::newest(1));
  std::optional<support::StreamContinuation<std::vector<std::string>>> previous;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    // Installing the input and sending the first list happen in one section. An agent registered
    // at the same moment is therefore either in this list or sent through the new input
    // afterwards.
    previous = std::exchange(historySubscription_, input);
    input.yield(sortedAgents(historyEpochs_));
  }
  // Ends the list stream of an earlier observation, outside the mutex, so that a provider still
  // reading it sees its end.
  if (previous) previous->finish();
  return std::move(stream);
}

// Subscribes, waits until the provider's observation returns or fails, pauses and subscribes
// again, until the task is cancelled, the tunnel is stopped or gone, or the connection offers no
// source. Each round asks for the source and the agent list afresh.
support::Task<void> BridgeTunnel::observeHistory(std::weak_ptr<BridgeTunnel> weak, std::shared_ptr<support::Clock> clock,
                                                 std::shared_ptr<MessageDeliveryJournal> journal) {
  for (;;) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) co_return;
    std::shared_ptr<domain::HostConnection> connection;
    std::optional<support::AsyncStream<std::vector<std::string>>> scopes;
    SyncLogger logger;
    {
      auto tunnel = weak.lock();
      if (!tunnel) co_return;
      scopes = tunnel->openHistorySubscription();
      if (!scopes) co_return;
      // The source used below is a raw pointer into the connection, so this shared pointer has to
      // outlive the observation.
      connection = tunnel->connection_;
      logger = tunnel->syncLogger_;
    }  // the tunnel is not kept alive while the provider observes
    domain::PaseoTranscriptReplacementSource* source = connection->paseoTranscriptReplacementSource();
    if (!source) co_return;
    // Ties the ready and interrupted events of one round together in the log; each new round gets
    // another ID.
    const std::string observation = support::Uuid::random().text();
    bool interrupted = false;
    domain::PaseoTranscriptReplacementSource::SubscribedHandler onSubscribed = [logger, observation](std::int64_t count) {
      if (logger) {
        logger("historyReplacementObservationReady", {{"observation", observation}, {"scopes", std::to_string(count)}});
      }
    };
    domain::PaseoTranscriptReplacementSource::ReplacementHandler onReplacement =
        [weak, journal](std::string agentID, std::string epoch, std::vector<domain::ChatMessage> messages) {
          return projectFor(weak, journal, std::move(agentID), std::move(epoch), std::move(messages));
        };
    support::AsyncStream<std::vector<std::string>> scopeStream = std::move(*scopes);
    try {
      co_await source->observeHistoryReplacements(std::move(scopeStream), std::move(onSubscribed),
                                                  std::move(onReplacement));
    } catch (const std::exception& e) {
      if (support::isCancellation(e)) co_return;
      interrupted = true;
    }
    // The provider may return normally on cancellation instead of throwing, so the state is
    // checked again before an interruption is logged or the pause begins.
    const bool cancelledNow = support::isCancelled(co_await support::cancellationState);
    if (cancelledNow) co_return;
    if (interrupted && logger) logger("historyReplacementObservationInterrupted", {{"observation", observation}});
    try {
      // The pause follows a normal return as well as a failure; without it a provider that returns
      // at once would make this loop spin.
      co_await clock->sleep(historyResubscribeDelay);
    } catch (const std::exception& e) {
      if (support::isCancellation(e)) co_return;
      throw;
    }
  }
}

// Reads the registered epoch, applies the replacement without holding the mutex, then moves the
// epoch on. With e1 registered, a notice for e2 is applied as e1 retired by e2, and e2 becomes the
// registered epoch. If applying throws, e1 stays registered and a repeated notice can be tried
// again.
support::Task<void> BridgeTunnel::projectHistoryReplacement(std::string agentID, std::string epoch,
                                                            std::vector<domain::ChatMessage> messages,
                                                            std::shared_ptr<MessageDeliveryJournal> journal) {
  std::optional<std::string> current;
  {
    std::lock_guard lock(mutex_);
    // A notice for a stopped tunnel or an unregistered agent is ignored, since there is no known
    // epoch to retire.
    if (stopped_) co_return;
    auto it = historyEpochs_.find(agentID);
    if (it == historyEpochs_.end()) co_return;
    current = it->second;
  }
  if (epoch != *current) {
    co_await applyHistoryReplacement(agentID, *current, epoch, std::move(messages), journal);
  }
  std::lock_guard lock(mutex_);
  auto it = historyEpochs_.find(agentID);
  // The mutex was free during the wait, so the epoch is replaced only if it is still the one read
  // above. If recovery moved it from e1 to e3 meanwhile, e3 stays.
  if (!stopped_ && it != historyEpochs_.end() && it->second == *current) it->second = epoch;
}

// Builds the replacement fully, checks it, journals it and only then changes the store. A refusal
// or cancellation before the last step therefore leaves the store's timeline as it was.
support::Task<void> BridgeTunnel::applyHistoryReplacement(std::string agentID, std::string retired, std::string epoch,
                                                          std::vector<domain::ChatMessage> messages,
                                                          std::shared_ptr<MessageDeliveryJournal> journal) {
  // 1. Turn extents: the largest position of each turn's messages.
  std::map<std::string, std::int64_t> extents;
  for (const auto& message : messages) {
    if (!message.turnID || !message.position) continue;
    // The first positioned message of a turn sets the extent and later ones can only raise it:
    // positions 4, 9 and 7 give 9, so the order of the messages does not matter.
    auto [it, inserted] = extents.emplace(*message.turnID, message.position->value);
    if (!inserted) it->second = std::max(it->second, message.position->value);
  }
  // 2.-3. The agent's finished turns, re-versioned into the new epoch.
  const domain::TolmSnapshot snapshot = co_await store_->snapshot();
  std::vector<domain::ChatTurn> turns;
  for (const auto& turn : snapshot.turns) {
    if (turn.agentID != agentID) continue;
    // Only turns with a final status are carried over; one still in progress has no settled extent
    // or final reply yet.
    if (turn.status != domain::TurnStatus::completed && turn.status != domain::TurnStatus::failed &&
        turn.status != domain::TurnStatus::cancelled) {
      continue;
    }
    auto extent = extents.find(turn.id);
    // A finished turn with no positioned message in the new history has no coordinate there and is
    // left out.
    if (extent == extents.end()) continue;
    domain::ChatTurn copy = turn;
    copy.version = domain::TranscriptCoordinate{epoch, extent->second};
    // Looked up in the new messages, because the turn's earlier reply ID may not exist among them.
    // This must come before the messages are moved into the replacement below.
    copy.finalReplyMessageID = finalReplyOf(messages, turn.id);
    turns.push_back(std::move(copy));
  }
  // 4.-5. The replacement must belong to the agent.
  co_await support::checkCancellation();
  domain::TranscriptHistoryReplacement replacement;
  replacement.agentID = agentID;
  replacement.retiredEpoch = retired;
  replacement.epoch = epoch;
  replacement.messages = std::move(messages);
  replacement.turns = std::move(turns);
  if (!replacement.belongs(agentID)) {
    support::raise(domain::TranscriptSyncError::identityConflict, "the replacement does not belong to the agent");
  }
  // 6.-7. Journal it; a conflict refuses it, any other failure is only logged.
  const std::optional<std::string> daemon = daemonKey();
  // Without a journal or a key the replacement is still applied, but a later replay will not know
  // of it.
  if (journal && daemon) {
    std::exception_ptr failure;
    try {
      // Raised inside the try so that a bad identity takes the same path as a conflict reported by
      // the journal. An epoch cannot retire itself: e1 replaced by e1 is refused here.
      if (daemon->empty() || agentID.empty() || retired.empty() || epoch.empty() || retired == epoch) {
        support::raise(domain::TranscriptSyncError::identityConflict, "invalid replacement identity");
      }
      co_await journal->recordHistoryReplacement(*daemon, agentID, retired, epoch);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Cancellation must leave before the other cases, or it would be logged as a write failure
      // and the replacement applied anyway.
      if (support::isCancellation(failure)) std::rethrow_exception(failure);
      if (isIdentityConflict(failure)) {
        support::raise(domain::TranscriptSyncError::identityConflict, "the journal holds another replacement");
      }
      logEvent("historyReplacementJournalWriteFailed", {});
    }
  }
  // 8. Apply it.
  co_await store_->applyHistoryReplacement(std::move(replacement), agentID);
}

// Fetches the provider's current history tail, has the journal remember it, and applies the tail
// for each returned epoch that has no recorded replacement. It returns quietly when the source,
// key, journal or tail is missing or the tunnel is stopped.
support::Task<void> BridgeTunnel::recoverDodivHistory(
    std::string agentID, std::shared_ptr<MessageDeliveryJournal> journal,
    std::function<support::Task<std::set<support::Uuid>>(support::Uuid)> replacedThreads) {
  domain::PaseoDodivHistorySource* source = connection_->paseoDodivHistorySource();
  const std::optional<std::string> daemon = daemonKey();
  if (!source || !daemon || !journal || isStopped()) co_return;
  const std::optional<domain::PaseoDodivHistoryTail> tail = co_await source->dodivHistoryTail(agentID);
  if (!tail) co_return;
  const std::set<support::Uuid> replaced = co_await replacedThreads(tail->nativeID);
  co_await support::checkCancellation();
  // The tail and the replaced threads were both awaited, and the tunnel may have been stopped
  // meanwhile; nothing should reach the journal after that.
  if (isStopped()) co_return;
  // A tail whose own thread is among the replaced ones is outdated itself, so it must not become
  // the target of a replacement.
  if (daemon->empty() || agentID.empty() || tail->epoch.empty() || replaced.count(tail->nativeID) != 0) {
    support::raise(domain::TranscriptSyncError::identityConflict, "invalid history tail");
  }
  const std::vector<std::string> epochs =
      co_await journal->rememberHistoryTail(*daemon, agentID, tail->epoch, tail->nativeID, replaced);
  const std::map<std::string, std::string> recorded = co_await journal->historyReplacements(*daemon, agentID);
  for (const std::string& retired : epochs) {
    // An epoch with a recorded replacement was dealt with earlier. For returned epochs e1 and e2
    // with only e1 recorded, e2 alone is retired in favour of the tail's epoch.
    if (recorded.count(retired) != 0) continue;
    if (isStopped()) co_return;
    // The messages are passed as a copy, because the next pass of the loop needs the same tail
    // again.
    co_await applyHistoryReplacement(agentID, retired, tail->epoch, tail->messages, journal);
    {
      std::lock_guard lock(mutex_);
      auto it = historyEpochs_.find(agentID);
      // Moves the registered epoch only if it is the one just retired; an agent that is
      // unregistered or already further on is left alone. The scope ends the lock before the log
      // call and the next wait.
      if (it != historyEpochs_.end() && it->second == retired) it->second = tail->epoch;
    }
    logEvent("historyReplacementRecoveredFromProvider", {});
  }
}

}  // namespace varn::connector
