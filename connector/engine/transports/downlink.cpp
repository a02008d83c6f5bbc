// The sealed downlink: every payload for a device becomes one downlink job of
// the send order, bound to the session incarnation and leg generation it was
// made for and charged to the scheduler's budgets; when it runs it takes the
// session's key and next sequence number, seals and writes. Directed sends,
// broadcasts and the uplink of bridge changes sit on top.

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>

#include "connector/engine/components/request_handlers.h"
#include "connector/engine/control_mirror.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/transports/engine_transports.h"
#include "connector/engine/transports/transports_internal.h"
#include "connector/model/data_plane_changes.h"
#include "connector/scheduling/transport_scheduler.h"
#include "connector/transport/session_crypto.h"
#include "support/parked_task.h"
#include "support/task_handle.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace transports_detail;

namespace {

constexpr std::size_t frameHeaderBytes = 22;

// What one job's two callbacks use, in one allocation (the job's shared
// object, which the send order keeps while either may run; the callbacks are
// closures of a pointer to it, kept inside their std::function): what its
// records need, its payload, its session, its claim on a queued result and
// its charge, each given back once, by whichever path ends the job, or when
// the job is dropped unrun (never drop that while holding the scheduler's
// lock). The charge's once-action lives here too: the send that it is handed
// to holds this context, payload and all, as long as it holds the charge.
struct AbandonContext : std::enable_shared_from_this<AbandonContext> {
  bool traced = false;
  std::optional<observability::LogFields> trace;
  support::Instant created;  // for the records of a traced job only
  std::weak_ptr<EngineCore> engine;
  std::string corr;
  support::Uuid connID;
  support::Uuid generation;
  std::uint64_t leg = 0;
  std::optional<GitNoticeScope> gitScope;
  std::function<bool()> isCurrent;
  support::Bytes payload;
  std::optional<support::Uuid> claim;  // set once it is retained
  std::atomic<bool> claimReleased{false};
  std::optional<OnceAction::Holding<RetainRelease>> charge;  // set once it is charged

  explicit AbandonContext(std::weak_ptr<EngineCore> core) : engine(std::move(core)) {}
  AbandonContext(const AbandonContext&) = delete;
  AbandonContext& operator=(const AbandonContext&) = delete;
  ~AbandonContext() {
    try {
      releaseClaim();
    } catch (...) {
      // A destructor lets nothing out.
    }
  }

  // Most contexts end with their claim given back: no lock of the engine then.
  void releaseClaim() {
    if (!claim || claimReleased.load()) return;
    if (auto core = engine.lock()) releaseClaim(*core);
  }
  // The same from a job's run, which holds the engine already.
  void releaseClaim(EngineCore& core) {
    if (!claim || claimReleased.exchange(true)) return;
    core.scheduler().releaseQueuedResult(*claim);
  }
  void releaseCharge() {
    if (charge) charge->run();
  }

  void log(const std::string& outcome) const {
    if (!traced || !trace) return;
    auto core = engine.lock();
    if (!core) return;
    observability::LogFields fields = *trace;
    fields.insert_or_assign("outcome", public_(outcome));
    fields.insert_or_assign("queueMs", public_(decimal(wholeMs(created, core->clock().monotonicNow()))));
    core->log(LogLevel::info, "relay.data", "read response did not start a write", "downlinkWriteAbandoned",
              std::move(fields), corr);
  }
};

OutboundSendOrder::Job refusedJob(const support::Uuid& connID, OutboundSendOrder::Priority priority,
                                  std::optional<std::uint64_t> legGeneration) {
  OutboundSendOrder::Job job;
  job.connectionID = connID;
  job.priority = priority;
  job.legGeneration = legGeneration;
  job.plaintextBytes = 0;
  job.onAbandon = [] {};
  job.operation = []() -> support::Task<void> { co_return; };
  return job;
}

}  // namespace

