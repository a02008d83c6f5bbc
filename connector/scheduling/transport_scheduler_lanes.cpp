// Ingress queues, the business lane with its holds and round-robin, the cancel
// and notice lanes, result claims and cancel targets.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

#include "connector/scheduling/transport_scheduler.h"
#include "connector/scheduling/transport_scheduler_state.h"
#include "support/parked_task.h"
#include "support/scope_exit.h"
#include "support/task_strand.h"

namespace varn::connector {

using support::Instant;
using support::Task;
using support::Uuid;

namespace {

bool hasOperation(const TransportScheduler::BusinessRecord& record) { return record.opEco && record.opID; }

TransportScheduler::OpKey opKeyOf(const TransportScheduler::BusinessRecord& record) {
  return TransportScheduler::OpKey{record.ticket.connID, record.ticket.sessionGeneration, record.ticket.legGeneration,
                                   *record.opEco, *record.opID};
}

}  // namespace

// --- Business workers ---------------------------------------------------------------

// A worker is one co_spawned coroutine on a strand of its own that takes the
// bodies handed to it one at a time and awaits each in its own frame, so a
// body costs a coroutine frame from the thread's recycled memory rather
// than a spawn. Its cancellation signal cancels the body it runs; a cancel
// is delivered on the worker's strand and only to the body it names. It
// waits parked in its own frame (no operation's frame made and freed per
// wait), resumed on its strand.
struct TransportScheduler::State::BusinessWorker {
  using Wake = support::ParkedTask;

  explicit BusinessWorker(support::Executor strand)
      : strand(std::move(strand)),
        wakes(boost::asio::prefer(boost::asio::require(this->strand, boost::asio::execution::blocking.never),
                                  boost::asio::execution::relationship.fork)) {}

  const support::Executor strand;
  // The strand as a post reaches it (never blocking, a fork), made once: a
  // wake runs through it without the post's conversions of the executor.
  const support::Executor wakes;
  boost::asio::cancellation_signal signal;  // the worker's task's slot; strand only
  // Strand only: the body running from its start to its end, and a cancel
  // that came for a body before it started (it is delivered once that body
  // has started, as a spawned task gets a cancel at its first suspension).
  std::optional<Uuid> started;
  std::optional<Uuid> cancelBeforeStart;
  // Under the scheduler's lock: the body handed to it (in the slot
  // `handIn` names), the worker's parked coroutine while it waits for one,
  // and whether it is to end. The worker takes a handed body by turning
  // `handIn` to the other slot, and runs the record where it was handed
  // (not moved again); the next body is handed in the other slot, which the
  // worker emptied before it took this one.
  std::optional<BusinessRecord> slots[2];
  std::size_t handIn = 0;
  std::optional<BusinessRecord>& next() { return slots[handIn]; }
  std::optional<Wake> parked;
  bool stop = false;
};

namespace {

using BusinessWorker = TransportScheduler::State::BusinessWorker;

// As a post to the worker's strand, where it is resumed.
void wakeWorker(const BusinessWorker& worker, BusinessWorker::Wake wake) {
  worker.wakes.execute([wake = std::move(wake)]() mutable { std::move(wake).resume(); });
}

Task<void> runBusinessWorker(std::weak_ptr<TransportScheduler::State> weak, std::shared_ptr<BusinessWorker> worker) {
  // Started on a later turn, never inside the pass that made it.
  co_await boost::asio::post(boost::asio::use_awaitable);
  for (;;) {
    // The slot of the body this worker runs, its own until it has parked.
    std::optional<TransportScheduler::BusinessRecord>* record = nullptr;
    std::shared_ptr<TransportScheduler::State> self = weak.lock();
    if (!self) co_return;
    {
      std::lock_guard guard(self->lock);
      if (worker->next()) {
        record = &worker->next();
        worker->handIn ^= 1;
      } else if (worker->stop) {
        co_return;
      }
    }
    if (!record) {
      // Parked without a hold on the scheduler: a waiting worker keeps
      // nothing alive but itself. Woken when a body is handed to it or it is
      // to end; it looks again either way.
      self.reset();
      co_await support::parkTask([&weak, &worker](BusinessWorker::Wake wake) {
        if (auto owner = weak.lock()) {
          std::lock_guard guard(owner->lock);
          if (!worker->next() && !worker->stop) {
            worker->parked.emplace(std::move(wake));
            return;
          }
        }
        wakeWorker(*worker, std::move(wake));
      });
      continue;
    }
    const Uuid workID = (*record)->workID;
    const IngressBinding binding{(*record)->ticket, workID, false};
    worker->started = workID;
    if (worker->cancelBeforeStart == workID) TransportScheduler::State::cancelOnWorker(worker, workID);
    worker->cancelBeforeStart.reset();
    // As runGuarded, in this frame.
    try {
      co_await (*record)->body(binding);
    } catch (...) {
      self->logCaught("TransportScheduler.businessBody", std::current_exception());
    }
    worker->started.reset();
    // What the body did to this task's cancellation stays with it: the next
    // body starts with a fresh state that throws on cancellation.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) {
      co_await boost::asio::this_coro::reset_cancellation_state();
    }
    const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
    if (!throws) co_await boost::asio::this_coro::throw_if_cancelled(true);
    // The body's slot is freed and the worker parks in one locked step (a
    // body handed to it meanwhile, or its end, wakes it at once); parked, it
    // holds neither the scheduler nor the record. It looks again when woken.
    co_await support::parkTask([&self, record, &worker](BusinessWorker::Wake wake) {
      const std::shared_ptr<TransportScheduler::State> owner = std::move(self);
      std::optional<BusinessWorker::Wake> unparked(std::move(wake));
      try {
        owner->finishBusiness(**record, worker, [&worker, &unparked] {
          if (worker->next() || worker->stop) return;
          worker->parked.emplace(std::move(*unparked));
          unparked.reset();
        });
      } catch (...) {
        // Nothing may leave the park; a worker not parked is woken below.
        owner->logCaught("TransportScheduler.finishBusiness", std::current_exception());
      }
      // Emptied before the worker looks for its next body, which is handed
      // in the other slot meanwhile.
      record->reset();
      if (unparked) wakeWorker(*worker, std::move(*unparked));
    });
  }
}

}  // namespace

