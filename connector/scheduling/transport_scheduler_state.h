#pragma once
// Internal: the state of a TransportScheduler and the steps its source files
// share. Everything below `lock` is touched only while it is held; functions
// whose names end in "Locked" expect it held.

#include <boost/asio/post.hpp>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "connector/scheduling/business_queue.h"
#include "connector/scheduling/spare_nodes.h"
#include "connector/scheduling/transport_scheduler.h"
#include "observability/log_record.h"
#include "support/task_handle.h"

namespace varn::connector {

// The instants at which timed things of one kind were enqueued, so that the
// earliest due instant is found without walking the queues. Every thing that
// becomes timed is added once and removed once, with the instant it was added
// with. The nodes of removed instants are kept for the next ones.
class DueIndex {
 public:
  void add(support::Instant enqueuedAt) { spares_.insert(instants_, enqueuedAt); }
  void remove(support::Instant enqueuedAt) {
    const auto it = instants_.find(enqueuedAt);
    if (it != instants_.end()) spares_.keep(instants_.extract(it));
  }
  std::optional<support::Instant> earliest() const {
    if (instants_.empty()) return std::nullopt;
    return *instants_.begin();
  }
  std::size_t size() const { return instants_.size(); }

 private:
  std::multiset<support::Instant> instants_;
  SpareNodes<std::multiset<support::Instant>> spares_;
};

// The resource keys held by running business records, with how many hold
// each. Only running records hold keys, so there are at most `businessSlots`
// of them at once: a short list searched in place (a hashed map hashed each
// key it took in). A key no longer held leaves its entry free (count 0) for
// the next key, whose text takes the entry's room: holding allocates nothing
// once the list is as long as the most keys held at once.
class HeldKeys {
 public:
  std::int64_t count(const std::string& key) const {
    for (const auto& [held, count] : entries_) {
      if (count > 0 && held == key) return count;
    }
    return 0;
  }
  void add(const std::string& key);
  void remove(const std::string& key);
  // The keys held now.
  std::size_t size() const;

 private:
  std::vector<std::pair<std::string, std::int64_t>> entries_;
};

// Runs a body to its end in its own task; whatever it throws (its
// cancellation included) ends it like a return, and anything but a
// cancellation is handed to `caught` to be logged. All three are the
// awaiting task's own, alive while it awaits this: taken by reference, not
// copied (the body is a std::function holding the work's closure).
template <class Body, class Argument, class Caught>
support::Task<void> runGuarded(const Body& body, const Argument& argument, const Caught& caught) {
  try {
    co_await body(argument);
  } catch (...) {
    caught(std::current_exception());
  }
}

struct OpKeyHash {
  std::size_t operator()(const TransportScheduler::OpKey& key) const noexcept;
};

struct TransportScheduler::State : std::enable_shared_from_this<TransportScheduler::State> {
  // A hello from admission until it is finished or forgotten.
  struct HelloClock {
    support::Uuid connID;
    std::uint64_t legGeneration = 0;
    support::Instant enqueuedAt;
    std::int64_t bytes = 0;
  };
  struct HelloRecord {
    support::Uuid id;
    support::Uuid connID;
    std::uint64_t legGeneration = 0;
    support::Instant enqueuedAt;
    std::int64_t bytes = 0;
    HelloBody body;
  };
  // Kept per work id from the moment business, cancel or notice work starts.
  struct LiveWatch {
    support::Instant enqueuedAt;
    bool fired = false;
    bool claimed = false;
    std::int64_t queuedResults = 0;
    bool executionFinished = false;
    Callback onFire;
  };
  // A long-lived task that runs business bodies one after the other on a
  // strand of its own (transport_scheduler_lanes.cpp).
  struct BusinessWorker;
  // A body running in its own task (cancel, notice or hello) or on a business
  // worker, until it returns; cancelled once it runs past its deadline plus
  // the grace.
  struct RunningBody {
    support::Uuid connID;
    support::Instant enqueuedAt;
    std::string_view lane;
    support::TaskHandle<void> task;
    bool cancelRequested = false;
    std::shared_ptr<BusinessWorker> worker;  // a business body's, instead of `task`
  };
  // What the expiry pass found, to act on after unlocking.
  struct HungCancel {
    support::Uuid id;
    support::Uuid connID;
    std::string_view lane;
    support::Instant enqueuedAt;
    support::TaskHandle<void> task;
    std::shared_ptr<BusinessWorker> worker;
  };

