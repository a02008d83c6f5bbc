#pragma once
// The connector's single gate for inbound device work.
//
// Every decrypted data frame, admitted request, cancel, notice and hello passes
// through one `TransportScheduler`:
//   - ingress: decrypted frames wait per connection until the connection's
//     session is marked ready, then drain in arrival order to the drain
//     handler, one at a time per connection;
//   - business lane: requests run in `businessSlots` slots under per-key holds
//     (exclusive, or shared with other shared records of the key), served
//     round-robin across connections;
//   - cancel lane (`cancelSlots` slots) and notice lane (one at a time, in
//     arrival order);
//   - hellos: admitted per connection and leg generation (a repeat is
//     coalesced), run in `helloSlots` slots; at most `maxQueuedHellos` wait;
//   - one deadline, `queueDeadline` after `enqueuedAt`, for everything queued
//     or running; one expiry task fires at the earliest due instant (kept in
//     an index, so adding work costs the same at any queue length);
//   - retained bytes: bytes held for a device are charged to its session's
//     budget and the process's; a crossed budget reports a `RetainFault` once
//     per session generation or leg generation;
//   - retirement of a session's or the whole leg's queued work.
// A body still running `hungBodyGrace` after its deadline is cancelled and the
// cancellation logged ("hungWorkCancelled"); its slot and hold are freed when it
// returns.
//
// Callbacks: every callback (onExpire, onLiveDeadline, the three handlers) and
// every body runs without the scheduler's lock, so each may call back into the
// scheduler. Bodies run in tasks of their own on the executor given at
// construction (each on a strand of its own); pumps run in short tasks there
// too. A body that throws is finished like one that returned.
//
// Thread-safety: every member may be called from any thread. State lives under
// one std::mutex held only for short synchronous sections. `withLock` runs its
// body under that lock: the body must not call other members.
//
// Lifetime: pumps and bodies keep the scheduler's state alive until they end;
// the expiry task holds it weakly. Destroying the scheduler cancels the expiry
// task; running bodies finish on their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "connector/scheduling/box_nonce.h"
#include "connector/scheduling/ingress_binding.h"
#include "connector/scheduling/scheduling_policy.h"
#include "pairing/relay_frame.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/json_fwd.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::observability {
class LogSink;
}

namespace varn::connector {

// --- Retained-byte faults and the raw frame verdict ---------------------------

// A session's budget was crossed: its connID and the session generation the
// faulting charge named (none when it named none).
struct RetainFaultSession {
  static constexpr std::string_view kCaseName = "session";
  support::Uuid connID;
  std::optional<support::Uuid> sessionGeneration;
  friend bool operator==(const RetainFaultSession&, const RetainFaultSession&) = default;
};
// The process's budget was crossed.
struct RetainFaultProcess {
  static constexpr std::string_view kCaseName = "process";
  friend bool operator==(const RetainFaultProcess&, const RetainFaultProcess&) = default;
};
using RetainFault = std::variant<RetainFaultSession, RetainFaultProcess>;

// What happens to a raw frame read off a leg: Fault (its charge was refused),
// Keep (charged), Oversize (over `maxFrameBytes`, no charge).
struct RawDecisionFault {
  RetainFault fault;
  friend bool operator==(const RawDecisionFault&, const RawDecisionFault&) = default;
};
struct RawDecisionKeep {
  friend bool operator==(const RawDecisionKeep&, const RawDecisionKeep&) = default;
};
struct RawDecisionOversize {
  friend bool operator==(const RawDecisionOversize&, const RawDecisionOversize&) = default;
};
using RawDecision = std::variant<RawDecisionFault, RawDecisionKeep, RawDecisionOversize>;

// --- Answers of cancel targeting and hello admission ---------------------------

// The operation is carried by the running business record with this work id.
struct CancelTargetRunning {
  support::Uuid workID;
  friend bool operator==(const CancelTargetRunning&, const CancelTargetRunning&) = default;
};
// A queued record carrying it was removed and its bytes released.
struct CancelTargetRemovedQueued {
  friend bool operator==(const CancelTargetRemovedQueued&, const CancelTargetRemovedQueued&) = default;
};
// Nothing carries it.
struct CancelTargetNone {
  friend bool operator==(const CancelTargetNone&, const CancelTargetNone&) = default;
};
using CancelTarget = std::variant<CancelTargetRunning, CancelTargetRemovedQueued, CancelTargetNone>;

// Refused by a retained-bytes fault (only when the caller did not precharge).
struct HelloAdmissionFault {
  RetainFault fault;
  friend bool operator==(const HelloAdmissionFault&, const HelloAdmissionFault&) = default;
};
// Queued as a new hello: the scheduler now owns the frame's bytes.
struct HelloAdmissionStarted {
  friend bool operator==(const HelloAdmissionStarted&, const HelloAdmissionStarted&) = default;
};
// An equal hello of the same connection and leg generation is live or queued.
struct HelloAdmissionCoalesced {
  friend bool operator==(const HelloAdmissionCoalesced&, const HelloAdmissionCoalesced&) = default;
};
// The hello queue is full: dropped (and recorded). Like coalesced, the caller
// keeps and releases the frame's bytes.
struct HelloAdmissionDropped {
  friend bool operator==(const HelloAdmissionDropped&, const HelloAdmissionDropped&) = default;
};
using HelloAdmission =
    std::variant<HelloAdmissionFault, HelloAdmissionStarted, HelloAdmissionCoalesced, HelloAdmissionDropped>;

// --- Queued work ---------------------------------------------------------------

// One decrypted data frame waiting in its connection's ingress queue.
struct ScheduledIngress {
  pairing::RelayFrameHeader header;
  support::Bytes plaintext;
  support::Uuid connID;
  support::Uuid sessionGeneration;  // the session generation it was decrypted under
  std::uint64_t legGeneration = 0;
  pairing::SeqGapEvent gap;         // the frame's sequence verdict
  support::Instant enqueuedAt;      // when the frame was read off the leg
  std::int64_t bytes = 0;           // charged for it (the plaintext length), released when it ends
  // The plaintext as frame ingress parsed it once (none: not JSON, or not
  // parsed), so that the lane choice and routing do not parse it again. The
  // scheduler never reads it.
  std::shared_ptr<const support::Json> document;
  // A request frame ingress decoded from the plaintext in the same pass, in
  // place of the document (none: read from the document); its type is the
  // ingress's own, and the scheduler never reads it. Routing takes it over
  // when it holds the last reference.
  std::shared_ptr<void> decoded;
  // The nonce of the sealed box it came in: a replay of the box carries the
  // same one, a request sent again comes in a new box. None when unknown.
  BoxNonce boxNonce;
};

class TransportScheduler {
 public:
  struct State;  // internal

