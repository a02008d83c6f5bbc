// The Paseo bridge's command sink and session answers: messages with images
// and fork contexts, permission answers (plan decisions confirmed against the
// daemon), interrupts guarded by the live turn, question answers, and the
// approval modes with their config-apply exchange.

#include <boost/asio/this_coro.hpp>

#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/bridge/paseo_link.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_match.h"
#include "domain/input_attachment.h"
#include "store/tolm_store.h"
#include "support/base64.h"
#include "support/json_library.h"
#include "support/task_group.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace varn::paseo {

using domain::CommandReceipt;
using domain::ReceiptState;
using support::Task;
namespace se = domain::sync_event;

namespace {

// Turns a domain command into a wire request and reports its fate as a receipt or an outcome.
// Messages and config changes wait for a reply to their request, while the other paths only write
// a raw frame, so their receipt stays pending unless a plan decision is confirmed later.
// Permissions and live turns are looked up in the shared sync state before an answer or a guarded
// interrupt goes out. Paths that must stay on one link read the connection epoch before their
// first suspension and hand it to prepareRawSend.
constexpr std::string_view kForkContextMessagePrefix = "creation:";
constexpr std::size_t kMaxForkContextBytes = 65536;
// Applied twice in planDecisionConfirmed, first to the wait for the resolving event and then to
// the timeline request, so a plan answer can take about 8 seconds (4 + 4) before its receipt is
// returned.
constexpr auto kPlanDecisionWait = std::chrono::seconds(4);
constexpr std::int64_t kPlanTimelineLimit = 50;

// resolvedAt stays unset only for pending. Every other state, stale and rejected included, counts
// as settled at the same instant as submittedAt.
CommandReceipt receipt(std::string commandID, ReceiptState state, support::Date now) {
  CommandReceipt out;
  out.commandID = std::move(commandID);
  out.state = state;
  out.submittedAt = now;
  if (state != ReceiptState::pending) out.resolvedAt = now;
  return out;
}

}  // namespace

// --- building a message request ----------------------------------------------------------------

namespace PaseoAgentMessage {

// Accepts only payloads that carry their bytes inline. Any other kind raises incomplete, so a
// message never goes out with some of its images silently left behind.
std::vector<std::map<std::string, std::string>> inlineImages(const std::vector<domain::PreparedImagePayload>& payloads) {
  std::vector<std::map<std::string, std::string>> images;
  for (const domain::PreparedImagePayload& payload : payloads) {
    const auto* image = std::get_if<domain::PreparedImageInline>(&payload);
    if (!image) support::raise(domain::AttachmentPreparationError::incomplete);
    images.push_back({{"data", support::base64Encode(image->data)}, {"mimeType", image->mimeType}});
  }
  return images;
}

// Returns the encoded text next to the request because send measures the text against the size
// limit but hands the request itself to the exchange. The attachments are split on the way: the
// fork context gets its own field, and all the rest must pass inlineImages.
std::pair<std::string, PaseoOutboundSession> encoded(const domain::DomainCommand& command, const std::string& requestId) {
  const auto* send = std::get_if<domain::SendMessageCommand>(&command);
  if (!send) support::raise(domain::AttachmentPreparationError::unsupported);
  std::optional<std::string> forkContext;
  std::vector<domain::PreparedImagePayload> images;
  for (const domain::PreparedImagePayload& payload : send->attachments) {
    if (const auto* fork = std::get_if<domain::PreparedImagePaseoForkContext>(&payload)) {
      const std::string text = support::toString(fork->text);
      // A message carries at most one fork context, and only under a message ID that starts with
      // the prefix, such as "creation:42". The text must be valid UTF-8 of 1 to 65536 bytes. The
      // limit counts bytes, not characters: 30000 characters of three bytes each make 90000 bytes
      // and are refused.
      if (forkContext || !send->messageID.starts_with(kForkContextMessagePrefix) || text.empty() ||
          text.size() > kMaxForkContextBytes || !support::isValidUtf8(text)) {
        support::raise(domain::AttachmentPreparationError::incomplete);
      }
      forkContext = text;
      continue;
    }
    images.push_back(payload);
  }
  PaseoOutboundSession request(
      outbound::SendMessage{requestId, send->agentID, send->text, send->messageID, inlineImages(images), forkContext});
  return {PaseoWireCodec::encode(client_message::Session{request}), request};
}

}  // namespace PaseoAgentMessage

