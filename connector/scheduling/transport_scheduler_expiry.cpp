// Deadlines: one expiry task per scheduler sleeps until the earliest due
// instant, then removes or marks everything overdue under the lock and runs
// the owners' callbacks after unlocking, in a fixed order. Bodies still running
// a grace after their deadline are cancelled here too.

#include <boost/asio/strand.hpp>

#include <algorithm>

#include "connector/scheduling/transport_scheduler.h"
#include "connector/scheduling/transport_scheduler_state.h"
#include "observability/log_record.h"

namespace varn::connector {

using observability::public_;
using support::Instant;
using support::Task;
using support::Uuid;

namespace {

void keepEarliest(std::optional<Instant>& result, std::optional<Instant> candidate) {
  if (candidate && (!result || *candidate < *result)) result = candidate;
}

std::int64_t millisecondsBetween(Instant from, Instant to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

std::optional<Instant> TransportScheduler::State::earliestDueLocked() const {
  std::optional<Instant> enqueued = business.earliestEnqueued();
  for (const DueIndex* index : {&ingressDue, &cancels.due, &notices.due, &helloDue, &watchDue}) {
    keepEarliest(enqueued, index->earliest());
  }
  std::optional<Instant> result;
  if (enqueued) result = dueOf(*enqueued);
  if (const auto hung = hungDue.earliest()) {
    keepEarliest(result, support::addSaturating(dueOf(*hung), policy.hungBodyGrace));
  }
  return result;
}

// The same answer found by walking every timed thing; tests compare the two.
std::optional<Instant> TransportScheduler::State::scanEarliestDueLocked() const {
  std::optional<Instant> result;
  const auto visit = [&](Instant enqueuedAt) { keepEarliest(result, dueOf(enqueuedAt)); };
  for (const auto& [position, record] : business.records()) visit(record.enqueuedAt);
  for (const auto& [conn, list] : ingress) {
    for (const auto& item : list) visit(item.enqueuedAt);
  }
  for (const auto& work : cancels.queue) visit(work.enqueuedAt);
  for (const auto& work : notices.queue) visit(work.enqueuedAt);
  for (const auto& [id, clock] : helloClocks) {
    if (!helloClosed.contains(id)) visit(clock.enqueuedAt);
  }
  for (const auto& [id, watch] : watches) {
    if (!watch.fired) visit(watch.enqueuedAt);
  }
  for (const auto& [id, body] : running) {
    if (!body.cancelRequested) keepEarliest(result, support::addSaturating(dueOf(body.enqueuedAt), policy.hungBodyGrace));
  }
  return result;
}

// An installed task that wakes no later than needed stays: waking early it
// finds nothing and arms again, so the earliest deadline is never lost and
// adding work does not replace a task each time. With nothing timed left it
// stays too: it wakes once to find nothing, where cancelling it would unwind a
// cancelled sleep after nearly every request that finishes. With nothing timed,
// no task and none being made (that one would have set `armedDue`), there is
// nothing to replace either.
bool TransportScheduler::State::expiryCurrentLocked(const std::optional<Instant>& due, bool keepIdle) const {
  if (!expiryTask) return !due && !armedDue;
  return armedDue && (due ? *armedDue <= *due : keepIdle);
}

bool TransportScheduler::State::expiryStaleLocked(bool keepIdle) const {
  return !expiryCurrentLocked(earliestDueLocked(), keepIdle);
}

void TransportScheduler::State::armExpiry(bool keepIdle) {
  std::optional<Instant> due;
  std::uint64_t token = 0;
  support::TaskHandle<void> old;
  {
    std::lock_guard guard(lock);
    due = earliestDueLocked();
    if (expiryCurrentLocked(due, keepIdle)) return;
    token = ++deadlineToken;
    old = std::exchange(expiryTask, {});
    armedDue = due;
  }
  old.cancel();
  if (!due) return;
  // The task holds neither the scheduler nor the clock: the clock lives as
  // long as the scheduler's state, and a clock that goes fails the sleep.
  auto task = support::spawn(
      boost::asio::make_strand(executor), [weak = weak_from_this(), clock = clock.get(), due = *due, token]() -> Task<void> {
        const bool reached = co_await clock->reachedUntil(due);
        if (!reached) co_return;  // replaced by a task for an earlier deadline
        const auto self = weak.lock();
        if (self) self->expire(token);
      });
  bool stored = false;
  {
    std::lock_guard guard(lock);
    if (token == deadlineToken) {
      expiryTask = task;
      stored = true;
    }
  }
  if (!stored) task.cancel();
}

void TransportScheduler::State::expire(std::uint64_t token) {
  std::vector<BusinessRecord> expiredBusiness;
  std::vector<ScheduledIngress> expiredIngress;
  std::vector<Callback> sideCallbacks;
  std::vector<Callback> liveCallbacks;
  std::vector<std::pair<Uuid, Uuid>> helloTerminals;
  std::vector<HungCancel> hung;
  std::shared_ptr<const IngressHandler> expiryHandler;
  HelloTerminal terminalHandler;
  bool anySide = false;
  {
    std::lock_guard guard(lock);
    if (token == deadlineToken) {
      // This task is the installed one and is ending.
      expiryTask = {};
      armedDue.reset();
      const Instant now = clock->monotonicNow();
      expiredBusiness = sweepBusinessLocked(now);
      if (anyOverdue(ingressDue, now, *this)) {
        for (auto& [conn, list] : ingress) {
          std::deque<ScheduledIngress> kept;
          for (auto& item : list) {
            if (overdue(item.enqueuedAt, now)) {
              ingressDue.remove(item.enqueuedAt);
              releaseLocked(item.connID, item.bytes, true);
              expiredIngress.push_back(std::move(item));
            } else {
              kept.push_back(std::move(item));
            }
          }
          list.swap(kept);  // stored back, also when empty
        }
      }
      for (SideLane* lane : {&cancels, &notices}) {
        for (auto& callback : sweepSideLocked(*lane, now)) {
          sideCallbacks.push_back(std::move(callback));
          anySide = true;
        }
      }
      if (anyOverdue(helloDue, now, *this)) {
        std::vector<std::pair<Uuid, HelloClock>> due;
        for (const auto& [id, helloClock] : helloClocks) {
          if (!helloClosed.contains(id) && overdue(helloClock.enqueuedAt, now)) due.emplace_back(id, helloClock);
        }
        for (const auto& [id, helloClock] : due) {
          const auto queued = std::find_if(hellos.begin(), hellos.end(),
                                           [&id = id](const HelloRecord& record) { return record.id == id; });
          if (queued != hellos.end()) {
            hellos.erase(queued);
            forgetQueuedHelloLocked(id);
          } else {
            helloDue.remove(helloClock.enqueuedAt);
            helloClosed.insert(id);
            cancelledHellos.insert(id);
            helloTerminals.emplace_back(helloClock.connID, id);
          }
        }
      }
      if (anyOverdue(watchDue, now, *this)) {
        for (auto& [workID, watch] : watches) {
          if (watch.fired || !overdue(watch.enqueuedAt, now)) continue;
          watch.fired = true;
          watchDue.remove(watch.enqueuedAt);
          // A claimed watch is only marked fired: its reply is on its way.
          if (!watch.claimed) {
            invalidWork.insert(workID);
            liveCallbacks.push_back(watch.onFire);
          }
        }
      }
      if (const auto earliestHung = hungDue.earliest();
          earliestHung && now >= support::addSaturating(dueOf(*earliestHung), policy.hungBodyGrace)) {
        for (auto& [id, body] : running) {
          if (body.cancelRequested || now < support::addSaturating(dueOf(body.enqueuedAt), policy.hungBodyGrace)) {
            continue;
          }
          body.cancelRequested = true;
          hungDue.remove(body.enqueuedAt);
          hung.push_back(HungCancel{id, body.connID, body.lane, body.enqueuedAt, body.task, body.worker});
        }
      }
    }
    expiryHandler = ingressExpiry;
    terminalHandler = helloTerminal;
  }

  for (const auto& [connID, helloID] : helloTerminals) {
    if (terminalHandler) terminalHandler(connID, helloID);
  }
  for (auto& record : expiredBusiness) {
    if (record.onExpire) record.onExpire();
  }
  std::vector<Uuid> expiredConns;
  for (auto& item : expiredIngress) {
    if (std::find(expiredConns.begin(), expiredConns.end(), item.connID) == expiredConns.end()) {
      expiredConns.push_back(item.connID);
    }
    if (expiryHandler && *expiryHandler) (*expiryHandler)(std::move(item));
  }
  for (auto& callback : sideCallbacks) {
    if (callback) callback();
  }
  for (auto& callback : liveCallbacks) {
    if (callback) callback();
  }
  if (!hung.empty()) {
    const Instant now = clock->monotonicNow();
    for (const auto& body : hung) {
      // A task not attached yet is cancelled as soon as it is (attachTask); a
      // business body not started yet, once it starts.
      if (body.worker) {
        cancelOnWorker(body.worker, body.id);
      } else {
        body.task.cancel();
      }
      writeLog(observability::LogLevel::warning, "running work cancelled past its deadline", body.connID,
               "hungWorkCancelled",
               {{"connID", public_(body.connID.text())},
                {"lane", public_(std::string(body.lane))},
                {"workID", public_(body.id.text())},
                {"ageMs", public_(std::to_string(millisecondsBetween(body.enqueuedAt, now)))}});
    }
  }
  if (!expiredBusiness.empty()) pumpBusiness();
  bool cancelsWaiting = false;
  {
    std::lock_guard guard(lock);
    cancelsWaiting = !cancels.queue.empty();
  }
  if (anySide || cancelsWaiting) {
    pumpSide(cancels);
    pumpSide(notices);
  }
  for (const auto& connID : expiredConns) pumpIngress(connID);
  armExpiry();
}

}  // namespace varn::connector
