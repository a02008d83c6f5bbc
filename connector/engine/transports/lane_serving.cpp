// Serves a leg of the agent/model lane or a read-relay-v2 data leg. Each
// leg gets a lane generation and an attachment with its own send order;
// every frame goes to the lane's read admission in receive order (on a data
// leg only its own session's frames); the attachment goes when the leg ends.

#include <boost/asio/this_coro.hpp>

#include "connector/engine/components/lane_reads.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/transports/engine_transports.h"
#include "connector/engine/transports/transports_internal.h"
#include "git/git_operation_registry.h"
#include "support/task_handle.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace transports_detail;

namespace {

constexpr std::int64_t laneControlBurst = 2;
constexpr std::int64_t laneResponseBurst = 4;
constexpr std::size_t laneFrameHeaderBytes = 22;

}  // namespace

support::Task<void> EngineTransports::serveAgentModelLeg(std::shared_ptr<RelayLeg> leg,
                                                         std::optional<support::Uuid> connID) {
  const std::uint64_t generation = core_.withAgentModelLeg([&](AgentModelLegState& lane) {
    ++lane.generation;
    if (!connID) {
      lane.leg = leg;
      lane.firstAttemptResolved = true;
    }
    return lane.generation;
  });
  auto attachment = std::make_shared<AgentModelAttachment>();
  attachment->operationRouteID = support::Uuid::random();
  attachment->generation = generation;
  attachment->leg = leg;
  attachment->connID = connID;
  attachment->writer =
      OutboundSendOrder::make(core_.executor(), core_.sharedClock(), laneControlBurst, laneResponseBurst);

  const std::string legGeneration = decimal(static_cast<std::int64_t>(generation));
  bool cancelled = false;
  try {
    support::AsyncStream<RelayLegFrame>& frames = leg->frames();
    for (;;) {
      std::optional<RelayLegFrame> frame = co_await nextLegFrame(frames);
      if (!frame) break;
      if (connID) {
        const std::string corr = connID->text().substr(0, 12);
        const std::string seq = decimal(frame->header.seq);
        if (frame->header.connID != *connID) {
          core_.log(LogLevel::info, "relay.data", "read-v2 frame rejected", "readV2FrameRejected",
                    {{"seq", public_(seq)},
                     {"reason", public_("connectionMismatch")},
                     {"legGeneration", public_(legGeneration)}},
                    corr);
          continue;
        }
        core_.log(LogLevel::info, "relay.data", "read-v2 frame received from transport", "readV2FrameReceived",
                  {{"seq", public_(seq)},
                   {"frameBytes", public_(decimal(static_cast<std::int64_t>(frame->payload.size() +
                                                                             laneFrameHeaderBytes)))},
                   {"legGeneration", public_(legGeneration)}},
                  corr);
      }
      co_await core_.laneReads().admitAgentModelRead(frame->header, std::move(frame->payload), attachment);
    }
  } catch (const std::exception& e) {
    if (!support::isCancellation(e)) throw;
    cancelled = true;
  }
  // Stopping the engine both cancels this task and closes the leg; when the
  // frames end first, the cancellation is still pending and would cut the
  // teardown short, leaving the attachment active and its replies queued.
  if (!cancelled) cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) co_await boost::asio::this_coro::reset_cancellation_state();

  if (!connID) core_.withAgentModelLeg([](AgentModelLegState& lane) { lane.leg.reset(); });
  const support::Uuid route = attachment->operationRouteID;
  co_await core_.laneReads().gitOperations()->detach(route);
  attachment->state.with([](AgentModelAttachmentState& state) { state.active = false; });
  co_await leg->close();
  (void)co_await attachment->writer->retire(generation);
  if (cancelled) support::throwCancellation();
}

}  // namespace varn::connector