// --- the command sink --------------------------------------------------------------------------

Task<CommandReceipt> PaseoBridge::send(domain::DomainCommand command) {
  if (isReplay()) support::raise(PaseoBridgeError::replayReadOnly);
  const std::string commandID = domain::commandID(command);
  if (const auto* interrupt = std::get_if<domain::InterruptCommand>(&command)) {
    // This interrupt is best effort: it passes no epoch and ignores a missing frame, so the
    // receipt is pending even when nothing was written. sendInterrupt is the path that checks the
    // turn and raises when it cannot send.
    if (auto frame = prepareRawSend(client_message::Session{outbound::CancelAgent{interrupt->agentID}}, std::nullopt)) {
      frame->link->send(std::move(frame->text));
    }
    co_return receipt(commandID, ReceiptState::pending, clock_->now());
  }
  if (std::holds_alternative<domain::SendMessageCommand>(command)) {
    const std::string requestId = "send-" + support::Uuid::random().text();
    auto [text, request] = PaseoAgentMessage::encoded(command, requestId);
    // The limit covers the whole encoded request, in which base64 makes image data a third larger:
    // 3 MB of images already take 4 MB here. Checking before the exchange gives an oversized
    // message its own error.
    if (static_cast<std::int64_t>(text.size()) > maxEncodedRequestBytes_) {
      support::raise(domain::AttachmentPreparationError::tooLarge);
    }
    const PaseoInboundSession reply = co_await this->request(request, true, nonCreateSessionTimeout);
    // Only the daemon's own answer can accept a message: any other reply is
    // no proof that it was taken.
    const auto* answer = reply.as<inbound::SendMessageResponse>();
    co_return receipt(commandID, answer && answer->accepted ? ReceiptState::accepted : ReceiptState::rejected,
                      clock_->now());
  }
  // std::get throws for a command kind that no branch above has taken, so a new kind needs its own
  // branch before this point.
  const auto& respond = std::get<domain::RespondToPermissionCommand>(command);
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  const std::optional<domain::PermissionRequest> permission = co_await state->permission(respond.requestID);
  // A permission the sync state does not know yields a stale receipt, whereas a known one without
  // a matching action raises.
  if (!permission) co_return receipt(commandID, ReceiptState::stale, clock_->now());
  if (permission->actions.empty()) support::raise(PaseoBridgeError::unsupportedPayload, "question_answers_unavailable");
  const auto action = std::find_if(permission->actions.begin(), permission->actions.end(),
                                   [&](const domain::PermissionAction& a) { return a.id == respond.actionID; });
  if (action == permission->actions.end()) support::raise(PaseoBridgeError::unsupportedPayload, "permission_action_unavailable");
  const std::string behavior = action->style == domain::PermissionActionStyle::deny ? "deny" : "allow";
  std::optional<std::string> selected;
  // The ID is passed on only when it says more than the behavior does. An approve action
  // "implement" gives behavior "allow" with "implement" selected; the plain ID "allow" gives
  // "allow" and no selection.
  if (action->id != "allow" && action->id != "deny") selected = action->id;
  auto frame = prepareRawSend(
      client_message::Session{outbound::RespondPermission{permission->agentID, respond.requestID, behavior, selected}},
      std::nullopt);
  if (!frame) support::raise(PaseoBridgeError::notConnected);
  // Stays empty unless a plan is answered by one of the two style and ID pairs below. An empty
  // decision skips the confirmation and returns pending right after the write.
  std::optional<bool> decision;
  if (permission->kind == domain::PermissionKind::plan) {
    if (action->style == domain::PermissionActionStyle::approve && action->id == "implement") decision = true;
    if (action->style == domain::PermissionActionStyle::deny && action->id == "dismiss") decision = false;
  }
  std::optional<support::AsyncStream<domain::SyncEvent>> subscription;
  // Subscribe before writing: the permission may be resolved while the write is still awaited, and
  // a later subscription could miss that event and run into the timeout.
  if (decision) subscription = events();
  co_await writeAndWait(std::move(*frame));
  if (!decision) co_return receipt(commandID, ReceiptState::pending, clock_->now());
  const bool confirmed =
      co_await planDecisionConfirmed(permission->agentID, respond.requestID, *decision, std::move(*subscription));
  if (!confirmed) co_return receipt(commandID, ReceiptState::pending, clock_->now());
  // Here rejected means that the plan was confirmed as turned down, not that sending the answer
  // failed.
  co_return receipt(commandID, *decision ? ReceiptState::accepted : ReceiptState::rejected, clock_->now());
}