void TransportScheduler::State::cancelOnWorker(const std::shared_ptr<BusinessWorker>& worker, const Uuid& id) {
  boost::asio::post(worker->strand, [worker, id] {
    if (worker->started == id) {
      worker->signal.emit(boost::asio::cancellation_type::terminal);
    } else {
      worker->cancelBeforeStart = id;  // not started yet, or over (then it names no body to come)
    }
  });
}

void TransportScheduler::State::stopIdleBusinessWorkers(bool forGood) {
  std::vector<std::pair<std::shared_ptr<BusinessWorker>, BusinessWorker::Wake>> wakes;
  {
    std::lock_guard guard(lock);
    if (forGood) businessWorkersStopping = true;
    for (const auto& worker : idleBusinessWorkers) {
      worker->stop = true;
      if (worker->parked) {
        wakes.emplace_back(worker, std::move(*worker->parked));
        worker->parked.reset();
      }
    }
    idleBusinessWorkers.clear();
  }
  for (auto& [worker, wake] : wakes) wakeWorker(*worker, std::move(wake));
}

// --- Running bodies ---------------------------------------------------------------

void TransportScheduler::State::beginRunningLocked(const Uuid& id, const Uuid& connID, Instant enqueuedAt,
                                                   std::string_view lane, std::shared_ptr<BusinessWorker> worker) {
  spareRunning.entry(running, id) = RunningBody{connID, enqueuedAt, lane, {}, false, std::move(worker)};
  hungDue.add(enqueuedAt);
}

void TransportScheduler::State::attachTask(const Uuid& id, support::TaskHandle<void> task) {
  bool cancelNow = false;
  {
    std::lock_guard guard(lock);
    const auto it = running.find(id);
    if (it == running.end()) return;  // already returned
    it->second.task = task;
    cancelNow = it->second.cancelRequested;
  }
  if (cancelNow) task.cancel();
}

void TransportScheduler::State::endRunningLocked(const Uuid& id) {
  const auto it = running.find(id);
  if (it == running.end()) return;
  if (!it->second.cancelRequested) hungDue.remove(it->second.enqueuedAt);
  spareRunning.erase(running, it);
}

