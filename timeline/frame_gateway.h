#pragma once
// The driver of a timeline's display frames: while it runs, a repeating timer
// sixty times a second hands the model one frame (`advanceFrame`), so that
// streamed text is revealed at its pace and a live turn's header redraws once
// a second. Each firing posts one task to the main executor, which reads the
// clock and advances the model; frames never run inside the timer's own call.
//
// The timer comes from a source the view layer supplies (a precise Qt timer
// that also fires while the user drags); tests drive one by hand. The gateway
// keeps its model alive; the timer and the posted frames hold the gateway only
// weakly, so a released gateway ends its frames even when it was never
// stopped. Main thread only.

#include <chrono>
#include <functional>
#include <memory>

#include "support/task.h"

namespace varn::support {
class Clock;
}

namespace varn::timeline {

class TimelineListModel;

// A running repeating timer; destroying it stops it.
class FrameTimer {
 public:
  virtual ~FrameTimer() = default;
};

class FrameTimerSource {
 public:
  virtual ~FrameTimerSource() = default;
  // Calls `fire` every `interval` on the main thread until the answer is
  // destroyed.
  virtual std::unique_ptr<FrameTimer> startRepeating(std::chrono::nanoseconds interval, std::function<void()> fire) = 0;
};

class FrameGateway : public std::enable_shared_from_this<FrameGateway> {
 public:
  static constexpr std::chrono::nanoseconds kFrameInterval{16'666'667};  // 1/60 s

  // Not running. Frames read `clock`'s wall time as seconds since 2001.
  static std::shared_ptr<FrameGateway> make(std::shared_ptr<TimelineListModel> model,
                                            std::shared_ptr<FrameTimerSource> timers,
                                            std::shared_ptr<const support::Clock> clock, support::Executor mainExecutor);
  ~FrameGateway();
  FrameGateway(const FrameGateway&) = delete;
  FrameGateway& operator=(const FrameGateway&) = delete;

  // Both idempotent; each start makes a new timer.
  void start();
  void stop();
  bool isRunning() const { return isRunning_; }

 private:
  FrameGateway(std::shared_ptr<TimelineListModel> model, std::shared_ptr<FrameTimerSource> timers,
               std::shared_ptr<const support::Clock> clock, support::Executor mainExecutor);

  std::shared_ptr<TimelineListModel> model_;
  std::shared_ptr<FrameTimerSource> timers_;
  std::shared_ptr<const support::Clock> clock_;
  support::Executor executor_;
  std::unique_ptr<FrameTimer> displayLink_;
  bool isRunning_ = false;
};

}  // namespace varn::timeline
