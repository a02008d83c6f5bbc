#pragma once
// The background tasks that run the work of claimed HTTPS actions and
// operations.
//
// Tasks are keyed, so one action never runs twice at a time, and bounded, so
// a burst of claims cannot start unbounded work: ordinary tasks up to the
// capacity (two more for an interactive one), control tasks at most two on
// top of them. The engine keeps one instance for actions (capacity 4) and one
// for uploads (capacity 2) and stops both when its HTTPS loop ends; a refused
// git operation claim is answered by the caller (`rejected(busy)`, sequence
// 0).
//
// An actor: calls are safe from any thread. A work runs on the executor given
// at construction, outside the actor's strand; its task keeps the shared
// state alive until the work returns. A work's exception ends its task and is
// dropped (the work reports its own outcome).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "connector/engine/contracts/http_action_tasks.h"
#include "support/task.h"

namespace varn::connector {

class HTTPActionTasks final : public HTTPActionTaskStopping {
 public:
  using Work = std::function<support::Task<void>()>;

  static constexpr std::size_t maximumControlTasks = 2;
  static constexpr std::size_t interactiveAllowance = 2;

  HTTPActionTasks(const support::Executor& executor, std::size_t capacity);
  ~HTTPActionTasks() override;
  HTTPActionTasks(const HTTPActionTasks&) = delete;
  HTTPActionTasks& operator=(const HTTPActionTasks&) = delete;

  // Starts `work` under `key` and answers true, or answers false when stopped,
  // when `key` runs already, or when its limit is reached. Never waits for the
  // work.
  support::Task<bool> start(std::string key, bool interactive, bool control, Work work);
  // For good: cancels every running work (they leave as they end) and refuses
  // every later start.
  support::Task<void> stop() override;
  // Keys of the tasks that have not ended yet.
  support::Task<std::size_t> running();

  std::size_t capacity() const noexcept { return capacity_; }

  class State;

 private:
  std::size_t capacity_;
  std::shared_ptr<State> state_;
};

}  // namespace varn::connector