  State(SchedulingPolicy policy, std::shared_ptr<support::Clock> clock, support::Executor executor,
        std::shared_ptr<observability::LogSink> log);

  // Fixed after construction.
  const SchedulingPolicy policy;
  const std::shared_ptr<support::Clock> clock;
  const support::Executor executor;
  const std::shared_ptr<observability::LogSink> log;

  mutable std::mutex lock;
  BusinessQueue business;
  std::int64_t businessRunning = 0;
  // The business workers waiting for a body. A worker is made when a body
  // is to start and none waits, and waits again once its body has ended, so
  // there are never more than `businessSlots` of them and each runs one body
  // at a time: a task spawned per request cost Asio's co_spawn (its entry
  // frame, thread, cancellation state and completion) and a task state.
  std::vector<std::shared_ptr<BusinessWorker>> idleBusinessWorkers;
  // Set when the scheduler goes: waiting workers end, busy ones end after
  // their body.
  bool businessWorkersStopping = false;
  bool businessPump = false;
  HeldKeys exclusiveHolds;
  HeldKeys sharedHolds;
  // The cancel lane (`cancelSlots` at once) and the notice lane (one at a
  // time, in arrival order). Each body runs in a task of its own, so that a
  // hung one can be cancelled alone.
  struct SideLane {
    std::string_view name;
    std::deque<SideWork> queue;  // in arrival order
    DueIndex due;
    std::int64_t running = 0;
    bool pumping = false;
  };
  SideLane cancels{"cancel", {}, {}, 0, false};
  SideLane notices{"notice", {}, {}, 0, false};
  std::deque<HelloRecord> hellos;
  std::int64_t helloRunning = 0;
  bool helloPump = false;
  std::unordered_map<support::Uuid, support::Uuid> helloLive;
  std::unordered_map<support::Uuid, std::pair<support::Uuid, std::int64_t>> helloHeld;
  std::unordered_map<support::Uuid, HelloClock> helloClocks;
  std::unordered_set<support::Uuid> helloClosed;
  std::unordered_set<support::Uuid> cancelledHellos;
  std::int64_t helloDrops = 0;  // hellos dropped since the queue last had room
  using Watches = std::unordered_map<support::Uuid, LiveWatch>;
  Watches watches;
  SpareNodes<Watches> spareWatches;
  std::unordered_set<support::Uuid> invalidWork;
  // The set is empty but after a deadline fired: not hashed then.
  bool workInvalidLocked(const support::Uuid& workID) const {
    return !invalidWork.empty() && invalidWork.contains(workID);
  }
  std::unordered_map<OpKey, support::Uuid, OpKeyHash> runningOps;
  std::unordered_map<support::Uuid, std::deque<ScheduledIngress>> ingress;
  std::unordered_map<support::Uuid, support::Uuid> ingressReady;
  std::optional<support::Uuid> lastBusinessConn;
  std::unordered_set<support::Uuid> ingressPump;
  // Empty unless a pass runs: not hashed then.
  bool ingressPumpClaimedLocked(const support::Uuid& connID) const {
    return !ingressPump.empty() && ingressPump.contains(connID);
  }
  SpareNodes<std::unordered_set<support::Uuid>> spareIngressPump;  // a mark set and cleared per pass
  // Installed once; shared, so that a pass takes its own hold of one under
  // the lock by a count rather than copying its closure (a heap block).
  std::shared_ptr<const IngressHandler> drainHandler;
  std::shared_ptr<const IngressHandler> ingressExpiry;
  HelloTerminal helloTerminal;
  std::unordered_map<support::Uuid, std::int64_t> sessionBytes;
  SpareNodes<std::unordered_map<support::Uuid, std::int64_t>> spareSessionBytes;
  std::int64_t processBytes = 0;
  std::unordered_map<support::Uuid, support::Uuid> sessionFaultGeneration;
  std::optional<std::uint64_t> processFaultGeneration;
  std::uint64_t deadlineToken = 0;
  support::TaskHandle<void> expiryTask;
  std::optional<support::Instant> armedDue;  // what the installed expiry task waits for
  std::unordered_map<support::Uuid, RunningBody> running;  // by work id or hello id
  SpareNodes<std::unordered_map<support::Uuid, RunningBody>> spareRunning;
  // Enqueue instants of the timed things of each kind.
  DueIndex ingressDue;
  DueIndex helloDue;  // hello clocks not closed
  DueIndex watchDue;  // watches not fired
  DueIndex hungDue;   // running bodies not yet cancelled

