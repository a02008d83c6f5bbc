/*
 * Carries out turn interrupts and Paseo setting changes under the delivery journal and answers
 * with reply bytes. Each action supplies a journal key, a unit of work and two fallback replies to
 * `onceForClaim`, which returns a stored reply, the work's reply or the neutral one. The four
 * settings share `journaledSetting` and differ in what counts as a change, in the key and in the
 * engine call. The interrupt goes to a host bridge and turns the bridge's failures into a stored
 * receipt itself. Work closures refer to locals of the waiting coroutines, so each run must be
 * awaited to its end.
 */
#include "connector/mailbox/http_journaled_replies.h"

#include <utility>

#include "connector/engine/host_bridging.h"
#include "connector/mailbox/paseo_operations_engine.h"
#include "connector/model/data_plane_replies.h"
#include "connector/model/device_request.h"
#include "connector/scheduling/journaled_execution.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "relay/relay_transport_error.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::connector {

namespace {

namespace plan = domain::PaseoPlanModeWire;
namespace thinking = domain::PaseoThinkingWire;
namespace tier = domain::PaseoServiceTierWire;
namespace model = domain::PaseoSessionModelWire;
using Work = std::function<support::Task<std::optional<JournaledReceipt>>()>;

template <class Value>
support::Bytes encoded(const Value& value) {
  return support::toBytes(support::encodeJsonText(value));
}

[[noreturn]] void notAChange(std::string_view what) {
  support::raise(relay::RelayTransportError::invalidConfiguration, std::string(what));
}

// Raises instead of returning null, so callers may dereference the result at once.
std::shared_ptr<MessageDeliveryJournal> requiredJournal(PaseoOperationsEngine& engine) {
  std::shared_ptr<MessageDeliveryJournal> journal = engine.journal();
  if (!journal) support::raise(relay::RelayTransportError::invalidConfiguration, "no delivery journal");
  return journal;
}

// A setting's device must still be authorized, in a task not cancelled.
support::Task<void> stillAuthorized(const OperationAuthorization& authorized) {
  const auto cancellation = co_await support::cancellationState;
  // `authorized` must hold a callable: an empty `std::function` throws `std::bad_function_call`
  // here. Lost authorization and a cancelled task end in the same cancellation error.
  if (!authorized() || support::isCancelled(cancellation)) support::throwCancellation();
}

// Runs `work` once under `journalKey` for the claim; `neutral` when the
// journal cannot tell or the work stored nothing. An entry left open by an
// attempt that can no longer finish is closed with `unfinished`, which every
// repeat then gets: the action never runs twice.
support::Task<support::Bytes> onceForClaim(MessageDeliveryJournal& journal, std::string journalKey,
                                           support::Bytes payload, const OperationClaim& claim, Work work,
                                           support::Bytes neutral, support::Bytes unfinished) {
  JournaledDelivery delivery;
  delivery.ticket = claim.id;
  // A claim with an `after` is a resumed one. If the journal has no entry for it, the caller gets
  // the neutral reply and the work does not run.
  delivery.recovering = claim.after.has_value();
  delivery.unfinishedReceipt = std::move(unfinished);
  const JournaledOutcome outcome =
      co_await runOnceUnderJournal(journal, std::move(journalKey), std::move(payload), std::move(delivery), std::move(work));
  if (const auto* done = std::get_if<journaled::Completed>(&outcome)) co_return done->receipt;
  if (const auto* ran = std::get_if<journaled::Ran>(&outcome)) {
    // The work ran but its result could not be recorded. This is checked before `stored`, so the
    // caller gets the error and not a receipt that a repeat might not find.
    if (ran->finishError) std::rethrow_exception(ran->finishError);
    if (ran->stored) co_return ran->stored->receipt;
  }
  co_return neutral;
}

// Uses the request id, not the claim id, so two claims of device F that repeat request R meet at
// the same entry, such as `plan:F:R`. The fingerprint keeps equal request ids of different devices
// apart.
std::string settingKey(std::string_view family, const OperationClaim& claim, const support::Uuid& id) {
  return std::string(family) + ":" + claim.fingerprint + ":" + id.text();
}

}  // namespace

HTTPJournaledReplies::HTTPJournaledReplies(std::shared_ptr<PaseoOperationsEngine> engine)
    : engine_(std::move(engine)) {}

