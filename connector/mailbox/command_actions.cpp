// The command road over HTTPS: a device's message or permission answer, run
// once per journal key through the ecosystem's bridge under the delivery
// journal's one journaled execution, the same the data road's commands use.

#include <boost/core/demangle.hpp>

#include <typeinfo>
#include <utility>
#include <variant>

#include "connector/engine/host_bridging.h"
#include "connector/mailbox/action_admission.h"
#include "connector/mailbox/action_engine.h"
#include "connector/model/data_plane_replies.h"
#include "connector/requests/command_requests.h"
#include "connector/scheduling/journaled_execution.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "relay/relay_transport_error.h"
#include "store/tolm_store.h"
#include "support/error.h"
#include "support/text.h"

namespace varn::connector {

using observability::public_;

// Reduces an exception to a short label for the log: the code for two store errors, the domain for
// other support errors, otherwise the type name. The error's message text is never part of it.
std::string HTTPActionAdmission::httpPermissionFailure(const std::exception_ptr& error) {
  if (support::isCancellation(error)) return "cancelled";
  try {
    std::rethrow_exception(error);
  } catch (const support::Error& failure) {
    if (failure.is(store::TolmError::notAttached) || failure.is(store::TolmError::controlUnavailable)) {
      return failure.code();
    }
    return failure.domain();
  } catch (const std::exception& failure) {
    return boost::core::demangle(typeid(failure).name());
  } catch (...) {
    return "unknown";
  }
}

// Describes the delivery and leaves it to runOnceUnderJournal whether `work` runs at all. The
// answer is the receipt of a completed entry, else the one this run stored, else `pending`.
support::Task<support::Bytes> HTTPActionAdmission::executeCommandOverHTTP(
    Ecosystem eco, domain::DomainCommand command, std::optional<std::string> openCodeAgent,
    std::optional<std::string> expectedTurnID, support::Bytes payload, std::string key, OperationClaim claim,
    OperationAuthorization authorized) {
  const std::shared_ptr<MessageDeliveryJournal> journal = engine_->deliveryJournal();
  if (!journal) relay::raise(relay::RelayTransportError::invalidConfiguration);
  EngineLogging& log = engine_->logging();
  // One time serves both the pending and the expired receipt, so they agree on when the command
  // was submitted.
  const support::Date submittedAt = log.now();
  const std::string commandID = domain::commandID(command);
  const support::Bytes pending =
      DataPlaneCodec::encodeReceipt(commandID, domain::ReceiptState::pending, submittedAt, std::nullopt, eco);

  // `key` is given up here; from now on `journalKey` names the entry.
  std::string journalKey = co_await commandJournalKey(*journal, command, eco, std::move(key), payload);
  JournaledDelivery delivery;
  delivery.ticket = claim.id;
  // Presence of the cursor is what counts, not its value: a claim with cursor 0 is recovering too.
  delivery.recovering = claim.after.has_value();
  // An attempt that stopped between the bridge and the journal may have
  // reached the agent: its entry is closed "expired" and never run again.
  delivery.unfinishedReceipt =
      DataPlaneCodec::encodeReceipt(commandID, domain::ReceiptState::expired, submittedAt, log.now(), eco);

  // Captures by reference, which holds because this frame awaits the journal to its end.
  // `payload`, `journalKey` and `delivery` are handed over by move before the work runs, so it
  // must not read them. Returning nullopt means that there is no receipt to store.
  std::function<support::Task<std::optional<JournaledReceipt>>()> work =
      [&]() -> support::Task<std::optional<JournaledReceipt>> {
    // Asked again here, since time may pass between the call and the moment the journal starts the
    // work.
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || !authorized()) co_return std::nullopt;
    const std::shared_ptr<HostBridging> bridge = engine_->bridge(eco);
    if (!bridge) co_return std::nullopt;
    const auto* message = std::get_if<domain::SendMessageCommand>(&command);
    // The agent is set on the bridge by a separate call, so it has to come before handle().
    // Commands other than messages leave it untouched.
    if (eco == Ecosystem::opencode && openCodeAgent && message) {
      bridge->setOutgoingAgent(openCodeAgent, message->agentID);
    }
    std::optional<domain::CommandReceipt> receipt;
    std::exception_ptr failure;
    try {
      const auto* interrupt = std::get_if<domain::InterruptCommand>(&command);
      if (interrupt && expectedTurnID) {
        receipt = co_await bridge->handleInterrupt(interrupt->agentID, *expectedTurnID);
      } else {
        receipt = co_await bridge->handle(command);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A cancellation is passed on, so no failure receipt is made for a command that was merely
      // stopped.
      if (support::isCancellation(failure)) std::rethrow_exception(failure);
      if (std::holds_alternative<domain::RespondToPermissionCommand>(command)) {
        // Carries only the first twelve characters of the operation id and the short failure
        // label.
        log.log(observability::LogLevel::warning, "relay.data", "The approval result requires reconciliation",
                "httpPermissionDispatchFailed",
                {{"operation", public_(claim.id.text().substr(0, 12))},
                 {"failure", public_(httpPermissionFailure(failure))}});
      }
      // The device learns that the command failed, and may send it again
      // under a new claim; a repeat of this one replays the failure.
      co_return JournaledReceipt{CommandRequests::failureReceipt(command, eco, log.now()), true};
    }
    // A receipt for another command says nothing of this one: left open.
    if (receipt->commandID != commandID) co_return std::nullopt;
    engine_->countHandledCommand();
    // The flag is true for a thrown failure above and here for a rejected message; a rejected
    // command of another kind is stored with false.
    const bool rejected =
        message != nullptr && receipt->state == domain::ReceiptState::rejected;
    co_return JournaledReceipt{DataPlaneCodec::encodeReceipt(receipt->commandID, receipt->state, receipt->submittedAt,
                                                             receipt->resolvedAt, eco),
                               rejected};
  };
  const JournaledOutcome outcome =
      co_await runOnceUnderJournal(*journal, std::move(journalKey), std::move(payload), std::move(delivery), work);
  if (const auto* completed = std::get_if<journaled::Completed>(&outcome)) co_return completed->receipt;
  if (const auto* ran = std::get_if<journaled::Ran>(&outcome)) {
    // Looked at before `stored`, so an error while finishing wins over a receipt.
    if (ran->finishError) std::rethrow_exception(ran->finishError);
    if (ran->stored) co_return ran->stored->receipt;
  }
  // Reached when the run stored nothing or the outcome is of another kind: the device is not told
  // of an end that no receipt supports.
  co_return pending;
}

}  // namespace varn::connector
