/*
 * Carries a plaintext answer from a read's handler to one sealed frame on the lane leg. The
 * closures built at the end of the code lead to enqueueAgentModelReply, which reserves a slot and
 * puts a job holding a shared LaneWrite on the attachment's send order; runLaneWrite finishes it
 * when its turn comes. Queued work holds the engine and the attachment weakly, and the job and its
 * abandon handler share one SlotHold. The sequence number is taken only when a write starts, so a
 * reply that expires in the queue uses none up.
 */
#include "connector/lane/serving/lane_replies.h"

#include <atomic>
#include <limits>
#include <utility>
#include <vector>

#include "connector/engine/components/lane_reads.h"
#include "connector/engine/lane_engine.h"
#include "connector/ingress/response_send.h"
#include "connector/model/lane_read_failure.h"
#include "connector/scheduling/outbound_send_order.h"
#include "connector/transport/relay_transport.h"
#include "pairing/agent_model_lane_wire.h"
#include "support/error.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
using observability::public_;
namespace LaneWire = pairing::AgentModelLaneWire;

constexpr std::size_t laneFrameHeaderBytes = 22;

std::string laneCorr(const support::Uuid& connID) { return connID.text().substr(0, 12); }

// Truncates toward zero, so a wait of 1.9 ms is logged as 1.
std::int64_t wholeMs(support::Instant from, support::Instant to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

void laneRecord(const LaneEngine& core, std::string message, const char* event, observability::LogFields fields,
                const std::string& corr) {
  core.log(LogLevel::info, "relay.data", std::move(message), std::string(event), std::move(fields), corr);
}

// A slot granted to one reply, given back exactly once: by the write job at
// its end, by the send order when it abandons the job, or when the last copy
// of the job goes unrun.
class SlotHold {
 public:
  // Create one only after a reservation succeeded, with the kind that was granted; the destructor
  // gives that slot back even if nothing else does.
  SlotHold(std::weak_ptr<AgentModelAttachment> attachment, ReplyKind granted)
      : attachment_(std::move(attachment)), granted_(granted) {}
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  ~SlotHold() { release(); }

  void release() {
    // The exchange lets the first caller through and turns later ones into no-ops, so the job, the
    // abandon handler and the destructor may all call this in any order.
    if (released_.exchange(true)) return;
    // If the attachment is gone, its slot counts went with it and there is nothing to give back.
    if (auto attachment = attachment_.lock()) {
      attachment->state.with([&](AgentModelAttachmentState& state) { releaseReply(state, granted_); });
    }
  }

 private:
  std::weak_ptr<AgentModelAttachment> attachment_;
  ReplyKind granted_;
  std::atomic<bool> released_{false};
};

// What one queued reply's write needs when its turn comes.
struct LaneWrite {
  std::weak_ptr<LaneEngine> engine;
  support::Bytes payload;
  support::Uuid connID;
  support::Uuid generation;
  std::weak_ptr<AgentModelAttachment> attachment;
  std::optional<support::Instant> cutoff;
  observability::LogFields fields;  // the reply fields
  support::Instant queuedAt;
  std::shared_ptr<SlotHold> slot;
  // Set by the job after a successful send and read by enqueueAgentModelReply once the batch
  // returns. It stays false on every other way out of the job.
  std::atomic<bool> written{false};
};

void logAbandoned(const LaneEngine& core, const support::Uuid& connID, observability::LogFields fields,
                  const char* outcome) {
  fields.insert_or_assign("outcome", public_(outcome));
  laneRecord(core, "agent/model write abandoned", "downlinkWriteAbandoned", std::move(fields), laneCorr(connID));
}

struct SealKey {
  SessionKey key;  // wiped when it goes
  std::uint32_t seq = 0;
};

// The lane key and the next sequence number of the session incarnation (null
// when it is gone or replaced), or none when it is keyless or its numbers are
// used up (the counter stops at 2^32 - 1 and never wraps).
std::optional<SealKey> takeLaneSeq(Session* found) {
  // Must run inside the session section: reading the key and advancing the counter as one step
  // keeps two writes from getting the same number.
  if (!found) return std::nullopt;
  Session& session = *found;
  if (!session.agentModelKey) return std::nullopt;
  if (session.agentModelOutbound >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // Hands out the old value and then advances. A counter at 4294967294 gives that number and moves
  // to 4294967295, where the test above refuses every later call.
  const std::uint32_t seq = session.agentModelOutbound++;
  return SealKey{*session.agentModelKey, seq};
}

const char* failureStageOf(const std::exception_ptr& error) {
  // Cancellation is tested before the rethrow. It and an unsubmitted write share one stage, which
  // leaves the leg open; only "transport" makes the caller close it.
  if (support::isCancellation(error)) return "writeNotSubmittedOrCancelled";
  try {
    std::rethrow_exception(error);
  } catch (const support::Error& e) {
    if (e.is(RelayUnsubmittedWriteTimeout::writeNotSubmitted)) return "writeNotSubmittedOrCancelled";
  } catch (...) {
    // Any other error: the transport failed.
  }
  return "transport";
}

// The write job: one reply sealed and written in the writer's order.
support::Task<void> runLaneWrite(std::shared_ptr<LaneWrite> write) {
  // Both strong pointers last until the job ends, so the engine and the leg stay valid across the
  // awaited send.
  auto core = write->engine.lock();
  auto attachment = write->attachment.lock();
  if (!core) {
    write->slot->release();
    co_return;
  }
  support::Clock& clock = core->clock();
  // Reaching the cutoff exactly already counts as expired. This comes before the sequence number
  // is taken, so an expired reply leaves the counter alone.
  if (write->cutoff && clock.monotonicNow() >= *write->cutoff) {
    write->slot->release();
    logAbandoned(*core, write->connID, write->fields, "requestExpired");
    co_return;
  }
  const bool active = attachment && attachment->state.with([](AgentModelAttachmentState& s) { return s.active; });
  // Stays empty for an ended leg as well as for a missing, replaced, keyless or used-up session,
  // so all of these share the "sessionGone" outcome below.
  std::optional<SealKey> sealKey;
  if (active) {
    sealKey = core->sessions().withSession(write->connID, write->generation,
                                           [](SessionSection& section) { return takeLaneSeq(section.session()); });
  }
  if (!sealKey) {
    write->slot->release();
    logAbandoned(*core, write->connID, write->fields, "sessionGone");
    co_return;
  }

  const std::string corr = laneCorr(write->connID);
  const support::Instant start = clock.monotonicNow();
  // The stored fields may be moved out here because the exits that log write->fields lie above;
  // from here on the local copy is used.
  observability::LogFields fields = std::move(write->fields);
  fields.insert_or_assign("seq", public_(std::to_string(sealKey->seq)));
  fields.insert_or_assign("queueMs", public_(std::to_string(wholeMs(write->queuedAt, start))));
  laneRecord(*core, "agent/model write started", "downlinkWriteStarted", fields, corr);

  // Builds the closing record's fields from a copy, so the shared ones stay unchanged. writeMs is
  // measured at the moment of the call, not when the lambda is defined.
  const auto returned = [&](const char* outcome, std::optional<const char*> stage) {
    observability::LogFields out = fields;
    out.insert_or_assign("writeMs", public_(std::to_string(wholeMs(start, clock.monotonicNow()))));
    out.insert_or_assign("outcome", public_(outcome));
    if (stage) out.insert_or_assign("failureStage", public_(*stage));
    return out;
  };

  // The header is complete before sealing because it is authenticated together with the payload.
  // The same header must go to send: a field changed in between would make the frame fail to open.
  pairing::RelayFrameHeader header;
  header.version = pairing::RelayFrameHeader::currentVersion;
  header.type = pairing::RelayFrameType::data;
  header.connID = write->connID;
  header.seq = sealKey->seq;
  support::Bytes sealed;
  bool sealFailed = false;
  try {
    sealed = LaneWire::seal(write->payload, header, LaneWire::Direction::response, sealKey->key.bytes());
  } catch (const std::exception&) {
    // A failed seal has already used its sequence number; the next write simply takes the
    // following one.
    sealFailed = true;
  }
  if (sealFailed) {
    write->slot->release();
    laneRecord(*core, "downlink transport write returned", "downlinkWriteReturned", returned("failed", "seal"), corr);
    co_return;
  }
  // Sealing runs outside the session section, so the session may have been retired or replaced
  // meanwhile. This second look keeps a frame sealed for the old incarnation from being sent.
  const bool current = core->sessions().hasSession(write->connID, write->generation);
  if (!current) {
    write->slot->release();
    laneRecord(*core, "downlink transport write returned", "downlinkWriteReturned",
               returned("failed", "sessionRetired"), corr);
    co_return;
  }

  // Computed before sealed is moved into send. With 28 bytes of nonce and tag, a 100-byte
  // plaintext is logged as 100 + 28 + 22 = 150.
  const auto frameBytes = static_cast<std::int64_t>(sealed.size() + laneFrameHeaderBytes);
  const support::Instant sendAt = clock.monotonicNow();
  std::exception_ptr failure;
  try {
    co_await attachment->leg->send(header, std::move(sealed));
  } catch (...) {
    // The exception is kept rather than handled here because a catch block cannot contain
    // co_await, and closing the leg has to be awaited.
    failure = std::current_exception();
  }
  const support::Instant end = clock.monotonicNow();
  const char* stage = failure ? failureStageOf(failure) : nullptr;
  if (!failure) write->written = true;
  // The slot stays taken for the whole send, so replies being written count against the limits
  // just like queued ones.
  write->slot->release();
  observability::LogFields out = failure ? returned("failed", stage) : returned("accepted", std::nullopt);
  // Splits the write at the call to send: with start at 0, sendAt at 3 and end at 10 ms, prepareMs
  // is 3 and transportMs is 7.
  out.insert_or_assign("prepareMs", public_(std::to_string(wholeMs(start, sendAt))));
  out.insert_or_assign("transportMs", public_(std::to_string(wholeMs(sendAt, end))));
  out.insert_or_assign("frameBytes", public_(std::to_string(frameBytes)));
  laneRecord(*core, "downlink transport write returned", "downlinkWriteReturned", std::move(out), corr);
  // A transport failure ends the leg's service; the lane loop reconnects.
  if (stage && std::string_view(stage) == "transport") co_await attachment->leg->close();
}

// The fields every record of one reply carries, fixed when it is queued.
observability::LogFields replyFields(const LaneReply& reply, std::uint64_t legGeneration) {
  // Reads the payload, so it has to run before the payload is moved into the write. A reply
  // without trace fields starts from an empty set, and later assignments replace equal keys: a
  // hello's kind wins over one from the trace.
  observability::LogFields fields =
      downlinkTraceFields(reply.payload, std::nullopt, reply.read).value_or(observability::LogFields{});
  fields.insert_or_assign("lane", public_(std::string(LaneWire::path)));
  fields.insert_or_assign("legGeneration", public_(std::to_string(legGeneration)));
  if (reply.helloID) {
    fields.insert_or_assign("kind", public_(std::string(LaneWire::helloKind)));
    fields.insert_or_assign("hello", public_(reply.helloID->text().substr(0, 12)));
  }
  if (reply.operationEvent) {
    fields.insert_or_assign("operationEvent",
                            public_(std::string(pairing::BusinessOperationWire::name(reply.operationEvent->update))));
    if (reply.operationEvent->seq) {
      fields.insert_or_assign("operationSeq", public_(std::to_string(*reply.operationEvent->seq)));
    }
  }
  return fields;
}

// The order decides when several marks are set: a reply with a hello id takes the hello slot even
// if it is also marked busy or as operation control.
ReplyKind slotKindOf(const LaneReply& reply) {
  if (reply.helloID) return ReplyKind::hello;
  if (reply.busy) return ReplyKind::busy;
  if (reply.operationControl) return ReplyKind::operation;
  return ReplyKind::ordinary;
}

// Names the slot to give back, which can differ from the one asked for. A busy notice that found a
// free ordinary slot comes back as admitted, so an ordinary slot must be released later. An empty
// result means nothing was reserved.
std::optional<ReplyKind> grantedKind(ReplyAdmission admission) {
  switch (admission) {
    case ReplyAdmission::admitted: return ReplyKind::ordinary;
    case ReplyAdmission::helloSlot: return ReplyKind::hello;
    case ReplyAdmission::busySlot: return ReplyKind::busy;
    case ReplyAdmission::operationSlot: return ReplyKind::operation;
    case ReplyAdmission::inactive:
    case ReplyAdmission::full: break;
  }
  return std::nullopt;
}

support::Task<void> sendBusyNotice(std::weak_ptr<LaneEngine> engine, std::shared_ptr<const LaneReadOrigin> origin,
                                   std::optional<support::Instant> cutoff) {
  auto core = engine.lock();
  if (!core) co_return;
  if (cutoff && core->clock().monotonicNow() >= *cutoff) co_return;
  std::optional<LaneReadFailure> failure;
  // An exception while building the failure answer counts one bad frame; an empty result ends the
  // notice quietly.
  try {
    failure = agentModelReadFailure(origin->kind, origin->plaintext, "busy");
  } catch (...) {
    core->replying().countBadFrame();
    co_return;
  }
  if (!failure) co_return;
  LaneReply reply;
  reply.payload = std::move(failure->payload);
  reply.connID = origin->header.connID;
  reply.generation = origin->generation;
  reply.attachment = origin->attachment;
  reply.cutoff = cutoff;
  reply.read = DownlinkReadTrace{failure->kind, failure->requestID};
  // No onFull is set on this reply, so a busy notice that finds no slot is dropped instead of
  // starting another notice.
  reply.busy = true;
  (void)co_await enqueueAgentModelReply(*core, std::move(reply));
}

// Every argument is taken by value, so the coroutine's frame owns what it needs after the closure
// that started it is gone.
support::Task<void> replyOnLane(std::weak_ptr<LaneEngine> engine, std::shared_ptr<const LaneReadOrigin> origin,
                                LaneBusyNotice busy, support::Bytes payload, std::optional<support::Instant> cutoff,
                                std::optional<DownlinkReadTrace> read) {
  auto core = engine.lock();
  if (!core) co_return;
  // A project read's payload of 262,116 bytes still goes on the lane; one of 262,117 takes the
  // main leg, where it uses neither a lane slot nor a lane sequence number.
  if (isProjectRead(origin->kind) && payload.size() > laneReplyMaximumPlaintextBytes) {
    std::shared_ptr<support::Clock> clock = core->sharedClock();
    // Captures the shared clock instead of the engine, so the pending response can test its cutoff
    // without keeping the engine alive.
    std::function<bool()> isCurrent = [clock, cutoff] { return !cutoff || clock->monotonicNow() < *cutoff; };
    sendResponseTo(core->replying(), IngressBinding{}, origin->header.connID, origin->generation, std::move(payload),
                   std::move(read), std::nullopt, std::move(isCurrent));
    co_return;
  }
  LaneReply reply;
  reply.payload = std::move(payload);
  reply.connID = origin->header.connID;
  reply.generation = origin->generation;
  reply.attachment = origin->attachment;
  reply.cutoff = cutoff;
  reply.read = std::move(read);
  reply.onFull = [busy = std::move(busy), cutoff]() { return busy(cutoff); };
  (void)co_await enqueueAgentModelReply(*core, std::move(reply));
}

}  // namespace

support::Duration laneMilliseconds(std::uint64_t ms) {
  constexpr auto largest =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(support::Duration::max()).count());
  // The comparison is made on unsigned values before the cast, so a huge count can neither turn
  // negative nor overflow when converted to the clock's unit.
  if (ms >= largest) return support::Duration::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// Checks the size, reserves a slot, then queues one job. An oversized payload returns before any
// reservation or record, and its onFull is not called.
support::Task<bool> enqueueAgentModelReply(LaneEngine& core, LaneReply reply) {
  if (reply.payload.size() + LaneWire::sealOverheadBytes > LaneWire::maximumFrameBytes) co_return false;
  const support::Instant queuedAt = core.clock().monotonicNow();
  const std::shared_ptr<AgentModelAttachment> attachment = reply.attachment;
  observability::LogFields fields = replyFields(reply, attachment->generation);
  const ReplyKind kind = slotKindOf(reply);
  // Priority follows the kind asked for, not the slot granted, so a busy notice sitting in an
  // ordinary slot still goes out as control.
  const SendPriority priority = kind == ReplyKind::ordinary ? SendPriority::response : SendPriority::control;

  // The reservation runs under the attachment's state lock, so concurrent replies cannot both take
  // the last free slot.
  const ReplyAdmission admission =
      attachment->state.with([&](AgentModelAttachmentState& state) { return reserveReply(state, kind); });
  const std::optional<ReplyKind> granted = grantedKind(admission);
  if (!granted) {
    const bool retired = admission == ReplyAdmission::inactive;
    logAbandoned(core, reply.connID, std::move(fields), retired ? "legRetired" : "queueFull");
    // Only a full queue triggers the notice; on a retired leg it could not be delivered either.
    // The state lock is already released, so the notice may reserve a slot itself.
    if (!retired && reply.onFull) co_await reply.onFull();
    co_return false;
  }
  laneRecord(core, "agent/model write queued", "downlinkWriteQueued", fields, laneCorr(reply.connID));

  auto write = std::make_shared<LaneWrite>();
  write->engine = core.weakSelf();
  write->payload = std::move(reply.payload);
  write->connID = reply.connID;
  write->generation = reply.generation;
  write->attachment = attachment;
  write->cutoff = reply.cutoff;
  write->fields = fields;
  write->queuedAt = queuedAt;
  write->slot = std::make_shared<SlotHold>(attachment, *granted);

  OutboundSendOrder::Job job;
  job.connectionID = reply.connID;
  job.priority = priority;
  job.legGeneration = attachment->generation;
  job.plaintextBytes = static_cast<std::int64_t>(write->payload.size());
  // Runs when the send order gives the job up. It has its own copy of the fields, because the
  // write job moves the ones in LaneWrite.
  job.onAbandon = [slot = write->slot, engine = write->engine, connID = reply.connID, fields] {
    slot->release();
    if (auto alive = engine.lock()) logAbandoned(*alive, connID, fields, "legRetired");
  };
  job.operation = [write]() { return runLaneWrite(write); };

  std::vector<OutboundSendOrder::Job> jobs;
  jobs.push_back(std::move(job));
  // Without waitForWrite, true means queued and nothing more: the reply can still expire or lose
  // its session before its turn.
  if (!reply.waitForWrite) {
    attachment->writer->enqueue(std::move(jobs));
    co_return true;
  }
  co_await attachment->writer->sendBatch(std::move(jobs));
  // An abandoned, expired or failed job also lets the batch return, so the flag and not the return
  // itself tells whether the frame went out.
  co_return write->written.load();
}

support::Task<bool> awaitAgentModelSessionReady(LaneEngine& core, support::Uuid connID, support::Uuid generation,
                                                std::shared_ptr<AgentModelAttachment> attachment,
                                                support::Instant deadline) {
  // The deadline is tested before readiness, so a session that becomes ready too late is still
  // refused. With a deadline 12 ms away, the looks fall at about 0, 5 and 10 ms, and the one near
  // 15 gives up.
  for (;;) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) co_return false;
    if (core.clock().monotonicNow() >= deadline) co_return false;
    const bool active = attachment->state.with([](AgentModelAttachmentState& s) { return s.active; });
    if (!active) co_return false;
    // Three outcomes: empty when the session is gone or replaced, false while its handshake is
    // still running, true when it is done.
    const std::optional<bool> ready =
        core.sessions().withSession(connID, generation, [](SessionSection& section) -> std::optional<bool> {
          const Session* session = section.session();
          if (!session) return std::nullopt;
          return session->handshakeReady;
        });
    if (!ready) co_return false;
    if (*ready) co_return true;
    bool slept = true;
    try {
      co_await core.clock().sleep(laneHandshakePoll);
    } catch (const std::exception& e) {
      // Only a cancelled sleep ends the wait with false; other exceptions from the clock pass
      // through to the caller.
      if (!support::isCancellation(e)) throw;
      slept = false;
    }
    if (!slept) co_return false;
  }
}

LaneBusyNotice makeLaneBusyNotice(std::weak_ptr<LaneEngine> engine, LaneReadOrigin origin) {
  // The origin, with its plaintext, is stored once and shared, so copying the notice or calling it
  // repeatedly does not copy the request.
  auto shared = std::make_shared<const LaneReadOrigin>(std::move(origin));
  return [engine = std::move(engine), shared](std::optional<support::Instant> cutoff) {
    return sendBusyNotice(engine, shared, cutoff);
  };
}

AgentModelReply makeAgentModelReply(std::weak_ptr<LaneEngine> engine, LaneReadOrigin origin) {
  // Made from copies of the engine pointer and the origin, so it must come before the moves below;
  // after them it would be built from emptied values.
  LaneBusyNotice busy = makeLaneBusyNotice(engine, origin);
  auto shared = std::make_shared<const LaneReadOrigin>(std::move(origin));
  return [engine = std::move(engine), shared, busy = std::move(busy)](
             support::Bytes payload, std::optional<support::Instant> cutoff, std::optional<DownlinkReadTrace> read) {
    return replyOnLane(engine, shared, busy, std::move(payload), cutoff, std::move(read));
  };
}

}  // namespace varn::connector