void TransportScheduler::State::addWatchLocked(const Uuid& workID, Instant enqueuedAt, Callback onFire) {
  if (const auto old = watches.find(workID); old != watches.end()) removeWatchLocked(workID, old);
  spareWatches.fresh(watches, workID) = LiveWatch{enqueuedAt, false, false, 0, false, std::move(onFire)};
  watchDue.add(enqueuedAt);
}

// --- Ingress ----------------------------------------------------------------------

void TransportScheduler::enqueueIngress(ScheduledIngress item) {
  const Uuid connID = item.connID;
  bool pump = false;
  bool arm = false;
  {
    std::lock_guard guard(state_->lock);
    state_->ingressDue.add(item.enqueuedAt);
    state_->ingress[connID].push_back(std::move(item));
    pump = state_->claimIngressPumpLocked(connID);
    arm = state_->expiryStaleLocked(true);
  }
  if (pump) state_->startIngressPass(connID);
  if (arm) state_->armExpiry();
}

void TransportScheduler::enqueueIngressNow(ScheduledIngress&& item) {
  State& state = *state_;
  const Uuid connID = item.connID;
  bool pump = false;
  bool arm = false;
  bool first = false;  // `item` is the pass's first, not queued
  std::shared_ptr<const IngressHandler> handler;
  {
    std::lock_guard guard(state.lock);
    if (!state.inIngressPassOnThread() && state.ingressReady.contains(connID) &&
        !state.ingressPumpClaimedLocked(connID)) {
      const auto list = state.ingress.find(connID);
      if (list == state.ingress.end() || list->second.empty()) {
        // Nothing before it and no pass running: the pass this claims takes
        // it without queuing it (as runIngress would take it).
        state.spareIngressPump.insert(state.ingressPump, connID);
        handler = state.ingressHandlerForLocked(item);
        pump = first = true;
      }
    }
    if (!pump) {
      state.ingressDue.add(item.enqueuedAt);
      state.ingress[connID].push_back(std::move(item));
      pump = state.claimIngressPumpLocked(connID);
    }
    // An item taken as the pass's first is never timed here, so the expiry
    // task is as current as it was; a queued one may be due first.
    arm = !first && state.expiryStaleLocked(true);
  }
  // Armed first, as it is when the pass is posted.
  if (arm) state.armExpiry();
  if (pump) state.runIngressPassNow(connID, first ? &item : nullptr, std::move(handler));
}

void TransportScheduler::markReady(const Uuid& connID, const Uuid& sessionGeneration) {
  {
    std::lock_guard guard(state_->lock);
    state_->ingressReady[connID] = sessionGeneration;
  }
  state_->pumpIngress(connID);
}

bool TransportScheduler::State::claimIngressPumpLocked(const Uuid& connID) {
  if (ingressPumpClaimedLocked(connID) || !ingressReady.contains(connID)) return false;
  const auto list = ingress.find(connID);
  if (list == ingress.end() || list->second.empty()) return false;
  spareIngressPump.insert(ingressPump, connID);
  return true;
}

void TransportScheduler::State::pumpIngress(const Uuid& connID) {
  bool pump = false;
  {
    std::lock_guard guard(lock);
    pump = claimIngressPumpLocked(connID);
  }
  if (pump) startIngressPass(connID);
}

namespace {

// The scheduler whose ingress pass runs on this thread, and whether a business
// pass was claimed during it (startBusinessPass): that pass runs at the end of
// the ingress pass, in the same turn, instead of being posted as one of its
// own. Per thread, since passes of different connections may run at once.
struct IngressPassOnThread {
  const TransportScheduler::State* state = nullptr;
  bool businessClaimed = false;
};
thread_local IngressPassOnThread ingressPassOnThread;

}  // namespace

void TransportScheduler::State::startIngressPass(const Uuid& connID) {
  later(
      "TransportScheduler.runIngress", [connID](State& state) { state.runIngressPass(connID); },
      [connID](State& state) { state.pumpIngress(connID); });
}

bool TransportScheduler::State::inIngressPassOnThread() const { return ingressPassOnThread.state != nullptr; }