support::Task<support::Bytes> HTTPJournaledReplies::turnInterrupt(DataPlaneCodec::request::TurnInterrupt request,
                                                                  support::Bytes payload, std::string key,
                                                                  OperationClaim claim,
                                                                  OperationAuthorization authorized) {
  (void)key;
  // Holds its own share of the engine, which therefore outlives the awaits below even if this
  // object is destroyed.
  const std::shared_ptr<PaseoOperationsEngine> engine = engine_;
  const std::shared_ptr<MessageDeliveryJournal> journal = requiredJournal(*engine);
  // For agent a1 this is `interrupt-a1`. It names the agent and not the turn, and the bridge's
  // receipt must carry the same id to be accepted.
  const std::string commandID = "interrupt-" + request.agentID;
  // Read once, so the pending, rejected and expired receipts of this call carry the same
  // submission time.
  const support::Date submittedAt = engine->clock().now();
  support::Bytes pending =
      DataPlaneCodec::encodeReceipt(commandID, domain::ReceiptState::pending, submittedAt, std::nullopt, request.eco);
  // Captures `request`, `commandID` and `authorized` by reference. That holds because this
  // function awaits `onceForClaim` before it ends; the work must not be kept or started detached.
  Work work = [engine, &request, &commandID, submittedAt, &authorized]() -> support::Task<std::optional<JournaledReceipt>> {
    const auto cancellation = co_await support::cancellationState;
    // The settings throw when authorization is lost. Here nothing is stored and the device gets
    // the pending receipt, as it does when no bridge serves the ecosystem.
    if (!authorized() || support::isCancelled(cancellation)) co_return std::nullopt;
    const std::shared_ptr<HostBridging> bridge = engine->bridge(request.eco);
    if (!bridge) co_return std::nullopt;
    std::optional<domain::CommandReceipt> receipt;
    std::exception_ptr failure;
    try {
      receipt = co_await bridge->handleInterrupt(request.agentID, request.turnID);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Passed on and not stored as rejected, since the bridge may already have interrupted the
      // turn.
      if (support::isCancellation(failure)) std::rethrow_exception(failure);
      // The bridge refused or failed: stored as rejected, so a repeat of the
      // claim learns it instead of finding the entry open.
      engine->logCaught("turnInterrupt", failure);
      // The resolution time is the moment the failure was seen. The flag is true for this receipt
      // and false for those built from an answer of the bridge or the engine.
      co_return JournaledReceipt{DataPlaneCodec::encodeReceipt(commandID, domain::ReceiptState::rejected, submittedAt,
                                                               engine->clock().now(), request.eco),
                                 true};
    }
    // A receipt for another command says nothing about this interrupt, so it is neither stored nor
    // counted, and the device gets the pending receipt.
    if (receipt->commandID != commandID) co_return std::nullopt;
    engine->countCommandHandled();
    co_return JournaledReceipt{DataPlaneCodec::encodeReceipt(receipt->commandID, receipt->state, receipt->submittedAt,
                                                             receipt->resolvedAt, request.eco),
                               false};
  };
  // An attempt that stopped between begin and finish may have reached the
  // bridge: its outcome is lost, and a repeat learns that.
  support::Bytes expired = DataPlaneCodec::encodeReceipt(commandID, domain::ReceiptState::expired, submittedAt,
                                                         engine->clock().now(), request.eco);
  // The key holds the claim id: a repeat of claim C finds `stop:C`, while a new claim for the same
  // turn has its own entry and interrupts afresh. `expired` is encoded before the run, so its
  // resolution time is that of this call, not of the attempt that stopped.
  co_return co_await onceForClaim(*journal, "stop:" + claim.id.text(), std::move(payload), claim, std::move(work),
                                  std::move(pending), std::move(expired));
}

namespace {

// A Paseo setting change: refused unless it is a valid change and the
// engine has a journal, asked only while the device is authorized, run once
// under `journalKey`; the neutral answer is the family's response with
// outcome unknown. `answer` gets the engine and the request.
template <class Response, class Request>
support::Task<support::Bytes> journaledSetting(
    std::shared_ptr<PaseoOperationsEngine> engine, const Request& request, bool isChange, std::string_view refusal,
    std::string journalKey, support::Bytes payload, const OperationClaim& claim,
    const OperationAuthorization& authorized,
    std::function<support::Task<Response>(PaseoOperationsEngine&, const Request&)> answer) {
  // Checked before the journal is touched, so an invalid request, or one that asks for no change,
  // is refused without leaving an entry.
  if (!request.isValid() || !isChange) notAChange(refusal);
  const std::shared_ptr<MessageDeliveryJournal> journal = requiredJournal(*engine);
  co_await stillAuthorized(authorized);
  // `answer` lives in this frame and `request` in the caller's; both frames wait for the run, so
  // the references stay valid.
  Work work = [engine, &request, &answer]() -> support::Task<std::optional<JournaledReceipt>> {
    // An exception from the engine leaves the work as it is. Unlike a failed interrupt, it is not
    // turned into a rejected receipt here.
    const Response response = co_await answer(*engine, request);
    co_return JournaledReceipt{encoded(response), false};
  };
  using Outcome = decltype(Response{}.outcome);
  // One encoded reply serves both as the neutral answer and as the receipt that closes an
  // unfinished entry. `Response` must be default constructible for the `decltype` above, and
  // constructible from the request and an outcome.
  support::Bytes unknown = encoded(Response(request, Outcome::unknown));
  co_return co_await onceForClaim(*journal, std::move(journalKey), std::move(payload), claim, std::move(work), unknown,
                                  unknown);
}

}  // namespace