  // What a work item does, in one object its callbacks and its body share:
  // a closure that holds a shared record does not fit a std::function's own
  // buffer, so three closures over one record were four heap blocks, and a
  // work item made this way is one. `expire` is its onExpire (running false)
  // and its onLiveDeadline (running true); it may run beside `run` on
  // another thread, so the two share only what neither changes.
  class SharedWork {
   public:
    virtual ~SharedWork() = default;
    virtual void expire(bool running) = 0;
    virtual support::Task<void> run(IngressBinding binding) = 0;
  };

  // A work item's callback: a closure, or one of its SharedWork's expiries.
  class Callback {
   public:
    Callback() = default;
    Callback(std::nullptr_t) {}  // `= nullptr`, as for a std::function
    template <class F>
      requires(!std::is_same_v<std::remove_cvref_t<F>, Callback> &&
               std::is_constructible_v<std::function<void()>, F>)
    Callback(F&& function) : function_(std::forward<F>(function)) {}
    Callback(std::shared_ptr<SharedWork> work, bool running) : work_(std::move(work)), running_(running) {}

    explicit operator bool() const noexcept { return work_ != nullptr || static_cast<bool>(function_); }
    void operator()() const {
      if (work_) {
        work_->expire(running_);
      } else {
        function_();
      }
    }

   private:
    std::function<void()> function_;
    std::shared_ptr<SharedWork> work_;
    bool running_ = false;
  };

  // The work of a business, cancel or notice item: a closure, or its
  // SharedWork's `run`. The binding carries the item's ticket and work id.
  class Body {
   public:
    Body() = default;
    Body(std::nullptr_t) {}
    template <class F>
      requires(!std::is_same_v<std::remove_cvref_t<F>, Body> &&
               std::is_constructible_v<std::function<support::Task<void>(IngressBinding)>, F>)
    Body(F&& function) : function_(std::forward<F>(function)) {}
    explicit Body(std::shared_ptr<SharedWork> work) : work_(std::move(work)) {}

    explicit operator bool() const noexcept { return work_ != nullptr || static_cast<bool>(function_); }
    support::Task<void> operator()(IngressBinding binding) const {
      return work_ ? work_->run(std::move(binding)) : function_(std::move(binding));
    }

   private:
    std::function<support::Task<void>(IngressBinding)> function_;
    std::shared_ptr<SharedWork> work_;
  };

  // The work of a hello; it takes the hello id.
  using HelloBody = std::function<support::Task<void>(support::Uuid)>;
  using IngressHandler = std::function<void(ScheduledIngress&&)>;
  using HelloTerminal = std::function<void(support::Uuid connID, support::Uuid helloID)>;

