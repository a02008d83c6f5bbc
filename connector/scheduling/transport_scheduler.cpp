/*
 * Sets up the scheduler's shared state and tears down its expiry task, and gives callers a locked
 * way into its accounts. The state sits behind a shared pointer, so queued passes and running
 * bodies can outlive the scheduler object. Public calls that touch the accounts open a lock hold
 * and forward to the state's own functions, whose names end in Locked and which expect the lock to
 * be held already. The two hash functions serve containers keyed by ticket and by operation, and
 * the log helpers turn events and caught exceptions into records for an optional sink.
 */
#include "connector/scheduling/transport_scheduler.h"

#include <functional>

#include "connector/scheduling/transport_scheduler_state.h"
#include "observability/caught_error.h"
#include "observability/log_store.h"

std::size_t std::hash<varn::connector::IngressTicket>::operator()(
    const varn::connector::IngressTicket& ticket) const noexcept {
  std::size_t seed = std::hash<std::uint64_t>{}(ticket.legGeneration);
  // The shifts make each step depend on the seed so far, so the order of the fields counts. With a
  // plain XOR, two fields with equal hashes would cancel out, and swapping the two ids would give
  // the same result.
  const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2); };
  mix(std::hash<varn::support::Uuid>{}(ticket.sessionGeneration));
  mix(std::hash<varn::support::Uuid>{}(ticket.connID));
  return seed;
}

namespace varn::connector {

using support::Uuid;

// Covers the same five fields that OpKey's defaulted equality compares, so equal keys hash alike.
// A field added to OpKey may be left out here at the cost of more collisions, but a field left out
// of the equality must not be hashed.
std::size_t OpKeyHash::operator()(const TransportScheduler::OpKey& key) const noexcept {
  std::size_t seed = std::hash<Uuid>{}(key.connID);
  const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2); };
  mix(std::hash<Uuid>{}(key.session));
  mix(std::hash<std::uint64_t>{}(key.leg));
  mix(std::hash<std::string>{}(key.eco));
  mix(std::hash<std::string>{}(key.operationID));
  return seed;
}

TransportScheduler::State::State(SchedulingPolicy policy_, std::shared_ptr<support::Clock> clock_,
                                 support::Executor executor_, std::shared_ptr<observability::LogSink> log_)
    : policy(policy_), clock(std::move(clock_)), executor(std::move(executor_)), log(std::move(log_)) {}

void TransportScheduler::State::writeLog(observability::LogLevel level, std::string message, const Uuid& connID,
                                         std::string event, observability::LogFields fields) const {
  if (!log) return;
  observability::LogRecord record;
  // Stamped with now(), while deadlines are measured with monotonicNow(); the two readings are not
  // interchangeable.
  record.ts = clock->now();
  record.level = level;
  record.category = "relay.data";
  record.message = std::move(message);
  record.corr = connID.text();
  record.event = std::move(event);
  record.fields = std::move(fields);
  log->write(record);
}

void TransportScheduler::State::logCaught(std::string_view where, const std::exception_ptr& error) const {
  std::optional<observability::LogFields> fields = observability::caughtErrorFields(where, error);
  // An empty answer from caughtErrorFields means this error is not to be logged. The record built
  // below carries no corr, as no connection is known here.
  if (!fields || !log) return;
  observability::LogRecord record;
  record.ts = clock->now();
  record.level = observability::LogLevel::warning;
  record.category = "relay.data";
  record.message = "caught error";
  record.event = "caughtError";
  record.fields = std::move(*fields);
  log->write(record);
}

TransportScheduler::TransportScheduler(SchedulingPolicy policy, std::shared_ptr<support::Clock> clock,
                                       support::Executor executor, std::shared_ptr<observability::LogSink> log)
    : state_(std::make_shared<State>(policy, std::move(clock), std::move(executor), std::move(log))) {}

TransportScheduler::~TransportScheduler() {
  support::TaskHandle<void> task;
  {
    std::lock_guard guard(state_->lock);
    // Taken out under the lock but cancelled after it is released, the same order armExpiry uses
    // when it replaces a task.
    task = std::exchange(state_->expiryTask, {});
    // A due instant without a task means that a task is still being made, so the two are cleared
    // together.
    state_->armedDue.reset();
    // Outdates any expiry task made earlier. If the token was 7, it is now 8: a task that wakes
    // with 7 skips its sweep, and an armExpiry caught between its two lock sections finds 7 no
    // longer current and cancels the task it just spawned.
    ++state_->deadlineToken;
  }
  task.cancel();
  state_->stopIdleBusinessWorkers(true);
}

const SchedulingPolicy& TransportScheduler::policy() const noexcept { return state_->policy; }

void TransportScheduler::installHandlers(IngressHandler drain, IngressHandler ingressExpiry,
                                         HelloTerminal helloTerminal) {
  std::lock_guard guard(state_->lock);
  // Held by shared pointer so that a pass can copy the pointer under the lock and call the handler
  // after unlocking, with the handler kept alive for the call.
  state_->drainHandler = std::make_shared<const IngressHandler>(std::move(drain));
  state_->ingressExpiry = std::make_shared<const IngressHandler>(std::move(ingressExpiry));
  state_->helloTerminal = std::move(helloTerminal);
}

