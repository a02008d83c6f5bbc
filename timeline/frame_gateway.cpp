/*
 * Turns a repeating timer into model frames in two hops: each firing posts a task, and that task
 * hands the clock's current time to the model, until stop drops the timer.
 */
#include "timeline/frame_gateway.h"

#include <boost/asio/post.hpp>
#include <stdexcept>
#include <utility>

#include "support/clock.h"
#include "timeline/timeline_list_model.h"

namespace varn::timeline {

std::shared_ptr<FrameGateway> FrameGateway::make(std::shared_ptr<TimelineListModel> model,
                                                 std::shared_ptr<FrameTimerSource> timers,
                                                 std::shared_ptr<const support::Clock> clock,
                                                 support::Executor mainExecutor) {
  if (!model || !timers || !clock) throw std::invalid_argument("a frame gateway needs a model, timers and a clock");
  return std::shared_ptr<FrameGateway>(
      new FrameGateway(std::move(model), std::move(timers), std::move(clock), std::move(mainExecutor)));
}

FrameGateway::FrameGateway(std::shared_ptr<TimelineListModel> model, std::shared_ptr<FrameTimerSource> timers,
                           std::shared_ptr<const support::Clock> clock, support::Executor mainExecutor)
    : model_(std::move(model)), timers_(std::move(timers)), clock_(std::move(clock)),
      executor_(std::move(mainExecutor)) {}

FrameGateway::~FrameGateway() = default;

void FrameGateway::start() {
  if (isRunning_) return;
  isRunning_ = true;
  // A strong capture could close a ring, with the gateway owning a timer whose callback owns the
  // gateway.
  const std::weak_ptr<FrameGateway> weak = weak_from_this();
  displayLink_ = timers_->startRepeating(kFrameInterval, [weak] {
    const auto self = weak.lock();
    if (!self) return;
    // The task locks the gateway again because it may be released between the firing and the task.
    // A task already posted when stop runs still advances one frame.
    boost::asio::post(self->executor_, [weak] {
      const auto gateway = weak.lock();
      if (!gateway) return;
      gateway->model_->advanceFrame(gateway->clock_->now().secondsSince2001);
    });
  });
}

void FrameGateway::stop() {
  if (!isRunning_) return;
  isRunning_ = false;
  displayLink_.reset();
}

}  // namespace varn::timeline