Task<CommandReceipt> PaseoBridge::sendInterrupt(std::string agentID, std::string expectedTurnID) {
  if (isReplay()) support::raise(PaseoBridgeError::replayReadOnly);
  std::int64_t epoch = 0;
  {
    // Read before the lookup below suspends, so that the frame is tied to the link that was
    // current when the turn was checked and not to one opened in the meantime.
    std::lock_guard lock(mutex_);
    epoch = connectionEpoch_;
  }
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  const std::optional<PaseoSyncState::LiveTurn> live = co_await state->liveTurn(agentID);
  // The cancel request names only the agent. Without this comparison, an interrupt meant for a
  // finished turn would stop whichever turn has taken its place.
  if (!live || live->identity != expectedTurnID) support::raise(store::TolmError::controlUnavailable);
  co_await support::checkCancellation();
  auto frame = prepareRawSend(client_message::Session{outbound::CancelAgent{agentID}}, epoch);
  if (!frame) support::raise(store::TolmError::controlUnavailable);
  co_await writeAndWait(std::move(*frame));
  co_return receipt(domain::commandID(domain::InterruptCommand{agentID}), ReceiptState::pending, clock_->now());
}

// Confirms in two steps: wait until the permission is resolved, then read the timeline to learn
// which way, because the event is matched by ID alone. A false result means unconfirmed, not
// refused, and send turns it into a pending receipt.
Task<bool> PaseoBridge::planDecisionConfirmed(std::string agentID, std::string requestID, bool approved,
                                              support::AsyncStream<domain::SyncEvent> events) {
  auto subscription = std::make_shared<support::AsyncStream<domain::SyncEvent>>(std::move(events));
  bool resolved = false;
  {
    support::TaskGroup<bool> race(executor_);
    race.spawn([subscription, requestID]() -> Task<bool> {
      for (;;) {
        std::optional<domain::SyncEvent> event = co_await subscription->next();
        // A stream that ends counts as unresolved at once, without using up the rest of the wait.
        // Events for other requests are skipped.
        if (!event) co_return false;
        if (const auto* done = event->as<se::PermissionResolved>(); done && done->id == requestID) co_return true;
      }
    });
    race.spawn([clock = clock_]() -> Task<bool> {
      try {
        co_await clock->sleep(kPlanDecisionWait);
      } catch (const std::exception& error) {
        if (support::isCancellation(error)) throw;
        // A clock that cannot wait ends the wait unconfirmed.
      }
      co_return false;
    });
    std::exception_ptr failure;
    // The failure is held back until the other task has been cancelled, so that cancelAll runs on
    // the error path too.
    try {
      const std::optional<bool> first = co_await race.next();
      resolved = first.value_or(false);
    } catch (...) {
      failure = std::current_exception();
    }
    // The loser is cancelled; it owns what it uses, so it may end after us.
    race.cancelAll();
    if (failure) std::rethrow_exception(failure);
  }
  // The event can win the race just as the caller is cancelled. In that case the timeline request
  // is not started.
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (!resolved || cancelled) co_return false;
  std::optional<PaseoInboundSession> page;
  try {
    const PaseoOutboundSession tail(
        outbound::FetchTimeline{support::Uuid::random().text(), agentID, "tail", std::nullopt, kPlanTimelineLimit});
    page = co_await request(tail, true, kPlanDecisionWait);
  } catch (const std::exception&) {
    co_return false;  // failed or cancelled: unconfirmed, like a cancelled wait above
  }
  const auto* timeline = page->as<inbound::TimelineResponse>();
  if (!timeline || timeline->agentId != agentID) co_return false;
  // Searches from the end of the page, so the last plan_approval entry for this request decides.
  // If approved is false but the entry says true, the result is false and the receipt stays
  // pending. No matching entry among those returned also counts as unconfirmed.
  for (auto entry = timeline->entries.rbegin(); entry != timeline->entries.rend(); ++entry) {
    if (entry->callID == requestID && entry->toolName == "plan_approval") {
      co_return entry->planApproved == approved;
    }
  }
  co_return false;
}

// --- questions and approval modes -----------------------------------------------------------------

