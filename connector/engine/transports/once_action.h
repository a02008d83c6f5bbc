#pragma once
// A callable that gives back what a write took exactly once (transports
// component; see engine_transports.h).

#include <atomic>
#include <memory>
#include <utility>

namespace varn::connector::transports_detail {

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
  // None: calling it does nothing.
  OnceAction() = default;
  void operator()() const {
    if (state_) state_->run();
  }
  explicit operator bool() const noexcept { return state_ != nullptr; }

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

  // A once-action kept inside an object that its owner shares, so that it
  // takes no allocation of its own: its copies keep the owner alive, and
  // unless it was called it runs when the owner is destroyed.
  template <class Owner, class Action>
  static OnceAction within(const std::shared_ptr<Owner>& owner, Holding<Action>& held) {
    return OnceAction(std::shared_ptr<State>(owner, &held));
  }

 private:
  explicit OnceAction(std::shared_ptr<State> state) : state_(std::move(state)) {}
  template <class Action>
  friend OnceAction onceOrWhenDropped(Action action);

  std::shared_ptr<State> state_;
};
template <class Action>
OnceAction onceOrWhenDropped(Action action) {
  return OnceAction(std::make_shared<OnceAction::Holding<Action>>(std::move(action)));
}
}  // namespace varn::connector::transports_detail
