/*
 * Admits and runs two kinds of device read, creation options and provider status. Both decode the
 * payload and pass `admit`, which checks the session and turns the request's budget into a cutoff.
 * A creation options read is then started by the shared read work inside the session section,
 * while a provider status read is awaited, encoded and sent here. Since time passes at each await,
 * the provider status path tests its cutoff again before each costly step and hands the same test
 * to the outgoing job.
 */
#include "connector/lane/reads/options_read_requests.h"

#include <limits>
#include <utility>
#include <vector>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/lane_engine.h"
#include "connector/ingress/response_send.h"
#include "connector/lane/core/lane_read_budget.h"
#include "connector/lane/core/lane_sections.h"
#include "connector/model/creation_options_wire.h"
#include "connector/model/options_read_budget.h"
#include "connector/model/provider_status_wire.h"
#include "connector/scheduling/outbound_send_order.h"
#include "connector/scheduling/transport_scheduler.h"
#include "support/error_description.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
namespace Budget = OptionsReadBudget;

}  // namespace

void OptionsReadRequests::badFrame(const support::Uuid& connID, std::string message) const {
  engine_.replying().countBadFrame();
  engine_.log(LogLevel::warning, "relay.data", std::move(message), "badFrame", {}, connID.text());
}

// Has three outcomes: the session is gone, the budget was rejected (already counted and logged
// here), or the read may go on with an optional cutoff. Callers must test both flags before they
// use the cutoff, which is empty in either failure.
OptionsReadRequests::Admission OptionsReadRequests::admit(const OptionsRead& read,
                                                          std::optional<std::uint64_t> remainingMs, bool capped,
                                                          const char* rejectedMessage) const {
  struct Seen {
    std::optional<bool> negotiated;
    std::optional<std::uint64_t> laneBudget;
  };
  // Taken before the session section is entered, so the snapshot is not made under the state lock.
  const std::optional<std::uint64_t> laneBudget = budget_.snapshot().agentModel;
  const Seen seen = engine_.sessions().withSession(read.connID, read.generation, [&](SessionSection& section) {
    return Seen{sessionReadBudget(section.session()), laneBudget};
  });
  // An empty value means that the session is gone; false means a live session that did not
  // negotiate read budgets, which still goes through the budget decision.
  if (!seen.negotiated) return Admission{true, false, std::nullopt};
  // An uncapped read keeps the request's budget: no cap above it.
  const std::optional<std::uint64_t> cap =
      capped ? seen.laneBudget : std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max());
  const Budget::Decision decision =
      Budget::decide(remainingMs, *seen.negotiated, cap, read.enqueuedAt, engine_.clock().monotonicNow());
  switch (decision.kind) {
    case Budget::Decision::Kind::accepted: return Admission{false, false, decision.deadline};
    // Admitted without a cutoff. Creation options pass the empty value on, while provider status
    // falls back to its queue cutoff.
    case Budget::Decision::Kind::legacy: return Admission{false, false, std::nullopt};
    case Budget::Decision::Kind::rejected: break;
  }
  badFrame(read.connID, rejectedMessage);
  return Admission{false, true, std::nullopt};
}

support::Task<void> OptionsReadRequests::dispatchCreationOptionsRead(OptionsRead read) const {
  const std::optional<CreationOptionsRequest> request =
      support::tryDecode([&] { return CreationOptionsWire::decodeUplink(read.payload); });
  if (!request) {
    badFrame(read.connID, "creationOptionsRequest decode failed");
    co_return;
  }
  // Over the cloud relay, a request that names no provider ends silently, before admission, so its
  // budget is never judged or counted.
  if (!request->provider && engine_.usesCloudRelay()) co_return;
  // Only a read that carries a lane reply is capped by the lane's budget.
  const Admission admission = admit(read, request->remainingMs, static_cast<bool>(read.agentModelReply),
                                    "creationOptions read budget rejected");
  if (admission.gone || admission.rejected) co_return;

  // The request ID is joined with connection and generation, so equal IDs from two sessions, or
  // from one connection before and after a new generation, stay distinct.
  const CreationOptionsReadKey key{read.connID, read.generation, request->requestID};
  const Ecosystem eco = request->eco;
  // The bindings' and the read work's locks each inside the state lock, one
  // after the other (their ranks' order).
  std::optional<support::TaskHandle<void>> handedBack =
      engine_.sessions().withSession(read.connID, read.generation, [&](SessionSection& section) {
        // Sampling and starting share one session section, so the session can't be replaced
        // between them.
        const std::optional<CreationSample> sample = engine_.creation().sampleIfLaneReady(eco, true);
        return reads_->begin(section.session(), key, sample, *request, admission.cutoff, read.agentModelReply,
                             read.binding);
      });
  // Awaited after the section has closed, since waiting inside it would hold the state lock for
  // the whole read. An empty handle leaves nothing to wait for here.
  if (handedBack) co_await handedBack->value();
}

