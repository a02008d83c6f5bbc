#pragma once
// The read budget of the agent/model lane: the budget the application sets
// (`pairing::ReadBudgetSnapshot`) and its revision. Each replacement goes to
// every session that declared the read-budget capability, and a new session
// is sent the current one; a push superseded by a later replacement is
// dropped when it reaches the leg. The lane's admission and its reads read
// the budget from here.
//
// An engine service (connector/engine/engine_service.h), added with
// `LaneReadBudget::maker()`; its state is behind its own ranked mutex, never
// held with the engine's state lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "connector/engine/contracts/control_services.h"
#include "connector/engine/engine_service.h"
#include "pairing/read_budget_wire.h"
#include "support/bytes.h"
#include "support/ranked_mutex.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {


class LaneReadBudget final : public EngineService,
                             public ReadBudgetReplacing,
                             public std::enable_shared_from_this<LaneReadBudget> {
 public:
  struct State {
    std::uint64_t revision = 0;  // raised by each replacement; it stops at its ceiling
    pairing::ReadBudgetSnapshot snapshot;
  };
  // The engine faces the budget uses.
  struct Needs {
    EngineSessions& sessions;
    EngineTasks& tasks;
    EngineNotifying& notices;
  };

  explicit LaneReadBudget(Needs needs) : needs_(needs) {}
  static ServiceMaker<LaneReadBudget> maker();

  // Runs `body` on the state under the lock; a short section.
  template <class F>
  decltype(auto) with(F&& body) {
    std::lock_guard guard(lock_);
    return std::forward<F>(body)(state_);
  }
  pairing::ReadBudgetSnapshot snapshot() {
    return with([](const State& state) { return state.snapshot; });
  }

  // Stores a new budget under the next revision and pushes it to the
  // capable sessions (in a task of its own; returns at once).
  void replace(pairing::ReadBudgetSnapshot snapshot) override;
  // Sends the current budget to one capable session.
  support::Task<void> sendCurrent(support::Uuid connID);

 private:
  // True while `revision` is still the current one.
  std::function<bool()> revisionGuard(std::uint64_t revision);

  Needs needs_;
  support::RankedMutex lock_{support::LockRank::engineConcern, "LaneReadBudget"};
  State state_;  // guarded by lock_
};

}  // namespace varn::connector