  // --- Time ---
  support::Instant dueOf(support::Instant enqueuedAt) const {
    return support::addSaturating(enqueuedAt, policy.queueDeadline);
  }
  bool overdue(support::Instant enqueuedAt, support::Instant now) const { return now >= dueOf(enqueuedAt); }
  static bool anyOverdue(const DueIndex& index, support::Instant now, const State& state) {
    const auto earliest = index.earliest();
    return earliest && state.overdue(*earliest, now);
  }

  // --- Retained bytes (transport_scheduler_retain.cpp) ---
  std::optional<RetainFault> chargeLocked(const support::Uuid& connID,
                                          const std::optional<support::Uuid>& sessionGeneration,
                                          std::uint64_t legGeneration, std::int64_t bytes);
  void releaseLocked(const support::Uuid& connID, std::int64_t bytes, bool rearm);
  // As Locked::moveCharge.
  std::optional<RetainFault> moveChargeLocked(const support::Uuid& connID, std::int64_t from,
                                              const std::optional<support::Uuid>& sessionGeneration,
                                              std::uint64_t legGeneration, std::int64_t to);
  // The fault of a charge that left the session's account at `session` (the
  // process's already counted).
  std::optional<RetainFault> chargedLocked(const support::Uuid& connID, std::int64_t session,
                                           const std::optional<support::Uuid>& sessionGeneration,
                                           std::uint64_t legGeneration);
  // Where an ingress item taken now goes: the expiry handler once it is
  // overdue (its bytes released here), else the drain.
  std::shared_ptr<const TransportScheduler::IngressHandler> ingressHandlerForLocked(const ScheduledIngress& item);
  void finishExecutionLocked(const support::Uuid& workID);
  bool retainQueuedResultLocked(const support::Uuid& workID);
  void releaseQueuedResultLocked(const support::Uuid& workID);
  void removeWatchLocked(const support::Uuid& workID);
  // The same for the watch `it` found for `workID` (or end()).
  void removeWatchLocked(const support::Uuid& workID, Watches::iterator it);

