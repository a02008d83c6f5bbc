/*
 * Simulates a leg with in-memory lists and an event stream whose both ends it holds. Inbound
 * frames go through deliver, which discards, holds or yields them according to the switches, while
 * lateFrame skips those switches. Public operations other than events hop onto the strand first;
 * yieldFrame and flushSwallowed do not hop themselves and rely on their callers being there.
 */
#include "net/fault_leg.h"

#include "net/caught_error_log.h"
#include "net/tolm_net_log.h"

#include <string>

#include "support/task_handle.h"

namespace varn::net {

using support::Task;

std::shared_ptr<FaultLeg> FaultLeg::create(const support::Executor& executor,
                                           std::shared_ptr<TolmNetScheduler> scheduler) {
  // std::make_shared needs a public constructor; the private Token type keeps that constructor
  // reserved for create.
  return std::make_shared<FaultLeg>(Token{}, executor, std::move(scheduler));
}

FaultLeg::FaultLeg(Token, const support::Executor& executor, std::shared_ptr<TolmNetScheduler> scheduler)
    : FaultLeg(executor, std::move(scheduler),
               support::makeAsyncStream<TolmNetLegEvent>(support::StreamBuffering::unbounded())) {}

FaultLeg::FaultLeg(const support::Executor& executor, std::shared_ptr<TolmNetScheduler> scheduler,
                   EventChannel channel)
    : Actor(executor),
      events_(std::move(channel.first)),
      continuation_(std::move(channel.second)),
      scheduler_(std::move(scheduler)) {}

Task<void> FaultLeg::send(TolmNetFrameHeader header, support::Bytes payload) {
  return onStrand([this, header, payload = std::move(payload)]() -> Task<void> {
    TolmNetFrame frame{header, payload};
    // Copied here and moved below, so a dropped frame is found in both lists.
    if (droppingOutbound_) droppedOutbound_.push_back(frame);
    sentFrames_.push_back(std::move(frame));
    co_return;
  });
}

void FaultLeg::yieldFrame(TolmNetFrameHeader header, support::Bytes payload) {
  continuation_.yield(TolmNetLegEventFrame{header, std::move(payload)});
}

Task<void> FaultLeg::deliver(TolmNetFrameHeader header, support::Bytes payload) {
  return onStrand([this, header, payload = std::move(payload)]() -> Task<void> {
    // Tested before the hold, so a refused frame is never kept and a later flush cannot release
    // it. Frames already held when refuseHandshake runs are still released.
    if (refusing_) co_return;
    if (swallowing_) {
      swallowed_.push_back(TolmNetFrame{header, payload});
      co_return;
    }
    yieldFrame(header, payload);
  });
}

Task<void> FaultLeg::dropOutbound() {
  return onStrand([this]() -> Task<void> {
    droppingOutbound_ = true;
    co_return;
  });
}

Task<void> FaultLeg::refuseHandshake() {
  return onStrand([this]() -> Task<void> {
    refusing_ = true;
    co_return;
  });
}

void FaultLeg::flushSwallowed() {
  // There is no suspension between clearing the switch and yielding the held frames, so on the
  // strand no new frame can slip in ahead of older ones.
  swallowing_ = false;
  for (auto& frame : swallowed_) yieldFrame(frame.header, std::move(frame.payload));
  swallowed_.clear();
}

Task<void> FaultLeg::swallow(support::Duration duration) {
  return onStrand([this, duration]() -> Task<void> {
    if (swallowing_) co_return;
    // Set before the timer task starts, so a frame delivered right after swallow returns is
    // already held.
    swallowing_ = true;
    support::spawn(executor(), [self = shared_from_this(), duration]() -> Task<void> {
      try {
        co_await self->scheduler_->sleep(duration);
      } catch (...) {
        // A failed or cancelled sleep releases at once.
        logCaughtError("FaultLeg.swallow", std::current_exception());
      }
      // Placed after the try block so that it runs whether the sleep ended normally or threw;
      // otherwise the frames would stay held.
      self->flushSwallowed();
    });
  });
}

Task<void> FaultLeg::lateFrame(support::Duration after, TolmNetFrameHeader header, support::Bytes payload) {
  return onStrand([this, after, header, payload = std::move(payload)]() -> Task<void> {
    support::spawn(executor(), [self = shared_from_this(), after, header, payload]() -> Task<void> {
      try {
        co_await self->scheduler_->sleep(after);
      } catch (...) {
        // A failed or cancelled sleep delivers at once.
        logCaughtError("FaultLeg.lateFrame", std::current_exception());
      }
      self->yieldFrame(header, payload);
    });
    // Returns once the timer task is started, not when the frame arrives.
    co_return;
  });
}

Task<void> FaultLeg::dieAt(FaultPhase phase) {
  return onStrand([this, phase]() -> Task<void> {
    if (dead_) co_return;
    dead_ = true;
    // The closed event has to be yielded before finish, since the stream ends there.
    continuation_.yield(
        TolmNetLegEventClosed{deathCloseCode, "fault:dieAt:" + std::string(support::rawValue(phase))});
    continuation_.finish();
  });
}

Task<std::vector<TolmNetFrame>> FaultLeg::sentFrames() {
  // Copies the list on the strand, so the caller gets a snapshot that later sends do not change.
  return onStrand([this]() -> Task<std::vector<TolmNetFrame>> { co_return sentFrames_; });
}

Task<std::vector<TolmNetFrame>> FaultLeg::droppedOutbound() {
  return onStrand([this]() -> Task<std::vector<TolmNetFrame>> { co_return droppedOutbound_; });
}

}  // namespace varn::net