void TransportScheduler::State::runIngressPassNow(const Uuid& connID, ScheduledIngress* first,
                                                  std::shared_ptr<const IngressHandler> firstHandler) {
  if (!first && inIngressPassOnThread()) {
    startIngressPass(connID);  // never a pass inside another one
    return;
  }
  // As later() runs the posted pass.
  try {
    runIngressPass(connID, first, std::move(firstHandler));
  } catch (...) {
    logCaught("TransportScheduler.runIngress", std::current_exception());
    pumpIngress(connID);
  }
}

void TransportScheduler::State::runIngressPass(const Uuid& connID, ScheduledIngress* first,
                                               std::shared_ptr<const IngressHandler> firstHandler) {
  const IngressPassOnThread outer = std::exchange(ingressPassOnThread, IngressPassOnThread{this, false});
  // On every way out the thread's mark is restored; a business pass claimed
  // during a pass that threw is posted as usual (its pump mark is set, and
  // nothing else would start it).
  support::ScopeExit restore([this, outer] {
    const bool claimed = ingressPassOnThread.businessClaimed;
    ingressPassOnThread = outer;
    if (claimed) startBusinessPass();
  });
  runIngress(connID, first, std::move(firstHandler));
  const bool claimed = ingressPassOnThread.businessClaimed;
  ingressPassOnThread = outer;
  restore.release();
  if (!claimed) return;
  // As later() runs a posted pass: what it throws is logged as the business
  // pass's and starts that pump anew.
  try {
    runBusiness();
  } catch (...) {
    logCaught("TransportScheduler.runBusiness", std::current_exception());
    pumpBusiness();
    armExpiry();  // an enqueue in the pass left the ask to it
  }
}

std::shared_ptr<const TransportScheduler::IngressHandler> TransportScheduler::State::ingressHandlerForLocked(
    const ScheduledIngress& item) {
  const bool expired = overdue(item.enqueuedAt, clock->monotonicNow());
  if (expired) releaseLocked(item.connID, item.bytes, true);
  return expired ? ingressExpiry : drainHandler;
}

void TransportScheduler::State::runIngress(const Uuid& connID, ScheduledIngress* first,
                                           std::shared_ptr<const IngressHandler> firstHandler) {
  // The mark is cleared in the locked step that finds nothing more to run (so
  // that an enqueue after it always starts a new pump), or here when a
  // handler throws.
  support::ScopeExit clearMark([this, &connID] {
    std::lock_guard guard(lock);
    spareIngressPump.keep(ingressPump.extract(connID));
  });
  if (first && firstHandler && *firstHandler) (*firstHandler)(std::move(*first));
  for (;;) {
    ScheduledIngress item;
    std::shared_ptr<const IngressHandler> handler;
    {
      std::lock_guard guard(lock);
      const auto list = ingress.find(connID);
      if (!ingressReady.contains(connID) || list == ingress.end() || list->second.empty()) {
        spareIngressPump.keep(ingressPump.extract(connID));
        clearMark.release();
        return;
      }
      item = std::move(list->second.front());
      list->second.pop_front();  // the list, even empty, stays in the map
      ingressDue.remove(item.enqueuedAt);
      handler = ingressHandlerForLocked(item);
    }
    if (handler && *handler) (*handler)(std::move(item));
  }
}

// --- Business lane ------------------------------------------------------------------

void TransportScheduler::enqueueBusiness(BusinessRecord&& record) {
  bool pump = false;
  bool arm = false;
  {
    std::lock_guard guard(state_->lock);
    state_->business.push(std::move(record));
    pump = state_->claimBusinessPumpLocked();
    // A pass claimed inside this scheduler's ingress pass runs at that pass's
    // end in this turn, and asks in its own closing section (which sees this
    // record, queued or started); any other enqueue asks here.
    arm = !(pump && ingressPassOnThread.state == state_.get()) && state_->expiryStaleLocked(true);
  }
  if (pump) state_->startBusinessPass();
  if (arm) state_->armExpiry();
}

bool TransportScheduler::State::claimBusinessPumpLocked() {
  // Nothing queued: no pass to run (a pass over an empty queue would only
  // arm the expiry task, which every caller does itself).
  if (businessPump || business.empty()) return false;
  businessPump = true;
  return true;
}

void TransportScheduler::State::pumpBusiness() {
  bool pump = false;
  {
    std::lock_guard guard(lock);
    pump = claimBusinessPumpLocked();
  }
  if (pump) startBusinessPass();
}