support::Task<support::Bytes> HTTPJournaledReplies::paseoPlanMode(DataPlaneCodec::request::PaseoPlanMode action,
                                                                  support::Bytes payload, std::string key,
                                                                  OperationClaim claim,
                                                                  OperationAuthorization authorized) {
  (void)key;
  // Refers into `action`, which this coroutine holds by value, so it stays valid across the
  // awaits. The other settings do the same.
  const plan::Request& request = action.request;
  // The plan write asks again once it owns the key, and is admitted by the
  // device's authorization as it stands then.
  std::function<support::Task<plan::Response>(PaseoOperationsEngine&, const plan::Request&)> answer =
      [&claim, &authorized](PaseoOperationsEngine& engine, const plan::Request& q) -> support::Task<plan::Response> {
    co_await stillAuthorized(authorized);
    // Of the four settings, only the plan write is also given the device's fingerprint.
    co_return co_await engine.planModeResponse(q, claim.fingerprint, authorized);
  };
  co_return co_await journaledSetting<plan::Response>(engine_, request, request.modeID.has_value(),
                                                      "a plan mode change needs a mode",
                                                      settingKey("plan", claim, request.requestID), std::move(payload),
                                                      claim, authorized, std::move(answer));
}

support::Task<support::Bytes> HTTPJournaledReplies::paseoServiceTier(DataPlaneCodec::request::PaseoServiceTier action,
                                                                     support::Bytes payload, std::string key,
                                                                     OperationClaim claim,
                                                                     OperationAuthorization authorized) {
  (void)key;
  const tier::Request& request = action.request;
  std::function<support::Task<tier::Response>(PaseoOperationsEngine&, const tier::Request&)> answer =
      [&authorized](PaseoOperationsEngine& engine, const tier::Request& q) {
        // The lambda is no coroutine: it hands on the engine's task, which `journaledSetting`
        // awaits. `authorized` goes along so that the engine can ask it too.
        return engine.serviceTierResponse(q, authorized);
      };
  co_return co_await journaledSetting<tier::Response>(engine_, request, request.tier.has_value(),
                                                      "a service tier change needs a tier",
                                                      settingKey("service-tier", claim, request.id), std::move(payload),
                                                      claim, authorized, std::move(answer));
}

support::Task<support::Bytes> HTTPJournaledReplies::paseoSessionModel(DataPlaneCodec::request::PaseoSessionModel action,
                                                                      support::Bytes payload, std::string key,
                                                                      OperationClaim claim,
                                                                      OperationAuthorization authorized) {
  (void)key;
  const model::Request& request = action.request;
  std::function<support::Task<model::Response>(PaseoOperationsEngine&, const model::Request&)> answer =
      [&authorized](PaseoOperationsEngine& engine, const model::Request& q) {
        return engine.sessionModelResponse(q, authorized);
      };
  // Here the intent decides: `apply` goes through and any other intent is refused. The request
  // builds its own key from the fingerprint, so a change to `settingKey` does not reach this
  // family.
  co_return co_await journaledSetting<model::Response>(engine_, request, request.intent == model::Intent::apply,
                                                       "a session model change is an apply",
                                                       request.journalKey(claim.fingerprint), std::move(payload),
                                                       claim, authorized, std::move(answer));
}

support::Task<support::Bytes> HTTPJournaledReplies::paseoThinking(DataPlaneCodec::request::PaseoThinking action,
                                                                  support::Bytes payload, std::string key,
                                                                  OperationClaim claim,
                                                                  OperationAuthorization authorized) {
  (void)key;
  const thinking::Request& request = action.request;
  std::function<support::Task<thinking::Response>(PaseoOperationsEngine&, const thinking::Request&)> answer =
      [&authorized](PaseoOperationsEngine& engine, const thinking::Request& q) {
        return engine.thinkingResponse(q, authorized);
      };
  // Request R of device F is kept under `paseo-thinking:F:R`. Without an `optionID` the call is
  // refused before that key is used.
  co_return co_await journaledSetting<thinking::Response>(engine_, request, request.optionID.has_value(),
                                                          "a thinking change needs an option",
                                                          settingKey("paseo-thinking", claim, request.id),
                                                          std::move(payload), claim, authorized, std::move(answer));
}

}  // namespace varn::connector