  // Key of a cancellable operation that a running business record carries.
  struct OpKey {
    support::Uuid connID;
    support::Uuid session;
    std::uint64_t leg = 0;
    std::string eco;
    std::string operationID;
    friend bool operator==(const OpKey&, const OpKey&) = default;
  };

  // One queued or running business request.
  struct BusinessRecord {
    IngressTicket ticket;
    std::string key;          // resource key of its hold
    bool exclusive = true;    // true: needs the key alone; false: may share it with shared records
    support::Instant enqueuedAt;
    std::int64_t bytes = 0;   // charged for it; released when it expires, is retired or finishes
    std::optional<std::string> opEco;  // with opID: a cancellable operation
    std::optional<std::string> opID;
    support::Uuid workID;     // fresh per work item, made by the caller
    Callback onExpire;        // called once when it expires while still queued
    Callback onLiveDeadline;  // called once when its deadline passes while it runs, unless a reply was claimed
    Body body;
  };

  // One queued or running cancel or notice; fields as in BusinessRecord.
  struct SideWork {
    IngressTicket ticket;
    support::Instant enqueuedAt;
    std::int64_t bytes = 0;
    support::Uuid workID;
    Callback onExpire;
    Callback onLiveDeadline;
    Body body;
  };

  // Performs charges and releases that must be atomic with the caller's own
  // steps, inside one hold of the scheduler's lock (`withLock`).
  class Locked {
   public:
    // Adds `bytes` (nothing below 1) to the session's and the process's
    // account; answers the fault when a budget is crossed for the first time
    // in this session generation or leg generation. The bytes stay charged
    // either way: undo a faulted charge at once with `release(..., false)`.
    std::optional<RetainFault> charge(const support::Uuid& connID, const std::optional<support::Uuid>& sessionGeneration,
                                      std::uint64_t legGeneration, std::int64_t bytes);
    // Takes `bytes` back (clamped at 0). With `rearm` a fault marker whose
    // account is back within its budget is cleared: use it for everything
    // consumed, written, expired, retired or dropped.
    void release(const support::Uuid& connID, std::int64_t bytes, bool rearm);
    // `release(connID, from, false)` then `charge(connID, ..., to)`, with the
    // same result, the same fault and the same accounts after it, in one
    // lookup of the session's entry (kept rather than taken out and made
    // again when both counts are positive).
    std::optional<RetainFault> moveCharge(const support::Uuid& connID, std::int64_t from,
                                          const std::optional<support::Uuid>& sessionGeneration,
                                          std::uint64_t legGeneration, std::int64_t to);
    // Marks the connection's live hello and its queued hellos cancelled.
    void cancelHello(const support::Uuid& connID);
    // Marks one hello attempt cancelled (a session it created was closed).
    void cancelHelloAttempt(const support::Uuid& helloID);
    // Whether the work item lost its right to send results.
    bool workInvalid(const support::Uuid& workID) const;
    // `TransportScheduler::retainQueuedResult` and `releaseQueuedResult`,
    // for a reply that takes its claim and its charge in one hold.
    bool retainQueuedResult(const support::Uuid& workID);
    void releaseQueuedResult(const support::Uuid& workID);

   private:
    friend class TransportScheduler;
    explicit Locked(State& state) : state_(state) {}
    State& state_;
  };

  // A copy of the counters and queue sizes, for diagnostics and tests.
  struct Snapshot {
    std::size_t business = 0, cancels = 0, notices = 0, hellos = 0, ingressItems = 0, ingressLists = 0;
    std::int64_t businessRunning = 0, cancelRunning = 0, helloRunning = 0;
    bool noticeRunning = false;
    std::size_t exclusiveHoldKeys = 0, sharedHoldKeys = 0, runningOps = 0, watches = 0, invalidWork = 0;
    std::size_t helloLive = 0, helloHeld = 0, helloClocks = 0, helloClosed = 0, cancelledHellos = 0;
    std::size_t ingressReady = 0, runningBodies = 0;
    std::int64_t processBytes = 0;
    std::size_t sessionEntries = 0;
    std::size_t sessionFaultMarkers = 0;
    bool processFaultMarked = false;
    bool expiryArmed = false;
    std::optional<support::Instant> earliestDue;         // from the index
    std::optional<support::Instant> earliestDueScanned;  // by walking every timed thing (must agree)
  };

  TransportScheduler(SchedulingPolicy policy, std::shared_ptr<support::Clock> clock, support::Executor executor,
                     std::shared_ptr<observability::LogSink> log = nullptr);
  ~TransportScheduler();
  TransportScheduler(const TransportScheduler&) = delete;
  TransportScheduler& operator=(const TransportScheduler&) = delete;