void TransportScheduler::State::startBusinessPass() {
  if (ingressPassOnThread.state == this) {
    // Claimed inside this scheduler's ingress pass (an admitted item became
    // business work): the pass runs once that ingress pass is over.
    ingressPassOnThread.businessClaimed = true;
    return;
  }
  later(
      "TransportScheduler.runBusiness", [](State& state) { state.runBusiness(); },
      [](State& state) { state.pumpBusiness(); });
}

void TransportScheduler::State::runBusiness() {
  // Cleared in the locked step that finds nothing to start, or here when a
  // step throws.
  support::ScopeExit clearMark([this] {
    std::lock_guard guard(lock);
    businessPump = false;
  });
  for (;;) {
    std::shared_ptr<BusinessWorker> worker;
    std::optional<BusinessWorker::Wake> wake;
    bool fresh = false;
    bool last = false;
    std::vector<BusinessRecord> expired;
    bool arm = false;
    {
      std::lock_guard guard(lock);
      const Instant now = clock->monotonicNow();
      expired = sweepBusinessLocked(now);
      const auto position =
          businessRunning < policy.businessSlots
              ? business.firstEligible([this](const BusinessRecord& record) { return resourceFree(record); },
                                       lastBusinessConn)
              : std::nullopt;
      if (position) {
        if (!idleBusinessWorkers.empty()) {
          worker = std::move(idleBusinessWorkers.back());
          idleBusinessWorkers.pop_back();
          if (worker->parked) {
            wake.emplace(std::move(*worker->parked));
            worker->parked.reset();
          }
        } else {
          worker = std::make_shared<BusinessWorker>(support::taskStrand(executor));
          fresh = true;
        }
        // Taken straight into the worker's hand (one move of the record).
        business.take(*position, worker->next());
        BusinessRecord& start = *worker->next();
        lastBusinessConn = start.ticket.connID;
        ++businessRunning;
        hold(start);
        if (hasOperation(start)) runningOps[opKeyOf(start)] = start.workID;
        addWatchLocked(start.workID, start.enqueuedAt, std::move(start.onLiveDeadline));  // read no more
        beginRunningLocked(start.workID, start.ticket.connID, start.enqueuedAt, "business", worker);
        // Nothing left that could start (the queue empty or every slot
        // taken): the pass ends in this step, as the step after it would
        // (one locked step, a clock read and a sweep less a body).
        if (business.empty() || businessRunning >= policy.businessSlots) {
          last = true;
          businessPump = false;
          clearMark.release();
          arm = expiryStaleLocked(true);
        }
      } else {
        // Cleared in the same locked step that found nothing to start, so an
        // enqueue that follows always starts a new pump.
        businessPump = false;
        clearMark.release();
        arm = expiryStaleLocked(true);
      }
    }
    for (auto& record : expired) {
      if (record.onExpire) record.onExpire();
    }
    if (!worker) {
      if (arm) armExpiry();
      return;
    }
    if (fresh) {
      // The completion keeps the worker, whose signal holds the task's
      // cancellation state, alive until co_spawn has finished with it.
      boost::asio::co_spawn(worker->strand, runBusinessWorker(weak_from_this(), worker),
                            boost::asio::bind_cancellation_slot(worker->signal.slot(),
                                                                [worker](const std::exception_ptr&) {}));
    } else if (wake) {
      wakeWorker(*worker, std::move(*wake));
    }
    // A worker not parked yet (its last body's end is still on its way out)
    // takes the body itself.
    if (last) {
      if (arm) armExpiry();
      return;
    }
  }
}

template <class Park>
void TransportScheduler::State::finishBusiness(const BusinessRecord& record,
                                               const std::shared_ptr<BusinessWorker>& worker, Park&& park) {
  bool pump = false;
  {
    std::lock_guard guard(lock);
    businessRunning = std::max<std::int64_t>(businessRunning - 1, 0);
    // Waiting again in the same section that frees the slot: a pass that
    // follows finds it rather than making another.
    if (businessWorkersStopping) {
      worker->stop = true;
    } else {
      idleBusinessWorkers.push_back(worker);
    }
    unhold(record);
    releaseLocked(record.ticket.connID, record.bytes, true);
    finishExecutionLocked(record.workID);
    if (hasOperation(record)) {
      const auto entry = runningOps.find(opKeyOf(record));
      // An entry that a newer record took over stays.
      if (entry != runningOps.end() && entry->second == record.workID) runningOps.erase(entry);
    }
    endRunningLocked(record.workID);
    pump = claimBusinessPumpLocked();
    // No expiry ask: this section only takes timed things away (the watch,
    // the running body), and an installed task that wakes early stays
    // current; the pass it may start asks for the queue.
    park();
  }
  if (pump) startBusinessPass();
}