  // --- Lanes (transport_scheduler_lanes.cpp) ---
  // Runs `pass` on the executor later, never inside the caller: a pump's pass
  // is synchronous, so a plain handler does what a task would, without a
  // coroutine frame and task state per pass. A pass clears its pump mark on
  // every way out (a scope guard); what it throws ends the pass, is logged as
  // caught at `where`, and `again` starts the pump anew, so the work behind a
  // step that threw is not left behind a mark that no pass would clear.
  // Both are the callers' own small closures, posted as they are (a
  // std::function of each was constructed, moved and destroyed per pass).
  template <class Pass, class Again>
  void later(std::string_view where, Pass pass, Again again) {
    boost::asio::post(executor, [self = shared_from_this(), where, pass = std::move(pass), again = std::move(again)] {
      try {
        pass(*self);
      } catch (...) {
        self->logCaught(where, std::current_exception());
        again(*self);
      }
    });
  }
  // A pump starts a pass unless one is running or there is nothing to run;
  // callers that hold the lock anyway claim the pass in their own section
  // (the Locked step) and start it after unlocking.
  void pumpIngress(const support::Uuid& connID);
  bool claimIngressPumpLocked(const support::Uuid& connID);
  void startIngressPass(const support::Uuid& connID);
  // `first`, when given, is an item taken with the pass's claim (never
  // queued), run by `firstHandler` before the queue's items.
  void runIngress(const support::Uuid& connID, ScheduledIngress* first = nullptr,
                  std::shared_ptr<const IngressHandler> firstHandler = nullptr);
  // A posted ingress pass: runIngress, then the business pass that an item it
  // handed on claimed, in the same turn (one posted pass where two were).
  void runIngressPass(const support::Uuid& connID, ScheduledIngress* first = nullptr,
                      std::shared_ptr<const IngressHandler> firstHandler = nullptr);
  // A claimed pass run in the caller's turn (enqueueIngressNow); without a
  // first item, posted instead when called inside a pass.
  void runIngressPassNow(const support::Uuid& connID, ScheduledIngress* first = nullptr,
                         std::shared_ptr<const IngressHandler> firstHandler = nullptr);
  // Whether an ingress pass runs on this thread (any scheduler's).
  bool inIngressPassOnThread() const;
  void pumpBusiness();
  bool claimBusinessPumpLocked();
  void startBusinessPass();
  void runBusiness();
  // Frees a body's slot and what it held; `park()` runs in the same locked
  // step (the worker parks there unless a body was handed to it or it is to
  // end). Only the worker calls it (transport_scheduler_lanes.cpp).
  template <class Park>
  void finishBusiness(const BusinessRecord& record, const std::shared_ptr<BusinessWorker>& worker, Park&& park);
  // Ends the waiting business workers (a retirement, after which nothing
  // should keep the executor busy, and the scheduler's end); busy ones stay.
  void stopIdleBusinessWorkers(bool forGood);
  // Cancels the business body `id` on `worker` (thread-safe; nothing once
  // that body has ended, and never the worker's next one).
  static void cancelOnWorker(const std::shared_ptr<BusinessWorker>& worker, const support::Uuid& id);
  bool resourceFree(const BusinessRecord& record) const;
  void hold(const BusinessRecord& record);
  void unhold(const BusinessRecord& record);
  std::int64_t slotsOf(const SideLane& lane) const { return &lane == &cancels ? policy.cancelSlots : 1; }
  void enqueueSide(SideLane& lane, SideWork work);
  void pumpSide(SideLane& lane);
  void runSide(SideLane& lane);
  void finishSide(SideLane& lane, const SideWork& work);
  // Takes the overdue records off the business queue, releasing their bytes.
  std::vector<BusinessRecord> sweepBusinessLocked(support::Instant now);
  // The same for a side lane; answers their onExpire callbacks.
  std::vector<Callback> sweepSideLocked(SideLane& lane, support::Instant now);
  void addWatchLocked(const support::Uuid& workID, support::Instant enqueuedAt, Callback onFire);
  // Registers a body about to start and starts its task (outside the lock).
  void beginRunningLocked(const support::Uuid& id, const support::Uuid& connID, support::Instant enqueuedAt,
                          std::string_view lane, std::shared_ptr<BusinessWorker> worker = nullptr);
  void attachTask(const support::Uuid& id, support::TaskHandle<void> task);
  void endRunningLocked(const support::Uuid& id);

  // --- Hellos (transport_scheduler_hello.cpp) ---
  void pumpHello();
  void runHello();
  void cancelHelloLocked(const support::Uuid& connID);
  void dropHelloClockLocked(const support::Uuid& helloID, const HelloClock& clock);

  // --- Retirement (transport_scheduler_retire.cpp) ---
  void releaseSideLocked(SideLane& lane, const std::optional<support::Uuid>& connID);
  void releaseQueuedHelloLocked(const support::Uuid& connID);
  void releaseQueuedHellosLocked();
  void forgetQueuedHelloLocked(const support::Uuid& helloID);

  // --- Expiry (transport_scheduler_expiry.cpp) ---
  std::optional<support::Instant> earliestDueLocked() const;
  std::optional<support::Instant> scanEarliestDueLocked() const;
  // `keepIdle`: a task left asleep when nothing is timed stays (the request
  // path); false cancels it (retirement, after which the leg or session may
  // stay quiet for good and nothing should keep the executor busy).
  void armExpiry(bool keepIdle = true);
  // Whether armExpiry would install a new expiry task now (the installed one
  // wakes too late, or there is none): callers that hold the lock anyway ask
  // in their own section and call armExpiry only then.
  bool expiryStaleLocked(bool keepIdle) const;
  bool expiryCurrentLocked(const std::optional<support::Instant>& due, bool keepIdle) const;
  void expire(std::uint64_t token);

  // --- Records ---
  // The "caughtError" record of an error a pass or a body threw (nothing for
  // a cancellation).
  void logCaught(std::string_view where, const std::exception_ptr& error) const;
  void writeLog(observability::LogLevel level, std::string message, const support::Uuid& connID, std::string event,
                observability::LogFields fields) const;
};

}  // namespace varn::connector