// Defined here because the header only declares State, while the withLock template there needs to
// lock it. Tying the unlock to the destructor frees the mutex even when the caller's closure
// throws.
TransportScheduler::LockHold::LockHold(State& state) : state_(state) { state_.lock.lock(); }

TransportScheduler::LockHold::~LockHold() { state_.lock.unlock(); }

std::optional<RetainFault> TransportScheduler::Locked::charge(const Uuid& connID,
                                                              const std::optional<Uuid>& sessionGeneration,
                                                              std::uint64_t legGeneration, std::int64_t bytes) {
  return state_.chargeLocked(connID, sessionGeneration, legGeneration, bytes);
}

void TransportScheduler::Locked::release(const Uuid& connID, std::int64_t bytes, bool rearm) {
  state_.releaseLocked(connID, bytes, rearm);
}

std::optional<RetainFault> TransportScheduler::Locked::moveCharge(const Uuid& connID, std::int64_t from,
                                                                  const std::optional<Uuid>& sessionGeneration,
                                                                  std::uint64_t legGeneration, std::int64_t to) {
  return state_.moveChargeLocked(connID, from, sessionGeneration, legGeneration, to);
}

void TransportScheduler::Locked::cancelHello(const Uuid& connID) { state_.cancelHelloLocked(connID); }

// The id is recorded without checking that such a hello is queued or running. Expiry adds to the
// same set when it closes a running hello.
void TransportScheduler::Locked::cancelHelloAttempt(const Uuid& helloID) { state_.cancelledHellos.insert(helloID); }

bool TransportScheduler::Locked::workInvalid(const Uuid& workID) const { return state_.workInvalidLocked(workID); }

bool TransportScheduler::Locked::retainQueuedResult(const Uuid& workID) { return state_.retainQueuedResultLocked(workID); }

void TransportScheduler::Locked::releaseQueuedResult(const Uuid& workID) { state_.releaseQueuedResultLocked(workID); }

std::optional<RetainFault> TransportScheduler::charge(const Uuid& connID, const std::optional<Uuid>& sessionGeneration,
                                                      std::uint64_t legGeneration, std::int64_t bytes) {
  std::optional<RetainFault> fault;
  // The closure runs in place before withLock returns, so writing to the local fault by reference
  // is sound.
  withLock([&](Locked& locked) { fault = locked.charge(connID, sessionGeneration, legGeneration, bytes); });
  return fault;
}

void TransportScheduler::release(const Uuid& connID, std::int64_t bytes, bool rearm) {
  withLock([&](Locked& locked) { locked.release(connID, bytes, rearm); });
}

// Takes the lock itself, so it must be called after a withLock section has ended, not from inside
// one.
void TransportScheduler::armExpiry() { state_->armExpiry(); }

TransportScheduler::Snapshot TransportScheduler::snapshot() const {
  const State& s = *state_;
  // One hold covers the whole copy, so the counts describe a single moment and can be compared
  // with each other.
  std::lock_guard guard(s.lock);
  Snapshot snap;
  snap.business = s.business.size();
  snap.cancels = s.cancels.queue.size();
  snap.notices = s.notices.queue.size();
  snap.hellos = s.hellos.size();
  // Expiry leaves emptied lists in the map, so the two ingress figures differ: connections with 3
  // and 0 waiting frames give 3 items and 2 lists.
  for (const auto& [conn, list] : s.ingress) snap.ingressItems += list.size();
  snap.ingressLists = s.ingress.size();
  snap.businessRunning = s.businessRunning;
  snap.cancelRunning = s.cancels.running;
  snap.helloRunning = s.helloRunning;
  snap.noticeRunning = s.notices.running > 0;
  snap.exclusiveHoldKeys = s.exclusiveHolds.size();
  snap.sharedHoldKeys = s.sharedHolds.size();
  snap.runningOps = s.runningOps.size();
  snap.watches = s.watches.size();
  snap.invalidWork = s.invalidWork.size();
  snap.helloLive = s.helloLive.size();
  snap.helloHeld = s.helloHeld.size();
  snap.helloClocks = s.helloClocks.size();
  snap.helloClosed = s.helloClosed.size();
  snap.cancelledHellos = s.cancelledHellos.size();
  snap.ingressReady = s.ingressReady.size();
  snap.runningBodies = s.running.size();
  snap.processBytes = s.processBytes;
  snap.sessionEntries = s.sessionBytes.size();
  snap.sessionFaultMarkers = s.sessionFaultGeneration.size();
  snap.processFaultMarked = s.processFaultGeneration.has_value();
  // Can be false for a moment while timed work exists, because armExpiry spawns its task outside
  // the lock and stores it in a second section.
  snap.expiryArmed = static_cast<bool>(s.expiryTask);
  snap.earliestDue = s.earliestDueLocked();
  // Walks every queue, watch and running body, so a snapshot costs more as work piles up. It must
  // stay in the same hold as the indexed answer, or a change in between could make the two differ.
  snap.earliestDueScanned = s.scanEarliestDueLocked();
  return snap;
}

}  // namespace varn::connector