Task<ReceiptState> PaseoBridge::respondToQuestion(domain::PermissionRequest request, Selections selections) {
  std::int64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    epoch = connectionEpoch_;
  }
  // Replay gives stale here, while send and sendInterrupt raise for it.
  if (isReplay() || request.kind != domain::PermissionKind::question) co_return ReceiptState::stale;
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  const std::optional<domain::PermissionRequest> known = co_await state->permission(request.id);
  // The whole request is compared, not just its ID. If its content has changed since the caller
  // received it, the selections may no longer fit the questions.
  if (!known || !(*known == request) || !request.questions) co_return ReceiptState::stale;
  domain::TextMap<std::vector<std::string>> chosen(selections.begin(), selections.end());
  const auto answers = domain::PermissionQuestion::providerAnswers(*request.questions, chosen, request.questionSkip);
  if (!answers) co_return ReceiptState::stale;
  // The last check before the frame is built: a cancellation noticed here leaves the question
  // unanswered.
  co_await support::checkCancellation();
  std::map<std::string, std::string> answerMap(answers->begin(), answers->end());
  auto frame = prepareRawSend(client_message::Session{outbound::RespondQuestion{request.agentID, request.id, answerMap}},
                              epoch);
  if (!frame) co_return ReceiptState::stale;
  co_await writeAndWait(std::move(*frame));
  co_return ReceiptState::pending;
}

// An unknown agent gives an empty list, just like a known agent without modes.
Task<std::vector<domain::ApprovalMode>> PaseoBridge::approvalModes(std::string agentID) {
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  const std::optional<PaseoAgentEntry> entry = co_await state->latestAgent(agentID);
  std::vector<domain::ApprovalMode> modes;
  if (!entry) co_return modes;
  for (const PaseoModeDefinition& definition : entry->modes) {
    domain::ApprovalMode mode;
    mode.id = definition.id;
    mode.label = definition.label;
    mode.detail = definition.description;
    // A missing color tier and one that the enum does not know both become other, so an unfamiliar
    // tier does not drop the mode from the list.
    mode.colorTier = definition.colorTier
                         ? support::enumFromRaw<domain::ApprovalColorTier>(*definition.colorTier)
                               .value_or(domain::ApprovalColorTier::other)
                         : domain::ApprovalColorTier::other;
    mode.isUnattended = definition.isUnattended;
    modes.push_back(std::move(mode));
  }
  co_return modes;
}

// An empty result covers two cases the caller cannot tell apart: an unknown agent, and a known one
// without a runtime mode.
Task<std::optional<std::string>> PaseoBridge::currentApprovalModeID(std::string agentID) {
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  const std::optional<PaseoAgentEntry> entry = co_await state->latestAgent(agentID);
  co_return entry ? entry->runtimeModeID : std::nullopt;
}

Task<std::optional<std::string>> PaseoBridge::defaultApprovalModeID(std::string agentID) {
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  const std::optional<PaseoAgentEntry> entry = co_await state->latestAgent(agentID);
  co_return entry ? entry->defaultModeID : std::nullopt;
}

Task<domain::ApprovalApplyOutcome> PaseoBridge::applyApprovalMode(std::string agentID, std::string modeID) {
  outbound::ConfigApply change{"config-" + support::Uuid::random().text(), agentID, outbound::ConfigApplyMode{modeID}};
  co_return co_await configApply(agentID, std::move(change));
}

// A refusal by the daemon comes back as a value holding its error, while replay, a reply of
// another type or a reply for another agent raises. Callers have to handle both ways.
Task<domain::ApprovalApplyOutcome> PaseoBridge::configApply(std::string agentID, outbound::ConfigApply change) {
  if (isReplay()) support::raise(PaseoBridgeError::replayReadOnly);
  const PaseoOutboundSession outbound(std::move(change));
  const PaseoInboundSession reply = co_await request(outbound, true, nonCreateSessionTimeout);
  const auto* answer = reply.as<inbound::ConfigApplyResponse>();
  if (!answer) support::raise(PaseoBridgeError::rpcFailure, "unexpected config.apply response");
  if (answer->agentId != agentID) support::raise(PaseoBridgeError::rpcFailure, "config.apply agent mismatch");
  if (answer->accepted) {
    if (answer->notice) co_return domain::ApprovalApplyAcceptedNotice{*answer->notice};
    co_return domain::ApprovalApplyAccepted{};
  }
  co_return domain::ApprovalApplyRejected{answer->error};
}

}  // namespace varn::paseo