std::vector<TransportScheduler::BusinessRecord> TransportScheduler::State::sweepBusinessLocked(Instant now) {
  const auto earliest = business.earliestEnqueued();
  if (!earliest || !overdue(*earliest, now)) return {};
  auto expired = business.takeIf([&](const BusinessRecord& record) { return overdue(record.enqueuedAt, now); });
  for (const auto& record : expired) releaseLocked(record.ticket.connID, record.bytes, true);
  return expired;
}

bool TransportScheduler::State::resourceFree(const BusinessRecord& record) const {
  if (exclusiveHolds.count(record.key) > 0) return false;
  return !record.exclusive || sharedHolds.count(record.key) == 0;
}

void TransportScheduler::State::hold(const BusinessRecord& record) {
  (record.exclusive ? exclusiveHolds : sharedHolds).add(record.key);
}

void TransportScheduler::State::unhold(const BusinessRecord& record) {
  (record.exclusive ? exclusiveHolds : sharedHolds).remove(record.key);
}

void HeldKeys::add(const std::string& key) {
  std::pair<std::string, std::int64_t>* free = nullptr;
  for (auto& entry : entries_) {
    if (entry.second > 0) {
      if (entry.first == key) {
        ++entry.second;
        return;
      }
    } else if (!free) {
      free = &entry;
    }
  }
  if (!free) free = &entries_.emplace_back();
  free->first.assign(key);
  free->second = 1;
}

void HeldKeys::remove(const std::string& key) {
  for (auto& entry : entries_) {
    if (entry.second > 0 && entry.first == key) {
      --entry.second;
      return;
    }
  }
}

std::size_t HeldKeys::size() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return entry.second > 0; }));
}

// --- Cancel and notice lanes -----------------------------------------------------------

void TransportScheduler::enqueueCancel(SideWork work) { state_->enqueueSide(state_->cancels, std::move(work)); }

void TransportScheduler::enqueueNotice(SideWork work) { state_->enqueueSide(state_->notices, std::move(work)); }

void TransportScheduler::State::enqueueSide(SideLane& lane, SideWork work) {
  {
    std::lock_guard guard(lock);
    lane.due.add(work.enqueuedAt);
    lane.queue.push_back(std::move(work));
  }
  pumpSide(lane);
  armExpiry();
}

void TransportScheduler::State::pumpSide(SideLane& lane) {
  {
    std::lock_guard guard(lock);
    if (lane.pumping) return;
    lane.pumping = true;
  }
  later(
      "TransportScheduler.runSide", [&lane](State& state) { state.runSide(lane); },
      [&lane](State& state) { state.pumpSide(lane); });
}

std::vector<TransportScheduler::Callback> TransportScheduler::State::sweepSideLocked(SideLane& lane, Instant now) {
  std::vector<Callback> expired;
  if (!anyOverdue(lane.due, now, *this)) return expired;
  std::deque<SideWork> kept;
  for (auto& work : lane.queue) {
    if (overdue(work.enqueuedAt, now)) {
      lane.due.remove(work.enqueuedAt);
      releaseLocked(work.ticket.connID, work.bytes, true);
      expired.push_back(std::move(work.onExpire));
    } else {
      kept.push_back(std::move(work));
    }
  }
  lane.queue.swap(kept);
  return expired;
}

