/*
 * Ties each stored budget to a revision number, so that a push already on its way can later be
 * told from a newer one. replace() changes both under the lock and sendCurrent() copies both under
 * it, while choosing sessions, encoding and sending happen outside the lock. A failed encoding
 * ends the push but leaves the stored budget in place.
 */
#include "connector/lane/core/lane_read_budget.h"

#include <vector>

#include "connector/engine/engine_core.h"

namespace varn::connector {

ServiceMaker<LaneReadBudget> LaneReadBudget::maker() {
  return [](EngineCore& core) { return std::make_shared<LaneReadBudget>(Needs{core, core, core}); };
}

std::function<bool()> LaneReadBudget::revisionGuard(std::uint64_t revision) {
  // A weak reference lets the test outlive the service without keeping it alive; once the service
  // is gone the answer is false.
  return [weak = weak_from_this(), revision] {
    const std::shared_ptr<LaneReadBudget> self = weak.lock();
    return self && self->with([&](const State& state) { return state.revision == revision; });
  };
}

void LaneReadBudget::replace(pairing::ReadBudgetSnapshot snapshot) {
  const std::uint64_t revision = with([&](State& state) {
    if (state.revision != UINT64_MAX) ++state.revision;  // saturating
    state.snapshot = snapshot;
    return state.revision;
  });
  std::vector<NoticeTarget> targets = needs_.sessions.sessionsWhere([](const Session& s) { return s.readBudget; });
  if (targets.empty()) return;
  std::optional<support::Bytes> payload = pairing::ReadBudgetWire::encode(revision, snapshot);
  if (!payload) return;
  // The task owns the service, the targets and the bytes, since this call returns without waiting
  // for the sending.
  needs_.tasks.launchHeld([self = shared_from_this(), targets = std::move(targets), payload = std::move(*payload),
                       revision]() {
    return self->needs_.notices.sendNotice(targets, payload, self->revisionGuard(revision));
  });
}

support::Task<void> LaneReadBudget::sendCurrent(support::Uuid connID) {
  std::vector<NoticeTarget> targets =
      needs_.sessions.sessionsWhere([&](const Session& s) { return s.connID == connID && s.readBudget; });
  if (targets.empty()) co_return;
  // One section copies revision and snapshot together, so the number sent belongs to the budget
  // sent.
  const State current = with([](const State& state) { return state; });
  std::optional<support::Bytes> payload = pairing::ReadBudgetWire::encode(current.revision, current.snapshot);
  if (!payload) co_return;
  std::function<bool()> guard = revisionGuard(current.revision);
  co_await needs_.notices.sendNotice(std::move(targets), std::move(*payload), std::move(guard));
}

}  // namespace varn::connector