std::optional<EngineTransports::Reserved> EngineTransports::reserveOutboundSeq(
    EngineBox& box, const support::Uuid& connID, const support::Uuid& generation,
    const std::optional<GitNoticeScope>& gitScope) {
  if (box.state == EngineState::idle) return std::nullopt;
  Session* session = box.session(connID, generation);
  if (!session) return std::nullopt;
  if (gitScope && (!session->gitNoticeScope || !(*session->gitNoticeScope == *gitScope))) return std::nullopt;
  return Reserved(session->key, session->takeOutboundSeq());
}

void EngineTransports::bumpStat(bool encrypted) {
  core_.withState([encrypted](EngineBox& box) {
    if (encrypted) {
      ++box.stats.framesEncrypted;
    } else {
      ++box.stats.badFrames;
    }
  });
}

void EngineTransports::logDownlinkSessionGone(const support::Uuid& connID) {
  core_.log(LogLevel::debug, "relay.data", "directed downlink dropped; session no longer registered",
            "downlinkSessionGone", {{"connID", public_(connID.text())}}, connID.text());
}

OutboundSendOrder::Job EngineTransports::makeDownlinkJob(const IngressBinding& binding, const support::Uuid& connID,
                                                         const support::Uuid& generation, support::Bytes plaintext,
                                                         OutboundSendOrder::Priority priority,
                                                         std::optional<GitDownlinkTrace> git,
                                                         std::optional<ReadTrace> read,
                                                         std::optional<GitNoticeScope> gitScope,
                                                         std::function<bool()> isCurrent, bool handoffResult) {
  auto context = std::make_shared<AbandonContext>(core_.weak_from_this());

  std::optional<std::uint64_t> legGeneration;
  if (binding.ticket && binding.ticket->connID == connID) {
    legGeneration = binding.ticket->legGeneration;
  } else {
    legGeneration = core_.withState([&](EngineBox& box) -> std::optional<std::uint64_t> {
      const Session* session = box.session(connID, generation);
      if (!session) return std::nullopt;
      return session->legGeneration;
    });
  }

  context->traced = git.has_value() || read.has_value();
  context->trace = downlinkTraceFields(plaintext, git, read);
  // Read only by the records of a traced job.
  if (context->trace) context->created = core_.clock().monotonicNow();
  if (legGeneration && context->trace) {
    context->trace->insert_or_assign("legGeneration", public_(decimal(static_cast<std::int64_t>(*legGeneration))));
  }
  // The correlation is read only by the records of a traced job.
  if (context->trace) {
    std::string text = connID.text();
    context->corr = context->traced ? text.substr(0, 12) : std::move(text);
    core_.log(LogLevel::info, "relay.data", "downlink write queued", "downlinkWriteQueued", *context->trace,
              context->corr);
  }
  if (!legGeneration) {
    context->log("sessionGone");
    return refusedJob(connID, priority, std::nullopt);
  }

  const auto bytes = static_cast<std::int64_t>(plaintext.size());
  std::optional<support::Uuid> claim;
  if (handoffResult && !binding.allowExpiredSend) claim = binding.workID;
  // The claim and the charge are taken in one hold of the scheduler's lock,
  // and a refusal gives back there what it took. A payload larger than a
  // whole session budget could never be charged: it is refused on its own,
  // and the session it was meant for stays open.
  TransportScheduler& scheduler = core_.scheduler();
  const bool oversize = bytes > scheduler.policy().sessionRetainedBytes;
  bool expired = false;
  std::optional<RetainFault> fault;
  scheduler.withLock([&](TransportScheduler::Locked& locked) {
    if (claim && !locked.retainQueuedResult(*claim)) {
      expired = true;
      return;
    }
    if (!oversize) {
      fault = locked.charge(connID, generation, *legGeneration, bytes);
      if (!fault) return;
      locked.release(connID, bytes, false);
    }
    if (claim) locked.releaseQueuedResult(*claim);
  });
  if (expired) {
    context->log("requestExpired");
    return refusedJob(connID, priority, legGeneration);
  }
  if (oversize || fault) {
    if (fault) applyRetainFault(*fault);
    context->log("retainRejected");
    return refusedJob(connID, priority, legGeneration);
  }
  // The claim's queued-result count goes back with the context (releaseClaim).
  context->claim = claim;
  context->charge.emplace(RetainRelease{context->engine, connID, bytes});

  context->connID = connID;
  context->generation = generation;
  context->leg = *legGeneration;
  context->gitScope = std::move(gitScope);
  context->isCurrent = std::move(isCurrent);
  context->payload = std::move(plaintext);
  AbandonContext* const ctx = context.get();
  auto onAbandon = [ctx] {
    ctx->releaseClaim();
    ctx->releaseCharge();
    ctx->log("legRetired");
  };
  auto operation = [ctx]() -> support::Task<void> {
    // The order holds the context (the job's shared object) until this ends.
    AbandonContext* const context = ctx;
    const support::Uuid& connID = context->connID;
    const std::uint64_t leg = context->leg;
    auto core = context->engine.lock();
    if (!core) {
      context->releaseCharge();
      context->releaseClaim();
      co_return;
    }
    EngineTransports& self = transportsOf(*core);
    if (context->claim && !core->scheduler().claimResultSend(*context->claim)) {
      context->releaseCharge();
      context->log("requestExpired");
    } else if (context->isCurrent && !context->isCurrent()) {
      context->releaseCharge();
      context->log("requestRetired");
    } else {
      std::optional<Reserved> reserved =
          core->withState([&](EngineBox& box) {
            return reserveOutboundSeq(box, connID, context->generation, context->gitScope);
          });
      if (!reserved) {
        context->releaseCharge();
        self.logDownlinkSessionGone(connID);
        context->log("sessionGone");
      } else {
        // Sealed and written in this task: one coroutine a job, not one
        // more for the sealed send. The records' fields, correlation and
        // times are made for traced replies only: nothing else reads them.
        support::Clock& clock = core->clock();
        const bool traced = context->trace.has_value();
        const support::Instant t0 = traced ? clock.monotonicNow() : support::Instant{};
        std::string corr;
        observability::LogFields fields;
        if (traced) {
          const std::string text = connID.text();
          corr = context->traced ? text.substr(0, 12) : text;
          fields = *context->trace;
          fields.insert_or_assign("seq", public_(decimal(reserved->seq())));
          fields.insert_or_assign("legGeneration", public_(decimal(static_cast<std::int64_t>(leg))));
          observability::LogFields started = fields;
          started.insert_or_assign("queueMs", public_(decimal(wholeMs(context->created, t0))));
          core->log(LogLevel::info, "relay.data", "downlink write started", "downlinkWriteStarted", std::move(started),
                    corr);
        }
        support::Bytes sealed;
        bool sealFailed = false;
        try {
          // With room for the frame's header, which the leg puts in front.
          sealed = SessionCrypto::seal(context->payload, reserved->key(), pairing::RelayFrame::headerSize);
        } catch (const std::exception&) {
          sealFailed = true;
        }
        // Read no more: the plaintext goes now rather than with the job,
        // which the leg's send keeps (through its charge) until it is done.
        support::Bytes().swap(context->payload);
        if (sealFailed) {
          context->releaseCharge();
          self.bumpStat(false);
          if (traced) {
            fields.insert_or_assign("writeMs", public_(decimal(wholeMs(t0, clock.monotonicNow()))));
            fields.insert_or_assign("outcome", public_("failed"));
            fields.insert_or_assign("failureStage", public_("seal"));
            core->log(LogLevel::info, "relay.data", "downlink transport write returned", "downlinkWriteReturned",
                      std::move(fields), corr);
          }
        } else {
          const support::Instant t1 = traced ? clock.monotonicNow() : support::Instant{};
          pairing::RelayFrameHeader header;
          header.version = 1;
          header.type = pairing::RelayFrameType::data;
          header.connID = connID;
          header.seq = reserved->seq();
          const auto frameBytes = static_cast<std::int64_t>(sealed.size() + frameHeaderBytes);
          bool written = true;
          try {
            // Started here and awaited in this frame (no coroutine around it).
            const support::Executor executor = co_await boost::asio::this_coro::executor;
            const auto write = self.startLegWrite(header, std::move(sealed), leg, nullptr,
                                                  OnceAction::within(context->shared_from_this(), *context->charge),
                                                  executor);
            co_await support::parkTask([&write](support::ParkedTask task) { write->park(std::move(task)); });
            write->rethrowOutcome();
          } catch (...) {
            written = false;  // counted and logged below; the error goes no further
          }
          self.bumpStat(written);
          if (traced) {
            const support::Instant end = clock.monotonicNow();
            fields.insert_or_assign("writeMs", public_(decimal(wholeMs(t0, end))));
            fields.insert_or_assign("outcome", public_(written ? "accepted" : "failed"));
            fields.insert_or_assign("prepareMs", public_(decimal(wholeMs(t0, t1))));
            fields.insert_or_assign("transportMs", public_(decimal(wholeMs(t1, end))));
            fields.insert_or_assign("frameBytes", public_(decimal(frameBytes)));
            if (!written) fields.insert_or_assign("failureStage", public_("transport"));
            core->log(LogLevel::info, "relay.data", "downlink transport write returned", "downlinkWriteReturned",
                      std::move(fields), corr);
          }
        }
      }
    }
    context->releaseClaim(*core);
  };
  // Made in place: each callback straight into its member.
  return OutboundSendOrder::Job{.connectionID = connID,
                                .priority = priority,
                                .legGeneration = legGeneration,
                                .plaintextBytes = bytes,
                                .onAbandon = onAbandon,
                                .operation = operation,
                                .shared = std::move(context)};
}