  const SchedulingPolicy& policy() const noexcept;

  // The engine's three handlers, installed once at start before any leg is
  // read: in-time ingress items, ingress items that expired in their queue,
  // and running hellos closed by their deadline.
  void installHandlers(IngressHandler drain, IngressHandler ingressExpiry, HelloTerminal helloTerminal);

  // --- Ingress, lanes, claims -------------------------------------------------
  // None of the enqueues charges: the caller charged the item's bytes; the
  // scheduler releases them when the item ends.
  // The pass an enqueue starts runs on a later turn, never inside the call.
  void enqueueIngress(ScheduledIngress item);
  // As enqueueIngress, but a pass it starts runs in this call, in the
  // caller's turn (a pass already running for the connection takes the item
  // as usual; inside another pass the new one is posted). For a caller that
  // holds no lock and may run the drain handler, and the business pass it
  // claims, in its own turn: the frame ingress, once a frame is opened.
  void enqueueIngressNow(ScheduledIngress&& item);
  void markReady(const support::Uuid& connID, const support::Uuid& sessionGeneration);
  void enqueueBusiness(BusinessRecord&& record);  // moved once, into the queue
  void enqueueCancel(SideWork work);
  void enqueueNotice(SideWork work);
  // Whether a reply of the work item may still be sent: true before its
  // deadline; the first call at or after the deadline fires the item's
  // onLiveDeadline and makes it invalid (false from then on).
  bool claimResultSend(const support::Uuid& workID);
  CancelTarget takeCancelTarget(const IngressTicket& ticket, std::string_view eco, std::string_view operationID);
  bool stillRunning(const IngressTicket& ticket, std::string_view eco, std::string_view operationID,
                    const support::Uuid& workID);

  // --- Hellos -------------------------------------------------------------------
  HelloAdmission beginHello(const support::Uuid& connID, std::uint64_t legGeneration,
                            const std::optional<support::Uuid>& sessionGeneration, support::Instant enqueuedAt,
                            std::int64_t bytes, bool precharged, HelloBody body);
  bool helloCancelled(const support::Uuid& helloID);
  // True when the hello has no clock (finished, forgotten, never admitted) or
  // its deadline has passed.
  bool helloExpired(const support::Uuid& helloID);
  void finishHello(const support::Uuid& connID, const support::Uuid& helloID);

  // --- Retained bytes -------------------------------------------------------------
  // The raw frame verdict, in one hold of the lock: oversize (nothing charged),
  // keep (charged), or fault (charge undone, marker set).
  RawDecision admitRaw(const support::Uuid& connID, const std::optional<support::Uuid>& sessionGeneration,
                       std::uint64_t legGeneration, std::int64_t bytes);
  // Counts one more queued reply of the work item; false when the item has no
  // watch or is invalid (the reply must be abandoned).
  bool retainQueuedResult(const support::Uuid& workID);
  void releaseQueuedResult(const support::Uuid& workID);
  // Runs `body` under the scheduler's lock (see `Locked`). A template, so that
  // the caller's closure is called in place rather than held in a
  // std::function (a heap block for a closure of more than two references).
  template <class Body>
  void withLock(Body&& body) {
    const LockHold hold(*state_);
    Locked locked(*state_);
    body(locked);
  }
  // `Locked::charge` and `Locked::release` in a hold of their own.
  std::optional<RetainFault> charge(const support::Uuid& connID, const std::optional<support::Uuid>& sessionGeneration,
                                    std::uint64_t legGeneration, std::int64_t bytes);
  void release(const support::Uuid& connID, std::int64_t bytes, bool rearm);

  // --- Retirement ------------------------------------------------------------------
  // Drops the queued work of one connection (all generations when none is
  // given) and gives its bytes back; running work is left alone. No callback
  // of a removed item runs.
  void retireSession(const support::Uuid& connID, const std::optional<support::Uuid>& sessionGeneration);
  // The same for every connection; running hellos are marked cancelled.
  void retireLeg();

  // --- Expiry -----------------------------------------------------------------------
  // Plans the expiry task for the earliest due instant. Every operation above
  // that adds timed work arms it itself; callers outside arm it after their
  // own `withLock` sections changed timed state.
  void armExpiry();

  Snapshot snapshot() const;

 private:
  // Holds the scheduler's lock for its lifetime.
  class LockHold {
   public:
    explicit LockHold(State& state);
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
    ~LockHold();

   private:
    State& state_;
  };

  std::shared_ptr<State> state_;
};

}  // namespace varn::connector
