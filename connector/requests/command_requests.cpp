#include "connector/requests/command_requests.h"

#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <utility>
#include <variant>

#include "connector/engine/bridge_registry.h"
#include "connector/engine/engine_service.h"
#include "connector/engine/host_bridging.h"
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
using Faces = CommandRequests::Faces;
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

// The completion record's outcome of a run; a receipt still pending has none
// (and no record).
enum class RunOutcome : std::uint8_t { none, ok, rejected, bridgeError };

RunOutcome receiptOutcome(ReceiptState state) {
  switch (state) {
    case ReceiptState::pending: return RunOutcome::none;
    case ReceiptState::accepted: return RunOutcome::ok;
    case ReceiptState::rejected:
    case ReceiptState::stale:
    case ReceiptState::expired: return RunOutcome::rejected;
  }
  return RunOutcome::none;
}

// The record's outcome text and level.
std::pair<std::optional<std::string>, std::optional<LogLevel>> outcomeRecord(RunOutcome outcome) {
  using namespace std::string_literals;
  switch (outcome) {
    case RunOutcome::none: break;
    case RunOutcome::ok: return {"ok"s, LogLevel::info};
    case RunOutcome::rejected: return {"rejected"s, LogLevel::warning};
    case RunOutcome::bridgeError: return {"bridgeError"s, LogLevel::error};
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

namespace {

// What the handler keeps of a command once the command itself has gone to the
// bridge: the receipt's correlation and what a failed run reports.
struct CommandFacts {
  Ecosystem eco;
  std::uint8_t kind;  // the command's alternative (its service's name)
  std::string commandID;
  std::string agentIDPrefix;
};

CommandFacts commandFacts(const DataPlaneCodec::request::Command& request) {
  return CommandFacts{request.eco, static_cast<std::uint8_t>(request.command.index()),
                      domain::commandID(request.command),
                      firstIdentifier(request.command).substr(0, 12)};
}

std::string serviceOf(const CommandFacts& facts) {
  static constexpr std::string_view names[] = {"sendMessage", "respondToPermission", "interrupt"};
  static_assert(std::size(names) == std::variant_size_v<domain::DomainCommand>);
  return std::string(names[facts.kind]);
}

// The run of a command: the bridge's answer (or its failure), and what the
// run makes of it for the reply and its completion record.
struct CommandRun {
  support::Date bridgeStart;
  std::optional<domain::CommandReceipt> receipt;
  std::exception_ptr bridgeFailure;
  bool cancelled = false;
  RunOutcome outcome = RunOutcome::none;
  std::optional<std::int64_t> sourceMs;
  support::Bytes reply;
  std::exception_ptr encodeFailure;
};

// What the run makes of the bridge's answer: the reply (or its encoding's
// failure), the record's outcome, and for the journal the receipt to store
// (none once cancelled or when the encoding failed). `retryable`: whether a
// rejected run may run again under the journal.
std::optional<JournaledReceipt> finishRun(const Faces& engine, const CommandFacts& facts, const support::Uuid& connID,
                                          CommandRun& run, bool journaled, bool retryable) {
  if (support::isCancellation(run.bridgeFailure)) {
    run.cancelled = true;
    return std::nullopt;
  }
  run.sourceMs = requests_detail::wholeMilliseconds(run.bridgeStart, engine.log.now());
  bool rejected = false;
  const bool isMessage = facts.kind == 0;
  if (run.receipt) {
    const domain::CommandReceipt& receipt = *run.receipt;
    engine.replies.countCommandHandled();
    run.outcome = receiptOutcome(receipt.state);
    rejected = receipt.state == ReceiptState::rejected;
    try {
      run.reply = DataPlaneCodec::encodeReceipt(receipt.commandID, receipt.state, receipt.submittedAt,
                                                receipt.resolvedAt, facts.eco);
    } catch (...) {
      run.encodeFailure = std::current_exception();
    }
  } else {
    const std::string ecoName(support::rawValue(facts.eco));
    engine.log.log(LogLevel::error, "relay.data", "bridge handle failed: " + errorDescription(run.bridgeFailure),
                   "bridgeError",
                   {{"eco", public_(ecoName)},
                    {"kind", public_(serviceOf(facts))},
                    {"agentIDPrefix", public_(facts.agentIDPrefix)}},
                   connID.text());
    run.outcome = RunOutcome::bridgeError;
    rejected = true;
    try {
      run.reply = failedRunReceipt(isMessage, facts.commandID, facts.eco, engine.log.now());
    } catch (...) {
      run.encodeFailure = std::current_exception();
    }
  }
  if (run.encodeFailure) return std::nullopt;
  // Only the journal stores the receipt: without one it is not copied.
  JournaledReceipt stored{{}, rejected && (!journaled || retryable)};
  if (journaled) stored.receipt = run.reply;
  return stored;
}

// The run's reply by the response send, which does not wait, with its
// completion record; the receipt is handed on, not copied.
void deliverRun(const Faces& engine, const RequestContext& context, CommandFacts& facts, CommandRun& run) {
  // Called once, by the delivery; the closure of one reference fits in the
  // std::function itself.
  const std::function<support::Bytes()> encode = [&run]() -> support::Bytes {
    if (run.encodeFailure) std::rethrow_exception(run.encodeFailure);
    return std::move(run.reply);
  };
  auto [outcome, level] = outcomeRecord(run.outcome);
  engine.replies.deliverServiceNow(
      context.binding,
      ServiceDelivery{serviceOf(facts), std::move(outcome), level, context.started, run.sourceMs, facts.eco,
                      std::move(facts.commandID), context.connID, nullptr, std::nullopt},
      encode);
}

// The journal's claim on a command, when the engine keeps a delivery
// journal and the command has a key (`journalKey`); held by pointer, so that
// the handler's frame keeps eight bytes of it.
std::unique_ptr<CommandClaim> commandClaim(const Faces& engine, const RequestContext& context,
                                           const domain::DomainCommand& command) {
  std::shared_ptr<MessageDeliveryJournal> journal = engine.journal;
  if (!journal) return nullptr;
  const support::Uuid& connID = context.connID;
  const std::optional<std::string> deviceID = engine.sessions.sessionDevice(connID);
  std::optional<std::string> key = deviceID ? CommandRequests::journalKey(*deviceID, command, context.boxNonce)
                                            : std::nullopt;
  if (!key) return nullptr;
  const bool retryable = !std::holds_alternative<domain::InterruptCommand>(command);
  return std::make_unique<CommandClaim>(CommandClaim{std::move(journal), std::move(*key), retryable});
}

// No bridge serves the command's ecosystem: a bad frame, no reply.
void answerNoBridge(const Faces& engine, const RequestContext& context,
                    const DataPlaneCodec::request::Command& request) {
  const std::string ecoName(support::rawValue(request.eco));
  engine.replies.countBadFrame();
  engine.log.log(LogLevel::warning, "relay.data", "no bridge for ecosystem " + ecoName, "badFrame", {},
                 context.connID.text());
  engine.replies.completeService(ServiceCompletion{serviceName(request.command), "noSource", context.started,
                                                   std::nullopt, ecoName, domain::commandID(request.command),
                                                   context.connID, LogLevel::warning});
}

// A receipt of the handler's own in `state`, without asking the bridge.
support::Task<void> answerWithout(const Faces& engine, IngressBinding binding, ServiceDelivery delivery,
                                  domain::ReceiptState state) {
  const support::Date now = engine.log.now();
  std::function<support::Bytes()> encode = [commandID = delivery.corr.value_or(""), state, now, eco = delivery.eco] {
    return DataPlaneCodec::encodeReceipt(commandID, state, now, std::nullopt, eco);
  };
  co_await engine.replies.deliverService(std::move(binding), std::move(delivery), std::move(encode));
}

// A command the journal claims: it runs once under the journal, whose stored
// reply answers a repeat. True when `run` holds the reply to deliver; false
// when this answered already (or the run was cancelled).
support::Task<bool> runJournaled(const Faces& engine, const RequestContext& context,
                                 DataPlaneCodec::request::Command& request, HostBridging& bridge,
                                 const CommandClaim& claim, const CommandFacts& facts, CommandRun& run) {
  const Ecosystem eco = request.eco;
  const std::string ecoName(support::rawValue(eco));
  const std::string service = serviceOf(facts);
  const support::Uuid& connID = context.connID;
  std::optional<JournaledOutcome> outcome;
  std::exception_ptr journalError;
  try {
    support::Bytes content = DataPlaneCodec::encodeCommand(request.command, eco);
    const std::optional<std::string> noFence;
    // The journal's run; a std::function of one reference fits in the
    // function itself.
    const auto work = [&]() -> support::Task<std::optional<JournaledReceipt>> {
      run.bridgeStart = engine.log.now();
      try {
        run.receipt = co_await bridge.handle(std::move(request.command));
      } catch (...) {
        run.bridgeFailure = std::current_exception();
      }
      co_return finishRun(engine, facts, connID, run, true, claim.retryable);
    };
    outcome = co_await runOnceUnderJournal(*claim.journal, claim.key, std::move(content), noFence,
                                           [&work] { return work(); });
  } catch (...) {
    journalError = std::current_exception();
  }
  if (journalError) {
    if (support::isCancellation(journalError)) co_return false;
    // Without the journal the command could reach the agent twice: refuse
    // it; the device may send it again.
    engine.log.log(LogLevel::error, "relay.data", "command journal failed: " + errorDescription(journalError),
                   "commandJournalFailed", {{"eco", public_(ecoName)}, {"kind", public_(service)}}, connID.text());
    ServiceDelivery refused{service, std::string("rejected"), LogLevel::warning, context.started, std::nullopt, eco,
                            facts.commandID, connID, nullptr, std::nullopt};
    co_await answerWithout(engine, context.binding, std::move(refused), ReceiptState::rejected);
    co_return false;
  }
  if (const auto* replay = std::get_if<journaled::Completed>(&*outcome)) {
    engine.log.log(LogLevel::info, "relay.data", "command answered from the delivery journal", "commandReplayed",
                   {{"eco", public_(ecoName)}, {"kind", public_(service)}}, connID.text());
    engine.replies.sendResponse(context.binding, connID, replay->receipt);
    co_return false;
  }
  if (std::holds_alternative<journaled::InFlight>(*outcome)) {
    engine.log.log(LogLevel::info, "relay.data", "command already in flight", "commandInFlight",
                   {{"eco", public_(ecoName)}, {"kind", public_(service)}}, connID.text());
    ServiceDelivery inFlight{service, std::nullopt, std::nullopt, context.started, std::nullopt, eco,
                             facts.commandID, connID, nullptr, std::nullopt};
    co_await answerWithout(engine, context.binding, std::move(inFlight), ReceiptState::pending);
    co_return false;
  }
  const std::exception_ptr finishError = std::get<journaled::Ran>(*outcome).finishError;
  if (finishError && !support::isCancellation(finishError)) {
    engine.log.log(LogLevel::error, "relay.data", "command journal failed: " + errorDescription(finishError),
                   "commandJournalFailed", {{"eco", public_(ecoName)}, {"kind", public_(service)}}, connID.text());
  }
  co_return !run.cancelled;
}

}  // namespace

// The common command (no journal) keeps only what its one await needs in this
// frame: the rest is in functions of their own, and the journal's road in a
// coroutine of its own, so that the frame stays under the size that Asio's
// recycled blocks and the allocator's per-thread cache serve.
support::Task<void> CommandRequests::handleCommandRequest(RequestContext context,
                                                          DataPlaneCodec::request::Command request) const {
  const Faces& engine = faces_;
  const std::shared_ptr<HostBridging> bridge = engine.bridges.bridge(request.eco);
  if (!bridge) {
    answerNoBridge(engine, context, request);
    co_return;
  }
  // A command owns a journal key per device (`journalKey`).
  const std::unique_ptr<CommandClaim> claim = commandClaim(engine, context, request.command);
  if (request.eco == Ecosystem::opencode && request.openCodeAgent) {
    if (const auto* message = std::get_if<domain::SendMessageCommand>(&request.command)) {
      bridge->setOutgoingAgent(request.openCodeAgent, message->agentID);
    }
  }
  // The command itself goes to the bridge (a message's texts are not
  // copied); what a failed run reports is taken beforehand.
  CommandFacts facts = commandFacts(request);
  CommandRun run;
  if (claim) {
    if (!co_await runJournaled(engine, context, request, *bridge, *claim, facts, run)) co_return;
  } else {
    run.bridgeStart = engine.log.now();
    try {
      run.receipt = co_await bridge->handle(std::move(request.command));
    } catch (...) {
      run.bridgeFailure = std::current_exception();
    }
    (void)finishRun(engine, facts, context.connID, run, false, true);
    if (run.cancelled) co_return;
  }
  // The receipt goes by the response send, which does not wait: delivered in
  // this frame. A cancelled task stops here, as it would at the await of a
  // delivery task (unless it awaits without that check).
  const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
  const bool cancelledNow = support::isCancelled(co_await support::cancellationState);
  if (checks && cancelledNow) support::throwCancellation();
  deliverRun(engine, context, facts, run);
}

}  // namespace varn::connector