void TransportScheduler::State::runSide(SideLane& lane) {
  // Cleared in the locked step that finds nothing to start, or here when a
  // step throws.
  support::ScopeExit clearMark([this, &lane] {
    std::lock_guard guard(lock);
    lane.pumping = false;
  });
  for (;;) {
    std::optional<SideWork> work;
    bool expired = false;
    {
      std::lock_guard guard(lock);
      if (lane.running >= slotsOf(lane) || lane.queue.empty()) {
        lane.pumping = false;
        clearMark.release();
        return;
      }
      work.emplace(std::move(lane.queue.front()));
      lane.queue.pop_front();
      lane.due.remove(work->enqueuedAt);
      if (overdue(work->enqueuedAt, clock->monotonicNow())) {
        // Only the head is tested, and only when a slot is free; queued work
        // also expires through the expiry pass.
        releaseLocked(work->ticket.connID, work->bytes, true);
        expired = true;
      } else {
        ++lane.running;
        addWatchLocked(work->workID, work->enqueuedAt, std::move(work->onLiveDeadline));  // read no more
        beginRunningLocked(work->workID, work->ticket.connID, work->enqueuedAt, lane.name);
      }
    }
    if (expired) {
      if (work->onExpire) work->onExpire();
      continue;
    }
    const Uuid workID = work->workID;
    IngressBinding binding{work->ticket, workID, false};
    auto task = support::spawn(support::taskStrand(executor),
                               [self = shared_from_this(), &lane, side = std::move(*work), binding]() -> Task<void> {
                                 // Named before the await (g++ 12 destroys a temporary argument twice).
                                 const auto caught = [self](std::exception_ptr error) {
                                   self->logCaught("TransportScheduler.sideBody", error);
                                 };
                                 co_await runGuarded(side.body, binding, caught);
                                 self->finishSide(lane, side);
                               });
    attachTask(workID, std::move(task));
  }
}

void TransportScheduler::State::finishSide(SideLane& lane, const SideWork& work) {
  {
    std::lock_guard guard(lock);
    lane.running = std::max<std::int64_t>(lane.running - 1, 0);
    releaseLocked(work.ticket.connID, work.bytes, true);
    finishExecutionLocked(work.workID);
    endRunningLocked(work.workID);
  }
  pumpSide(lane);
  armExpiry();
}

// --- Claims and cancel targets ---------------------------------------------------------------

bool TransportScheduler::claimResultSend(const Uuid& workID) {
  Callback onFire;
  {
    std::lock_guard guard(state_->lock);
    if (state_->workInvalidLocked(workID)) return false;
    const auto it = state_->watches.find(workID);
    if (it == state_->watches.end()) return false;
    State::LiveWatch& watch = it->second;
    // The expiry pass marks a claimed watch fired without invalidating it.
    if (watch.fired) return watch.claimed;
    if (!state_->overdue(watch.enqueuedAt, state_->clock->monotonicNow())) {
      watch.claimed = true;
      return true;
    }
    // The deadline fires here, whether or not an earlier claim succeeded.
    watch.fired = true;
    state_->watchDue.remove(watch.enqueuedAt);
    state_->invalidWork.insert(workID);
    onFire = watch.onFire;
  }
  if (onFire) onFire();
  return false;
}

CancelTarget TransportScheduler::takeCancelTarget(const IngressTicket& ticket, std::string_view eco,
                                                  std::string_view operationID) {
  std::lock_guard guard(state_->lock);
  for (const auto& [position, record] : state_->business.records()) {
    if (record.ticket == ticket && record.opEco && *record.opEco == eco && record.opID && *record.opID == operationID) {
      const BusinessRecord removed = state_->business.take(position);
      state_->releaseLocked(removed.ticket.connID, removed.bytes, true);
      return CancelTargetRemovedQueued{};
    }
  }
  const OpKey key{ticket.connID, ticket.sessionGeneration, ticket.legGeneration, std::string(eco),
                  std::string(operationID)};
  if (const auto it = state_->runningOps.find(key); it != state_->runningOps.end()) {
    return CancelTargetRunning{it->second};
  }
  return CancelTargetNone{};
}

bool TransportScheduler::stillRunning(const IngressTicket& ticket, std::string_view eco, std::string_view operationID,
                                      const Uuid& workID) {
  std::lock_guard guard(state_->lock);
  const OpKey key{ticket.connID, ticket.sessionGeneration, ticket.legGeneration, std::string(eco),
                  std::string(operationID)};
  const auto it = state_->runningOps.find(key);
  return it != state_->runningOps.end() && it->second == workID;
}

}  // namespace varn::connector