support::Task<void> EngineTransports::sendSealedToSession(IngressBinding binding, support::Uuid connID,
                                                          std::vector<support::Bytes> plaintexts) {
  for (support::Bytes& plaintext : plaintexts) {
    const std::optional<support::Uuid> generation = core_.replyGeneration(binding, connID);
    if (!generation) continue;
    std::vector<OutboundSendOrder::Job> batch;
    batch.push_back(makeDownlinkJob(binding, connID, *generation, std::move(plaintext),
                                    OutboundSendOrder::Priority::state, std::nullopt, std::nullopt, std::nullopt,
                                    nullptr, false));
    co_await core_.outboundOrder().sendBatch(std::move(batch));
  }
}

support::Task<void> EngineTransports::broadcastPlaintext(support::Bytes plaintext) {
  std::vector<std::pair<support::Uuid, support::Uuid>> sessions = core_.withState([](EngineBox& box) {
    std::vector<std::pair<support::Uuid, support::Uuid>> out;
    out.reserve(box.sessions.size());
    for (const auto& [connID, session] : box.sessions) out.emplace_back(connID, session.generation);
    return out;
  });
  if (sessions.empty()) co_return;
  std::vector<OutboundSendOrder::Job> batch;
  batch.reserve(sessions.size());
  const IngressBinding none;
  for (const auto& [connID, generation] : sessions) {
    batch.push_back(makeDownlinkJob(none, connID, generation, plaintext, OutboundSendOrder::Priority::state,
                                    std::nullopt, std::nullopt, std::nullopt, nullptr, false));
  }
  co_await core_.outboundOrder().sendBatch(std::move(batch));
}

support::Task<void> EngineTransports::broadcastSealed(std::vector<support::Bytes> plaintexts) {
  for (support::Bytes& plaintext : plaintexts) {
    co_await broadcastPlaintext(std::move(plaintext));
  }
}

support::Task<void> EngineTransports::uplink(domain::TolmChange change, Ecosystem eco) {
  if (change.as<domain::change::HistoryReplaced>() || change.as<domain::change::WireDirectorySnapshot>()) co_return;
  core_.controlMirror().record(change, eco);
  co_await pushTap_.pushTap(change, eco);
  std::vector<support::Bytes> payloads;
  std::optional<std::string> failure;
  try {
    payloads = DataPlaneCodec::encodeBatches(change, eco);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    core_.withState([](EngineBox& box) { ++box.stats.badFrames; });
    core_.log(LogLevel::warning, "relay.data", "change encode failed: " + *failure, "uplinkEncodeFailed",
              {{"eco", public_(std::string(support::rawValue(eco)))}});
    co_return;
  }
  for (support::Bytes& payload : payloads) {
    co_await broadcastPlaintext(std::move(payload));
  }
}

}  // namespace varn::connector
