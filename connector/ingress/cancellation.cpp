// Cancels of device operations: a queued creation or lookup removed at once,
// a running one cancelled through its creation source by one effect whose
// result every waiting cancel receives (a cancel fan), nothing found answered
// "unknown"; an undecodable cancel run as command-like business work.

#include <utility>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/cancel_fans.h"
#include "connector/engine/components/connector_transports.h"
#include "connector/ingress/creation_sources.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/ingress/response_send.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "connector/model/work_records.h"
#include "connector/scheduling/transport_scheduler.h"
#include "support/error_description.h"
#include "support/visit.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using domain::HostCreationCancellationResult;
using namespace ingress_detail;

namespace {

// Answers one cancel request with a result, when its session and leg are
// still those it came on.
CancelFan::Deliver deliverCancel(IngressEngine& engine, std::weak_ptr<void> weak, IngressTicket ticket, Ecosystem eco,
                                 std::string operationID) {
  // The closure outlives the call that made it, so it holds the engine's lifetime weakly and
  // checks the session and leg only when the result arrives. A result for a session generation or
  // leg that has since been replaced is dropped without a reply, since the device that asked is no
  // longer reached by that ticket.
  return [engine = &engine, weak, ticket, eco, operationID](HostCreationCancellationResult result) -> support::Task<void> {
    auto held = weak.lock();
    if (!held) co_return;
    const bool sameSession = engine->sessions().hasSession(ticket.connID, ticket.sessionGeneration);
    const std::uint64_t leg = engine->sessions().legGeneration();
    if (!sameSession || leg != ticket.legGeneration) co_return;
    // Only canceled is recorded as ok at info level. Rejected, unsupported and unknown all share
    // the "rejected" outcome in the record, while the reply itself still carries the exact result.
    const bool canceled = result == HostCreationCancellationResult::canceled;
    ServiceDelivery delivery;
    delivery.service = "threadCancel";
    delivery.outcome = canceled ? "ok" : "rejected";
    delivery.level = canceled ? LogLevel::info : LogLevel::warning;
    delivery.started = engine->now();
    delivery.eco = eco;
    delivery.corr = operationID;
    delivery.connID = ticket.connID;
    IngressBinding binding;
    binding.ticket = ticket;
    std::function<support::Bytes()> encode = [result, operationID, eco] {
      return DataPlaneCodec::encodeCancellation(result, operationID, eco);
    };
    co_await deliverService(engine->replying(), binding, std::move(delivery), std::move(encode));
  };
}

// Lets scheduleCancel, which is not a coroutine and cannot await, send an answer through a task
// launched on the engine.
void answerLater(IngressEngine& engine, CancelFan::Deliver deliver, HostCreationCancellationResult result) {
  engine.launch([deliver = std::move(deliver), result]() -> support::Task<void> { co_await deliver(result); });
}

// The cancel effect: asks the creation source, while the operation is still
// the one running and the requesting session unchanged.
support::Task<HostCreationCancellationResult> cancelEffect(IngressEngine& engine, Ecosystem eco, std::string operationID,
                                                           std::optional<std::string> remoteID, IngressTicket ticket,
                                                           support::Uuid runningWork) {
  const std::string raw(support::rawValue(eco));
  // The effect is queued, so the operation may have ended since it was found. The work ID is
  // compared as well as the operation ID, so that a later run under the same operation ID is not
  // taken for the one this cancel was aimed at.
  if (!engine.scheduler().stillRunning(ticket, raw, operationID, runningWork)) {
    co_return HostCreationCancellationResult::unknown;
  }
  if (!engine.sessions().hasSession(ticket.connID, ticket.sessionGeneration)) {
    co_return HostCreationCancellationResult::unknown;
  }
  std::shared_ptr<CreationSourcing> source = engine.creationSource(eco);
  if (!source) {
    writeNoCreationSource(engine, eco, "threadCancel", ticket.connID);
    co_return HostCreationCancellationResult::unsupported;
  }
  // Unknown stands until the source answers. An exception is carried out of the handler and sorted
  // below: a cancellation goes on to the caller, anything else is logged and turned into a result.
  std::exception_ptr failure;
  HostCreationCancellationResult result = HostCreationCancellationResult::unknown;
  try {
    result = co_await source->cancel(operationID, remoteID);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return result;
  // Rethrowing ends the effect's body before it claims the result, so a cancelled effect does not
  // finish the fan with an answer of its own.
  if (support::isCancellation(failure)) std::rethrow_exception(failure);
  engine.log(LogLevel::error, "relay.data", "creation sourcing failed: " + support::describeError(failure),
             std::string("creationError"), {{"eco", public_(raw)}, {"kind", public_("threadCancel")}},
             ticket.connID.text());
  co_return cancellationFailure(failure);
}

}  // namespace

// Each path must settle the item's bytes exactly once: they are either handed to the scheduler in
// a queued record, or released here when nothing is queued for this item.
void EngineFrameIngress::scheduleCancel(ScheduledIngress item) {
  const IngressTicket ticket{item.legGeneration, item.sessionGeneration, item.connID};
  std::weak_ptr<void> weak = engine_->lifetime();
  std::optional<DataPlaneCodec::request::ThreadCancel> cancel;
  std::optional<DataPlaneCodec::DeviceRequest> decoded = support::tryDecode([&] {
    return item.document ? DataPlaneCodec::decodeDeviceRequestDocument(*item.document)
                         : DataPlaneCodec::decodeDeviceRequest(item.plaintext);
  });
  // A request that decodes to some other kind leaves cancel empty, just like one that does not
  // decode, and takes the business path below.
  if (auto* asked = decoded ? std::get_if<DataPlaneCodec::request::ThreadCancel>(&*decoded) : nullptr) {
    cancel = std::move(*asked);
  }
  if (!cancel) {
    // Routing fails to decode it and records the bad request; it waits behind
    // the connection's other command-like work.
    auto shared = std::make_shared<const ScheduledIngress>(std::move(item));
    auto expire = [this, weak, shared] {
      if (weak.lock()) expireAdmitted(*shared, false);
    };
    TransportScheduler::BusinessRecord record;
    record.ticket = ticket;
    record.key = "cmd:" + shared->connID.text();
    record.exclusive = true;
    record.enqueuedAt = shared->enqueuedAt;
    record.bytes = shared->bytes;
    record.workID = support::Uuid::random();
    record.onExpire = expire;
    record.onLiveDeadline = expire;
    record.body = [this, weak, shared](IngressBinding binding) -> support::Task<void> {
      auto held = weak.lock();  // held while the request is routed and served
      if (!held) co_return;
      co_await routeDecrypted(shared->header, shared->plaintext, shared->sessionGeneration, shared->legGeneration,
                              shared->gap, shared->enqueuedAt, binding.workID, shared->document,
                              shared->boxNonce);
    };
    engine_->scheduler().enqueueBusiness(std::move(record));
    return;
  }

  CancelFan::Deliver deliver = deliverCancel(*engine_, weak, ticket, cancel->eco, cancel->operationID);
  // Three outcomes matter here: the operation is running, it was still queued and has been taken
  // out, or neither. Only the first needs the creation source.
  const CancelTarget target =
      engine_->scheduler().takeCancelTarget(ticket, support::rawValue(cancel->eco), cancel->operationID);
  const auto* running = std::get_if<CancelTargetRunning>(&target);
  if (!running) {
    // No work record will carry this item, so its bytes are given back before the answer is
    // launched.
    engine_->scheduler().release(item.connID, item.bytes, true);
    const bool removed = std::holds_alternative<CancelTargetRemovedQueued>(target);
    answerLater(*engine_, std::move(deliver),
                removed ? HostCreationCancellationResult::canceled : HostCreationCancellationResult::unknown);
    return;
  }
  const support::Uuid runningWork = running->workID;
  // The key names the running work and the session generation. Two cancels of one running creation
  // from the same session meet in one fan, while a cancel from a newer session generation gets its
  // own.
  const std::string fanKey = CancelFans::key(item.connID, item.sessionGeneration, runningWork);
  // The deliver callback is handed over in either case. True means an earlier cancel already has
  // an effect under way whose result will answer this one too; false means this cancel opened the
  // fan and must queue the effect, or nobody in it would be answered.
  const bool joined = engine_->transports().cancelFans().join(fanKey, std::move(deliver));
  if (joined) {
    engine_->scheduler().release(item.connID, item.bytes, true);
    return;
  }
  // Two work IDs are in play from here: effectWork names the cancel effect itself, runningWork the
  // creation or lookup it is meant to stop.
  const support::Uuid effectWork = support::Uuid::random();
  // Used for both expiry callbacks, so that the cancels waiting in the fan are still answered,
  // with unknown, when the effect runs out of time.
  auto finishUnknown = [this, weak, fanKey] {
    if (weak.lock()) finishCancelFan(fanKey, HostCreationCancellationResult::unknown);
  };
  TransportScheduler::SideWork work;
  work.ticket = ticket;
  work.enqueuedAt = item.enqueuedAt;
  work.bytes = item.bytes;
  work.workID = effectWork;
  work.onExpire = finishUnknown;
  work.onLiveDeadline = finishUnknown;
  work.body = [this, weak, eco = cancel->eco, operationID = cancel->operationID, remoteID = cancel->remoteID, ticket,
               runningWork, effectWork, fanKey](IngressBinding) -> support::Task<void> {
    auto held = weak.lock();
    if (!held) co_return;
    const HostCreationCancellationResult result =
        co_await cancelEffect(*engine_, eco, operationID, remoteID, ticket, runningWork);
    // The body and the expiry callbacks can both want to answer. The fan is finished from here
    // only if the claim on this effect's work succeeds.
    if (engine_->scheduler().claimResultSend(effectWork)) finishCancelFan(fanKey, result);
  };
  engine_->scheduler().enqueueCancel(std::move(work));
}

// Taking the fan removes its callbacks, so a second finisher with the same key finds none and
// returns. With three cancels joined under one key, the first finisher sends three answers, one
// after another, all with the same result.
void EngineFrameIngress::finishCancelFan(const std::string& key, HostCreationCancellationResult result) {
  std::vector<CancelFan::Deliver> delivers = engine_->transports().cancelFans().take(key);
  if (delivers.empty()) return;
  engine_->launch([delivers = std::move(delivers), result]() -> support::Task<void> {
    for (const CancelFan::Deliver& deliver : delivers) co_await deliver(result);
  });
}

}  // namespace varn::connector
