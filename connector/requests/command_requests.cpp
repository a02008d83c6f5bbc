#include "connector/requests/command_requests.h"

#include <exception>
#include <memory>
#include <utility>
#include <variant>

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/host_bridging.h"
#include "connector/engine/bridge_registry.h"
#include "connector/ingress/response_send.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "connector/scheduling/journaled_execution.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "connector/requests/requests_internal.h"
#include "crypto/key_agreement.h"
#include "support/enum_names.h"
#include "support/visit.h"

namespace varn::connector {

namespace {

using domain::ReceiptState;
using requests_detail::errorDescription;
using observability::LogLevel;
using observability::public_;

std::string serviceName(const domain::DomainCommand& command) {
  return std::visit(support::Overloaded{
                        [](const domain::SendMessageCommand&) { return std::string("sendMessage"); },
                        [](const domain::RespondToPermissionCommand&) { return std::string("respondToPermission"); },
                        [](const domain::InterruptCommand&) { return std::string("interrupt"); }},
                    command);
}

const std::string& firstIdentifier(const domain::DomainCommand& command) {
  return std::visit(support::Overloaded{
                        [](const domain::SendMessageCommand& c) -> const std::string& { return c.agentID; },
                        [](const domain::RespondToPermissionCommand& c) -> const std::string& { return c.requestID; },
                        [](const domain::InterruptCommand& c) -> const std::string& { return c.agentID; }},
                    command);
}

// The receipt answered for a command whose run failed. A message that failed
// never reached the agent: "expired", as the store records it, so the device
// does not wait for it for ever.
support::Bytes failedRunReceipt(bool message, const std::string& commandID, Ecosystem eco, support::Date now) {
  const ReceiptState state = message ? ReceiptState::expired : ReceiptState::rejected;
  return DataPlaneCodec::encodeReceipt(commandID, state, now, std::nullopt, eco);
}

// Outcome and level of the completion record for a host receipt.
std::pair<std::optional<std::string>, std::optional<LogLevel>> receiptOutcome(ReceiptState state) {
  switch (state) {
    case ReceiptState::pending: return {std::nullopt, std::nullopt};
    case ReceiptState::accepted: return {std::string("ok"), LogLevel::info};
    case ReceiptState::rejected:
    case ReceiptState::stale:
    case ReceiptState::expired: return {std::string("rejected"), LogLevel::warning};
  }
  return {std::nullopt, std::nullopt};
}

// The journal's view of one command: the key the device's command owns, and
// whether a rejected run may run again (not for a key that is the box itself:
// only a replay can bring that box again).
struct CommandClaim {
  std::shared_ptr<MessageDeliveryJournal> journal;
  std::string key;
  bool retryable = true;
};

std::string hiddenKey(std::string_view prefix, std::string_view material) {
  return std::string(prefix) + support::hexEncode(crypto::sha256(support::asBytes(material)));
}

// An id inside key material, with its length before it, so that no two
// lists of ids make the same material.
void appendCounted(std::string& material, std::string_view id) {
  material += std::to_string(id.size());
  material += ':';
  material += id;
}

}  // namespace

std::string CommandRequests::messageKey(std::string_view deviceID, std::string_view messageID) {
  std::string material(deviceID);
  material += ':';
  material += messageID;
  return hiddenKey("message:relay-", material);
}

std::optional<std::string> CommandRequests::journalKey(std::string_view deviceID,
                                                       const domain::DomainCommand& command,
                                                       support::ByteView boxNonce) {
  std::string material(deviceID);
  material += ':';
  return std::visit(
      support::Overloaded{
          [&](const domain::SendMessageCommand& message) -> std::optional<std::string> {
            if (message.messageID.empty()) return std::nullopt;
            return messageKey(deviceID, message.messageID);
          },
          [&](const domain::RespondToPermissionCommand& answer) -> std::optional<std::string> {
            appendCounted(material, answer.requestID);
            material += ':';
            material += answer.actionID;
            return hiddenKey("permission:relay-", material);
          },
          [&](const domain::InterruptCommand& interrupt) -> std::optional<std::string> {
            if (boxNonce.empty()) return std::nullopt;
            appendCounted(material, interrupt.agentID);
            material += ':';
            material += support::hexEncode(boxNonce);
            return hiddenKey("interrupt:relay-", material);
          }},
      command);
}

support::Bytes CommandRequests::failureReceipt(const domain::DomainCommand& command, Ecosystem eco,
                                               support::Date now) {
  return failedRunReceipt(std::holds_alternative<domain::SendMessageCommand>(command), domain::commandID(command),
                          eco, now);
}

support::Task<void> CommandRequests::handleCommandRequest(RequestContext context,
                                                          DataPlaneCodec::request::Command request) const {
  const IngressBinding& binding = context.binding;
  const Ecosystem eco = request.eco;
  const domain::DomainCommand& command = request.command;
  const std::optional<std::string>& openCodeAgent = request.openCodeAgent;
  const support::Uuid connID = context.connID;
  const support::Date started = context.started;
  EngineCore& core = core_;
  const std::string service = serviceName(command);
  std::string commandIDText = domain::commandID(command);
  const std::string ecoName(support::rawValue(eco));

  const std::shared_ptr<HostBridging> bridge = core.bridges().bridge(eco);
  if (!bridge) {
    core.withState([](EngineBox& box) { ++box.stats.badFrames; });
    core.log(LogLevel::warning, "relay.data", "no bridge for ecosystem " + ecoName, "badFrame", {}, connID.text());
    completeService(core, ServiceCompletion{service, "noSource", started, std::nullopt, ecoName,
                                            std::move(commandIDText), connID, LogLevel::warning});
    co_return;
  }

  // A command owns a journal key per device (`journalKey`).
  std::optional<CommandClaim> claim;
  const auto* message = std::get_if<domain::SendMessageCommand>(&command);
  std::shared_ptr<MessageDeliveryJournal> journal = core.messageDeliveryJournal();
  if (journal) {
    const std::optional<std::string> deviceID = core.withState([&](EngineBox& box) -> std::optional<std::string> {
      const Session* session = box.session(connID);
      if (!session) return std::nullopt;
      return session->deviceID;
    });
    std::optional<std::string> key = deviceID ? journalKey(*deviceID, command, context.boxNonce) : std::nullopt;
    if (key) {
      const bool retryable = !std::holds_alternative<domain::InterruptCommand>(command);
      claim = CommandClaim{journal, std::move(*key), retryable};
    }
  }

  if (eco == Ecosystem::opencode && openCodeAgent && message) {
    bridge->setOutgoingAgent(openCodeAgent, message->agentID);
  }

  // The command's run: its receipt (or the failure receipt) to store and answer.
  // It runs once and hands the command itself to the bridge (a message's
  // texts are not copied); what a failed run reports is taken beforehand.
  const bool isMessage = message != nullptr;
  const std::string agentIDPrefix = firstIdentifier(command).substr(0, 12);
  // The command id's text is the record's correlation: moved in, and read
  // there by the failure paths (the record takes it only at the end).
  ServiceDelivery completion{service, std::nullopt, std::nullopt, started, std::nullopt, eco, std::move(commandIDText),
                             connID, nullptr, std::nullopt};
  const std::string& commandID = *completion.corr;
  support::Bytes reply;
  bool cancelled = false;
  std::exception_ptr encodeFailure;
  // The bridge's answer (or its failure) to the command, asked once, in the
  // journal's run or else in this frame itself (no coroutine more for it);
  // then what the run makes of it.
  support::Date bridgeStart;
  std::optional<domain::CommandReceipt> receipt;
  std::exception_ptr bridgeFailure;
  const auto finishRun = [&]() -> std::optional<JournaledReceipt> {
    if (support::isCancellation(bridgeFailure)) {
      cancelled = true;
      return std::nullopt;
    }
    completion.sourceMs = requests_detail::wholeMilliseconds(bridgeStart, core.now());
    bool rejected = false;
    if (receipt) {
      core.withState([](EngineBox& box) { ++box.stats.commandsHandled; });
      std::tie(completion.outcome, completion.level) = receiptOutcome(receipt->state);
      rejected = receipt->state == ReceiptState::rejected;
      try {
        reply = DataPlaneCodec::encodeReceipt(receipt->commandID, receipt->state, receipt->submittedAt,
                                              receipt->resolvedAt, eco);
      } catch (...) {
        encodeFailure = std::current_exception();
      }
    } else {
      core.log(LogLevel::error, "relay.data", "bridge handle failed: " + errorDescription(bridgeFailure),
               "bridgeError",
               {{"eco", public_(ecoName)},
                {"kind", public_(service)},
                {"agentIDPrefix", public_(agentIDPrefix)}},
               connID.text());
      completion.outcome = std::string("bridgeError");
      completion.level = LogLevel::error;
      rejected = true;
      try {
        reply = failedRunReceipt(isMessage, commandID, eco, core.now());
      } catch (...) {
        encodeFailure = std::current_exception();
      }
    }
    if (encodeFailure) return std::nullopt;
    // Only the journal stores the receipt: without one it is not copied.
    JournaledReceipt journaled{{}, rejected && (!claim || claim->retryable)};
    if (claim) journaled.receipt = reply;
    return journaled;
  };

  if (claim) {
    std::optional<JournaledOutcome> outcome;
    std::exception_ptr journalError;
    try {
      support::Bytes content = DataPlaneCodec::encodeCommand(command, eco);
      const std::optional<std::string> noFence;
      // The journal's run; a std::function of one reference fits in the
      // function itself.
      const auto run = [&]() -> support::Task<std::optional<JournaledReceipt>> {
        bridgeStart = core.now();
        try {
          receipt = co_await bridge->handle(std::move(request.command));
        } catch (...) {
          bridgeFailure = std::current_exception();
        }
        co_return finishRun();
      };
      outcome = co_await runOnceUnderJournal(*claim->journal, claim->key, std::move(content), noFence,
                                             [&run] { return run(); });
    } catch (...) {
      journalError = std::current_exception();
    }
    if (journalError) {
      if (support::isCancellation(journalError)) co_return;
      // Without the journal the command could reach the agent twice: refuse
      // it; the device may send it again.
      core.log(LogLevel::error, "relay.data", "command journal failed: " + errorDescription(journalError),
               "commandJournalFailed", {{"eco", public_(ecoName)}, {"kind", public_(service)}}, connID.text());
      ServiceDelivery refused{service, std::string("rejected"), LogLevel::warning, started, std::nullopt, eco,
                              commandID, connID, nullptr, std::nullopt};
      co_await answerWithout(binding, std::move(refused), ReceiptState::rejected);
      co_return;
    }
    if (const auto* replay = std::get_if<journaled::Completed>(&*outcome)) {
      core.log(LogLevel::info, "relay.data", "command answered from the delivery journal", "commandReplayed",
               {{"eco", public_(ecoName)}, {"kind", public_(service)}}, connID.text());
      sendResponse(core, binding, connID, replay->receipt);
      co_return;
    }
    if (std::holds_alternative<journaled::InFlight>(*outcome)) {
      core.log(LogLevel::info, "relay.data", "command already in flight", "commandInFlight",
               {{"eco", public_(ecoName)}, {"kind", public_(service)}}, connID.text());
      ServiceDelivery inFlight{service, std::nullopt, std::nullopt, started, std::nullopt, eco, commandID, connID,
                               nullptr, std::nullopt};
      co_await answerWithout(binding, std::move(inFlight), ReceiptState::pending);
      co_return;
    }
    const std::exception_ptr finishError = std::get<journaled::Ran>(*outcome).finishError;
    if (finishError && !support::isCancellation(finishError)) {
      core.log(LogLevel::error, "relay.data", "command journal failed: " + errorDescription(finishError),
               "commandJournalFailed", {{"eco", public_(ecoName)}, {"kind", public_(service)}}, connID.text());
    }
  } else {
    bridgeStart = core.now();
    try {
      receipt = co_await bridge->handle(std::move(request.command));
    } catch (...) {
      bridgeFailure = std::current_exception();
    }
    (void)finishRun();
  }
  if (cancelled) co_return;

  // Called once, by the delivery: the receipt is handed on, not copied, and
  // the closure of two references fits in the std::function itself.
  const std::function<support::Bytes()> encode = [&encodeFailure, &reply]() -> support::Bytes {
    if (encodeFailure) std::rethrow_exception(encodeFailure);
    return std::move(reply);
  };
  // The receipt goes by the response send, which does not wait: delivered in
  // this frame. A cancelled task stops here, as it would at the await of a
  // delivery task (unless it awaits without that check).
  const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
  const bool cancelledNow = support::isCancelled(co_await support::cancellationState);
  if (checks && cancelledNow) support::throwCancellation();
  deliverServiceNow(core, binding, std::move(completion), encode);
}

support::Task<void> CommandRequests::answerWithout(IngressBinding binding, ServiceDelivery delivery,
                                                   domain::ReceiptState state) const {
  const support::Date now = core_.now();
  std::function<support::Bytes()> encode = [commandID = delivery.corr.value_or(""), state, now, eco = delivery.eco] {
    return DataPlaneCodec::encodeReceipt(commandID, state, now, std::nullopt, eco);
  };
  co_await deliverService(core_, std::move(binding), std::move(delivery), std::move(encode));
}

}  // namespace varn::connector
