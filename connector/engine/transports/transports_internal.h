#pragma once
// Helpers the source files of the transports component share.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/engine/transports/engine_transports.h"
#include "observability/log_record.h"
#include "pairing/relay_frame.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/uuid.h"

namespace varn::connector::transports_detail {

// The failure of a write whose leg generation is gone.
std::exception_ptr legUnavailableError(std::string detail);
// Whether the failure is the leg's own "not submitted in time".
bool isUnsubmittedWriteTimeout(const std::exception_ptr& error);
// The short text of an error for log fields: "cancelled", "NSURLError "
// and the code of a URL-loading error, a relay transport error's case name,
// else the error's type name.
std::string transportErr(const std::exception_ptr& error);
// Whole milliseconds between two instants (0 when `to` is earlier).
std::int64_t wholeMs(support::Instant from, support::Instant to);
std::string decimal(std::int64_t value);
// The next frame of a leg, or none once its frames ended; throws the
// cancellation error when the reading task was cancelled.
support::Task<std::optional<RelayLegFrame>> nextLegFrame(support::AsyncStream<RelayLegFrame>& frames);
// A callable that runs its action once: when first called, or else when its
// last copy is destroyed. A job that holds it gives back what it took even
// when it is dropped without running or being abandoned (a batch whose
// awaiting task was cancelled before it handed the batch over). Never
// destroy the last copy while holding the lock the action takes. Copies
// share one state by reference count, so the closures of a job that hold
// one copy without allocating; the action is kept in the shared state itself
// (one allocation a once-action).
class OnceAction {
 public:
  void operator()() const { state_->run(); }

 private:
  class State {
   public:
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    virtual ~State() = default;
    void run() {
      if (!done_.exchange(true)) act();
    }

   protected:
    State() = default;
    // For the holder's destructor: the action, unless it ran; nothing leaves.
    void runWhenDropped() noexcept {
      try {
        run();
      } catch (...) {
        // A destructor lets nothing out; the action's owner is gone with it.
      }
    }

   private:
    virtual void act() = 0;
    std::atomic<bool> done_{false};
  };
  template <class Action>
  class Holding final : public State {
   public:
    explicit Holding(Action action) : action_(std::move(action)) {}
    ~Holding() override { runWhenDropped(); }

   private:
    void act() override { action_(); }
    Action action_;
  };

  explicit OnceAction(std::shared_ptr<State> state) : state_(std::move(state)) {}
  template <class Action>
  friend OnceAction onceOrWhenDropped(Action action);

  std::shared_ptr<State> state_;
};
template <class Action>
OnceAction onceOrWhenDropped(Action action) {
  return OnceAction(std::make_shared<OnceAction::Holding<Action>>(std::move(action)));
}
// The component behind the core's interface.
EngineTransports& transportsOf(EngineCore& core);

}  // namespace varn::connector::transports_detail