support::Task<void> OptionsReadRequests::handleProviderStatusRequest(OptionsRead read) const {
  LaneEngine& engine = engine_;
  if (engine.usesCloudRelay()) co_return;
  const std::optional<ProviderStatusRequest> request =
      support::tryDecode([&] { return ProviderStatusWire::decodeUplink(read.payload); });
  if (!request) {
    badFrame(read.connID, "providerStatus decode failed");
    co_return;
  }
  support::Duration queueDeadline{};
  // The policy is read under the scheduler's lock and copied out, so the lock is not held any
  // longer.
  engine.scheduler().withLock(
      [&](TransportScheduler::Locked&) { queueDeadline = engine.scheduler().policy().queueDeadline; });
  const support::Instant queueCutoff = read.enqueuedAt + queueDeadline;
  const Admission admission = admit(read, request->remainingMs, true, "providerStatus read budget rejected");
  if (admission.gone || admission.rejected) co_return;
  // An admitted deadline replaces the queue cutoff, even a later one. For a read enqueued at 1000
  // ms with a queue deadline of 300 ms, the fallback is 1300; an accepted deadline of 5000 gives
  // 5000.
  const support::Instant cutoff = admission.cutoff.value_or(queueCutoff);
  // The cutoff instant itself counts as too late, here and in the later tests.
  if (engine.clock().monotonicNow() >= cutoff) co_return;

  const bool counted = request->eco == Ecosystem::paseo;
  const support::Uuid connID = read.connID;
  const support::Uuid generation = read.generation;
  const auto countRead = [&](std::int64_t delta) {
    engine.sessions().withSession(connID, generation,
                                  [&](SessionSection& section) { countProviderRead(section.session(), delta); });
  };
  // Paired with the decrement after the await. Nothing between the two may return or let an
  // exception out, or the session would stay counted.
  if (counted) countRead(1);
  // The callback goes to the provider read, so it holds the engine weakly and does not keep it
  // alive. It turns false once the engine is gone or the session no longer has provider status
  // negotiated.
  std::weak_ptr<LaneEngine> weak = engine.weakSelf();
  std::function<bool()> isCurrent = [weak, connID, generation] {
    std::shared_ptr<LaneEngine> held = weak.lock();
    return held && held->sessions().withSession(connID, generation, [](SessionSection& section) {
      return providerStatusNegotiated(section.session());
    });
  };
  const CreationOptionsRead intent = request->read.value_or(CreationOptionsRead::cacheAllowed);
  std::optional<ProviderStatusDownlink> answer;
  std::exception_ptr failure;
  try {
    answer = co_await reads_->providerDirectory(request->eco, intent, cutoff, false, isCurrent);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and on failure alike, because the exception was parked above.
  if (counted) countRead(-1);
  if (failure || !answer) co_return;
  // The answer may have arrived too late, in which case it is dropped before encoding.
  if (engine.clock().monotonicNow() >= cutoff) co_return;

  support::Bytes reply;
  try {
    reply = ProviderStatusWire::encodeDownlink(request->requestID, request->eco, *answer);
  } catch (...) {
    recordEncodeFailure(engine.replying(), connID, support::rawValue(request->eco),
                        support::describeError(std::current_exception()));
    co_return;
  }
  if (read.agentModelReply) {
    std::optional<DownlinkReadTrace> trace = DownlinkReadTrace{"providerStatusResponse", request->requestID};
    co_await read.agentModelReply(std::move(reply), cutoff, std::move(trace));
    co_return;
  }
  // Asked only now because the work may have become invalid during the await. A binding without a
  // work ID, or one that allows expired sends, skips the test.
  if (read.binding.workID && !read.binding.allowExpiredSend) {
    bool invalid = false;
    const support::Uuid workID = *read.binding.workID;
    engine.scheduler().withLock([&](TransportScheduler::Locked& locked) { invalid = locked.workInvalid(workID); });
    if (invalid) co_return;
  }
  std::shared_ptr<support::Clock> clock = engine.sharedClock();
  // Captures the clock and cutoff by value, as the queued job can outlive this coroutine.
  std::function<bool()> beforeCutoff = [clock, cutoff] { return clock->monotonicNow() < cutoff; };
  std::vector<OutboundSendOrder::Job> jobs;
  jobs.push_back(engine.transports().makeDownlinkJob(
      read.binding, connID, generation, std::move(reply), OutboundSendOrder::Priority::response, std::nullopt,
      DownlinkReadTrace{"providerStatusResponse", request->requestID}, std::nullopt, std::move(beforeCutoff), true));
  engine.outboundOrder().enqueue(std::move(jobs));
}

}  // namespace varn::connector
