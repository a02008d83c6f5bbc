/*
 * Runs git operations for devices and streams their numbered updates to a route, with all state
 * kept in `Impl` on one strand. Each public method hops onto that strand and calls the matching
 * synchronous `Impl` method, so commands and task callbacks see the job and worker tables without
 * interleaving. Updates flow one way: they queue in a job's `pending`, `pump` numbers them into
 * `recorded` and starts a write, and `writeFinished` confirms or rewinds and pumps again. Works,
 * writes and the watchdog run as separate tasks that report back on the strand. Since a callback
 * may arrive after its job or subscription has been replaced, the lookups by key, token and job ID
 * have to come before any change.
 */
#include "git/git_operation_registry.h"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <deque>
#include <limits>
#include <map>

#include "support/actor.h"
#include "support/task_handle.h"

namespace varn::git {

namespace Wire = pairing::BusinessOperationWire;
using support::Duration;
using support::Instant;
using support::Task;
using support::Uuid;

GitOperationRegistry::Route::Route(Uuid id, bool acknowledgesOnWrite, int maximumBatch, BatchSender send)
    : id(id), acknowledgesOnWrite(acknowledgesOnWrite), maximumBatch(maximumBatch), send(std::move(send)) {}

GitOperationRegistry::Route::Route(Uuid id, bool acknowledgesOnWrite, EventSender send)
    : id(id), acknowledgesOnWrite(acknowledgesOnWrite), maximumBatch(1) {
  // The parameter hides the member, hence `this->`.
  this->send = [one = std::move(send)](std::vector<Event> batch) -> Task<bool> {
    if (batch.empty()) co_return false;
    // Only the first event is written, while the answer counts for the whole batch, so this
    // wrapper relies on `maximumBatch` staying 1.
    Event first = std::move(batch.front());
    co_return co_await one(std::move(first));
  };
}

namespace {

// Sequence numbers stop below this: after + 1 always fits in 32 bits for a
// sequence that was offered.
constexpr std::int64_t kSequenceLimit = std::numeric_limits<std::uint32_t>::max();

// The device is part of the identity, so the same request ID from two devices names two separate
// jobs.
struct Key {
  std::string device;
  Uuid requestID;
  friend auto operator<=>(const Key&, const Key&) = default;
};

// One attachment of a job to a route. Each `attach` makes a new one with a fresh random token,
// which lets `writeFinished` recognise a write that belongs to an earlier attachment.
// `acknowledged` < `cursor` <= `recorded.size()` holds throughout; the events strictly between
// `acknowledged` and `cursor` are handed out but unconfirmed.
struct Subscription {
  GitOperationRegistry::Route route;
  Uuid token;
  std::int64_t cursor = 0;        // next index to hand to the route
  std::int64_t acknowledged = -1;  // highest index confirmed
  bool sending = false;
  int failedWrites = 0;  // consecutive, for the back-off
};

// An event's index in `recorded` is its sequence number, so entries are only ever appended.
// Updates in `pending` have no number yet, which is why a cancel may still discard them.
// `completedAt` is set when the outcome is decided, not when the device has received it, and
// starts the retention period.
struct Job {
  std::uint64_t id = 0;  // tells a job from a later one of the same key
  support::Bytes request;
  std::vector<Wire::Event> recorded;
  std::deque<Wire::Update> pending;
  std::optional<Subscription> subscription;
  std::int64_t highestOffered = -1;
  std::optional<Instant> completedAt;
  bool cancelling = false;
};

// Kept apart from `Job` because it can outlive it: a work that was told to stop holds its slot
// until it really returns.
struct Worker {
  support::TaskHandle<void> task;
  support::TaskHandle<void> watchdog;
};

bool isData(const Wire::Update& update) { return std::holds_alternative<Wire::DataUpdate>(update); }

Wire::Event makeEvent(const Uuid& requestID, std::optional<std::uint32_t> seq, Wire::Update update) {
  return Wire::Event{requestID, seq, std::move(update)};
}

// Doubles from 100 ms per earlier failure: 0 failures give 100 ms, 3 give 800 ms, and 6 reach 6400
// ms, which is cut to 5 s. The loop stops once the cap is reached, so a large count cannot
// overflow the duration.
Duration retryDelay(int failedWrites) {
  Duration delay = GitOperationRegistry::firstRetry;
  for (int i = 0; i < failedWrites && delay < GitOperationRegistry::longestRetry; ++i) delay *= 2;
  return std::min(delay, GitOperationRegistry::longestRetry);
}

}  // namespace

// The base supplies the strand; `enable_shared_from_this` supplies the weak pointers that tasks
// hold, so `Impl` has to be created through a `shared_ptr`.
class GitOperationRegistry::Impl final : public support::Actor, public std::enable_shared_from_this<Impl> {
 public:
  Impl(const support::Executor& executor, std::shared_ptr<support::Clock> clock)
      : Actor(executor), base_(executor), clock_(std::move(clock)) {}

  // Nothing reports to a registry that is gone: stop what still runs.
  ~Impl() {
    for (auto& [key, worker] : workers_) {
      worker.task.cancel();
      worker.watchdog.cancel();
    }
  }

  template <support::TaskFactory F>
  auto onStrandPublic(F body) const {
    return onStrand(std::move(body));
  }

  // --- commands (on the strand) -------------------------------------------------------

  void receive(const Command& command, const std::string& device, const Route& route, Duration limit,
               const Authorization& isAuthorized, const std::optional<Work>& work) {
    // An empty function counts as a refusal. The check comes before `prune`, so a refused command
    // changes nothing.
    if (!isAuthorized || !isAuthorized()) return;
    const Key key{device, Wire::requestID(command)};
    // Expired jobs must go before the lookup: a request repeated after the retention period then
    // starts anew instead of finding the old job.
    prune();
    std::visit([&](const auto& c) { handle(c, key, route, limit, work); }, command);
  }

  void cancelHTTP(const Uuid& requestID, const std::string& device, const Route& route,
                  std::optional<std::uint32_t> afterSequence, Duration limit, const Authorization& isAuthorized) {
    if (!isAuthorized || !isAuthorized()) return;
    // -1 stands for a device that holds no event, so `after + 1` is the next index in either case.
    // An existing job satisfies the comparison below with -1, as `highestOffered` is never lower.
    const std::int64_t after = afterSequence ? static_cast<std::int64_t>(*afterSequence) : -1;
    const Key key{device, requestID};
    auto it = jobs_.find(key);
    if (it != jobs_.end() && it->second.highestOffered >= after) {
      attach(key, route, after);
      // `attach` pumps, and `pump` erases a job past its retention, so the old iterator may be
      // dead.
      it = jobs_.find(key);
      if (it != jobs_.end() && !it->second.completedAt) {
        // Authorization was already checked above. The job is now attached to this route, so the
        // cancel handler does not attach again, which would restart the stream from 0 instead of
        // `after + 1`.
        receive(Wire::CancelCommand{requestID}, device, route, limit, [] { return true; }, std::nullopt);
      }
      return;
    }
    // The sequence after the device's last one; none exists past 2^32 - 1, and
    // a wrapped 0 would read as the start of a new stream.
    if (after + 1 > kSequenceLimit) return;
    const auto seq = static_cast<std::uint32_t>(after + 1);
    const Wire::Update refusal = afterSequence ? Wire::Update{Wire::FailedUpdate{Failure::unavailable}}
                                               : Wire::Update{Wire::RejectedUpdate{Failure::unavailable}};
    sendDirect(makeEvent(requestID, seq, refusal), route);
  }

  void revoke(const std::string& device) {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->first.device != device) {
        ++it;
        continue;
      }
      // The worker entry stays in place. Its return finds no job and only frees the slot; until
      // then a new request with the same key is answered `busy`.
      if (auto worker = workers_.find(it->first); worker != workers_.end()) {
        worker->second.task.cancel();
        worker->second.watchdog.cancel();
      }
      it = jobs_.erase(it);
    }
  }

  void detach(const Uuid& routeID) {
    for (auto& [key, job] : jobs_) {
      if (job.subscription && job.subscription->route.id == routeID) job.subscription.reset();
    }
  }

  // --- called back by tasks (on the strand) ---------------------------------------------

  void writeFinished(const Key& key, const Uuid& token, std::int64_t first, std::int64_t last, bool written) {
    auto it = jobs_.find(key);
    // A write that outlived its subscription must not move the new one's cursor or clear its
    // `sending` flag.
    if (it == jobs_.end() || !it->second.subscription || it->second.subscription->token != token) return;
    Subscription& subscription = *it->second.subscription;
    if (written && subscription.route.acknowledgesOnWrite) {
      subscription.acknowledged = std::max(subscription.acknowledged, last);
    }
    if (!written && subscription.acknowledged < last) {
      // Rewinds to the first event of the batch that is still unconfirmed. If events 3 to 6 failed
      // but the device acknowledged 4 meanwhile, sending goes on from 5; with an acknowledgement
      // of only 1 it goes on from 3, because 2 belonged to an earlier write. When the
      // acknowledgement already covers 6, nothing is rewound.
      subscription.cursor = std::max(first, subscription.acknowledged + 1);
    }
    subscription.failedWrites = written ? 0 : subscription.failedWrites + 1;
    subscription.sending = false;
    // Pumps all jobs of the device, since unconfirmed data of one job can hold back another on the
    // same route. `pump` may erase jobs, so `subscription` must not be used after this.
    pumpDevice(key.device);
  }

  // Identifies the job by key alone. That is sound because a request is not admitted while
  // `workers_` still has its key, so a late result cannot land in a later job. The slot is freed
  // first, even if the job has gone or has already timed out.
  void workerReturned(const Key& key, const WorkResult& result) {
    if (auto worker = workers_.find(key); worker != workers_.end()) {
      worker->second.watchdog.cancel();
      workers_.erase(worker);
    }
    auto it = jobs_.find(key);
    if (it == jobs_.end() || it->second.completedAt) return;
    Job& job = it->second;
    // A cancel wins over whatever the work returned, even a complete result.
    if (job.cancelling) {
      job.completedAt = clock_->monotonicNow();
      append(Wire::CancelledUpdate{}, key);
      return;
    }
    if (const Failure* failure = std::get_if<Failure>(&result)) {
      job.completedAt = clock_->monotonicNow();
      append(Wire::FailedUpdate{*failure}, key);
      return;
    }
    const auto& parts = std::get<std::vector<support::Bytes>>(result);
    std::int64_t byteCount = 0;
    // Queued directly rather than through `append`, so that nothing is pumped until the whole
    // result is in place and one batch can span several of its updates. Parts of 10 and 5 bytes
    // queue as progress, data, data, then completed with 15; an empty list gives completed with 0.
    job.pending.push_back(Wire::ProgressUpdate{Wire::Stage::encodingResult});
    for (const support::Bytes& part : parts) {
      byteCount += static_cast<std::int64_t>(part.size());
      job.pending.push_back(Wire::DataUpdate{part});
    }
    job.completedAt = clock_->monotonicNow();
    append(Wire::CompletedUpdate{byteCount}, key);
  }

  // One wake-up of the watchdog; false ends it.
  bool watchStep(const Key& key, std::uint64_t jobID, Instant deadline) {
    auto it = jobs_.find(key);
    // The ID keeps a watchdog that lingers after its job from timing out a later job under the
    // same key.
    if (it == jobs_.end() || it->second.id != jobID || it->second.completedAt) return false;
    if (clock_->monotonicNow() >= deadline) {
      // This applies to a job being cancelled too: if its work has not returned by the deadline,
      // the stream ends with `executionLimit` and not with `cancelled`. Setting `completedAt`
      // makes `workerReturned` ignore the result that still arrives.
      it->second.completedAt = clock_->monotonicNow();
      append(Wire::FailedUpdate{Failure::executionLimit}, key);
      if (auto worker = workers_.find(key); worker != workers_.end()) worker->second.task.cancel();
      return false;
    }
    // Once cancelling has been announced, a `running` heartbeat would contradict it.
    if (!it->second.cancelling) append(Wire::ProgressUpdate{Wire::Stage::running}, key);
    return true;
  }

 private:
  // --- the command cases ------------------------------------------------------------------

  void handle(const Wire::RequestCommand& c, const Key& key, const Route& route, Duration limit,
              const std::optional<Work>& work) {
    if (auto it = jobs_.find(key); it != jobs_.end()) {
      const Job& job = it->second;
      // A repeat on another route replays everything from 0. On the route already attached it is
      // ignored, since the stream is being delivered there, and so is a request that reuses the ID
      // with different content.
      if (job.request == c.gitFacts && (!job.subscription || job.subscription->route.id != route.id)) {
        attach(key, route, -1);
      }
      return;
    }
    if (!work || !*work) {
      sendDirect(makeEvent(key.requestID, 0, Wire::RejectedUpdate{Failure::unavailable}), route);
      return;
    }
    // Has to precede the limit checks, so that a finished job kept only for replay can give up its
    // place.
    evictForAdmission(key.device);
    // `workers_.contains(key)` covers a work whose job was revoked or evicted before it returned.
    // Starting another would overwrite its entry, and the old return would then be taken for the
    // new job's.
    if (jobs_.size() >= maximumJobs || jobCount(key.device) >= maximumJobsPerDevice || workers_.contains(key) ||
        workers_.size() >= maximumWorkers || workerCount(key.device) >= maximumWorkersPerDevice) {
      sendDirect(makeEvent(key.requestID, 0, Wire::RejectedUpdate{Failure::busy}), route);
      return;
    }
    Job job;
    job.id = ++lastJobID_;
    job.request = c.gitFacts;
    job.pending = {Wire::AcceptedUpdate{}, Wire::ProgressUpdate{Wire::Stage::checkingRepository}};
    const std::uint64_t jobID = job.id;
    jobs_.emplace(key, std::move(job));
    // Attached before the work starts, so `accepted` is already recorded as event 0 when any
    // result comes in.
    attach(key, route, -1);
    // The addition saturates, so a very large limit means a far deadline instead of an overflow
    // into the past.
    const Instant deadline = support::addSaturating(clock_->monotonicNow(), limit);
    Worker worker;
    worker.task = startWork(key, *work);
    worker.watchdog = startWatchdog(key, jobID, deadline);
    // The work reports back by posting to the strand this handler occupies, so the entry is stored
    // before `workerReturned` looks for it.
    workers_[key] = std::move(worker);
  }

  // Does nothing, but `std::visit` needs an overload for each command type.
  void handle(const Wire::ActionCommand&, const Key&, const Route&, Duration, const std::optional<Work>&) {}

  void handle(const Wire::AcknowledgeCommand& c, const Key& key, const Route& route, Duration,
              const std::optional<Work>&) {
    auto it = jobs_.find(key);
    if (it == jobs_.end() || !it->second.subscription || it->second.subscription->route.id != route.id) return;
    Subscription& subscription = *it->second.subscription;
    const auto through = static_cast<std::int64_t>(c.throughSeq);
    // Accepts only positions that advance and were handed out. With 2 confirmed and the cursor at
    // 6, the values 3 to 5 count; a repeated 2 or a premature 6 is ignored.
    if (subscription.acknowledged < through && through < subscription.cursor) {
      subscription.acknowledged = through;
      pumpDevice(key.device);
    }
  }

  void handle(const Wire::ResumeCommand& c, const Key& key, const Route& route, Duration, const std::optional<Work>&) {
    const std::int64_t after = c.afterSeq ? static_cast<std::int64_t>(*c.afterSeq) : -1;
    auto it = jobs_.find(key);
    // Equality is allowed: with 7 as the highest offered, resuming after 7 replays nothing and
    // waits for 8, while 8 is refused. The refusal carries no sequence number, as it is not part
    // of the job's stream.
    if (it != jobs_.end() && it->second.highestOffered >= after) {
      attach(key, route, after);
      return;
    }
    sendDirect(makeEvent(key.requestID, std::nullopt, Wire::ResumeUnavailableUpdate{c.resumeID}), route);
  }

  void handle(const Wire::CancelCommand&, const Key& key, const Route& route, Duration, const std::optional<Work>&) {
    auto it = jobs_.find(key);
    if (it == jobs_.end()) return;
    if (!it->second.subscription || it->second.subscription->route.id != route.id) {
      attach(key, route, -1);
      // The job can reach its retention limit between `prune` and the pump inside `attach`, so
      // look it up again.
      it = jobs_.find(key);
      if (it == jobs_.end()) return;
    }
    Job& job = it->second;
    if (!job.completedAt) {
      if (job.cancelling) return;
      job.cancelling = true;
      // Progress not yet numbered is outdated now. An `accepted` still queued has to stay, because
      // the stream starts with it. The job is not complete at this point: `cancelled` follows when
      // the work returns.
      std::erase_if(job.pending, [](const Wire::Update& u) { return !std::holds_alternative<Wire::AcceptedUpdate>(u); });
      append(Wire::ProgressUpdate{Wire::Stage::cancelling}, key);
      if (auto worker = workers_.find(key); worker != workers_.end()) worker->second.task.cancel();
      return;
    }
    // Repeats the terminal event under its original number. If that event is still in `pending`,
    // the normal delivery brings it.
    if (!job.recorded.empty() && Wire::isTerminal(job.recorded.back().update)) sendDirect(job.recorded.back(), route);
  }

  // --- delivery ------------------------------------------------------------------------------

  void attach(const Key& key, const Route& route, std::int64_t after) {
    // Callers make sure `after` does not exceed `highestOffered`, so the cursor lands inside
    // `recorded` or just past its end: after 4 gives cursor 5 with 4 confirmed. The new token
    // makes the result of any earlier write void. As `pump` may erase the job, callers must not
    // reuse an iterator afterwards.
    if (auto it = jobs_.find(key); it != jobs_.end()) {
      it->second.subscription = Subscription{route, Uuid::random(), after + 1, after, false, 0};
    }
    pump(key);
  }

  void append(Wire::Update update, const Key& key) {
    auto it = jobs_.find(key);
    if (it == jobs_.end()) return;
    Job& job = it->second;
    // Equal progress at the end of the queue is folded into one, so the heartbeats of a job
    // without a route do not pile up.
    if (std::holds_alternative<Wire::ProgressUpdate>(update) && !job.pending.empty() && job.pending.back() == update) {
      return;
    }
    job.pending.push_back(std::move(update));
    pump(key);
  }

  // Starts the next write if the job has a route and none is in flight. It is harmless to call at
  // any time, as it returns when there is nothing to do, but it can erase an expired job, so
  // references into `jobs_` may not survive it.
  void pump(const Key& key) {
    auto it = jobs_.find(key);
    if (it == jobs_.end() || !it->second.subscription || it->second.subscription->sending) return;
    Job& job = it->second;
    if (job.completedAt && *job.completedAt + retention <= clock_->monotonicNow()) {
      jobs_.erase(it);
      return;
    }
    Subscription& subscription = *job.subscription;
    const std::int64_t first = subscription.cursor;
    std::int64_t i = first;
    const std::int64_t limit = i == 0 ? 1 : subscription.route.maximumBatch;
    std::vector<Wire::Event> batch;
    while (static_cast<std::int64_t>(batch.size()) < limit) {
      // Up to the end of `recorded` this replays events unchanged; beyond it, the next pending
      // update is given number `i` for good.
      const bool recordedHere = i < static_cast<std::int64_t>(job.recorded.size());
      if (!recordedHere && (job.pending.empty() || i >= kSequenceLimit)) break;
      const Wire::Update& next = recordedHere ? job.recorded[static_cast<std::size_t>(i)].update : job.pending.front();
      if (isData(next) && !subscription.route.acknowledgesOnWrite && outstandingData(subscription.route.id) >= 2) {
        break;
      }
      if (!recordedHere) {
        job.recorded.push_back(makeEvent(key.requestID, static_cast<std::uint32_t>(i), std::move(job.pending.front())));
        job.pending.pop_front();
      }
      // A copy, because the recorded event has to remain for retries and resumes.
      batch.push_back(job.recorded[static_cast<std::size_t>(i)]);
      ++i;
      if (Wire::isTerminal(batch.back().update)) break;
    }
    if (batch.empty()) return;
    // Only now: the data window above counts what earlier batches handed out.
    subscription.cursor = i;
    subscription.sending = true;
    // Counts as offered when handed to the route, not when written: a device may have received
    // events whose write was reported as failed, and must be able to resume after them.
    job.highestOffered = std::max(job.highestOffered, i - 1);
    startWrite(key, subscription.route, subscription.token, first, i - 1, std::move(batch),
               retryDelay(subscription.failedWrites));
  }

  void pumpDevice(const std::string& device) {
    // The keys are copied first, since `pump` can erase from `jobs_` and would invalidate an
    // iterator over it.
    std::vector<Key> keys;
    for (const auto& [key, job] : jobs_) {
      if (key.device == device) keys.push_back(key);
    }
    for (const Key& key : keys) pump(key);
  }

  // Counts recorded `data` events handed to this route but not confirmed, over all jobs attached
  // to it. With 2 confirmed and the cursor at 6, events 3, 4 and 5 are examined.
  std::int64_t outstandingData(const Uuid& routeID) const {
    std::int64_t count = 0;
    for (const auto& [key, job] : jobs_) {
      if (!job.subscription || job.subscription->route.id != routeID) continue;
      for (std::int64_t i = job.subscription->acknowledged + 1; i < job.subscription->cursor; ++i) {
        if (isData(job.recorded[static_cast<std::size_t>(i)].update)) ++count;
      }
    }
    return count;
  }

  // --- retention and eviction -------------------------------------------------------------

  void prune() {
    const Instant now = clock_->monotonicNow();
    std::erase_if(jobs_, [&](const auto& entry) {
      return entry.second.completedAt && *entry.second.completedAt + retention <= now;
    });
  }

  std::size_t jobCount(const std::string& device) const {
    return static_cast<std::size_t>(
        std::count_if(jobs_.begin(), jobs_.end(), [&](const auto& entry) { return entry.first.device == device; }));
  }

  std::size_t workerCount(const std::string& device) const {
    return static_cast<std::size_t>(std::count_if(workers_.begin(), workers_.end(),
                                                  [&](const auto& entry) { return entry.first.device == device; }));
  }

  // True for a completed job with nothing left to hand over. Without a route it holds even if
  // updates are still pending. An acknowledgement is not required, only that no write is under way
  // and the cursor has reached the end.
  static bool isReplayOnly(const Job& job) {
    if (!job.completedAt) return false;
    if (!job.subscription) return true;
    return !job.subscription->sending && job.subscription->cursor == static_cast<std::int64_t>(job.recorded.size()) &&
           job.pending.empty();
  }

  // Without a device, searches all of them. On equal completion times the first in key order wins.
  // It returns a copy of the key, since the caller erases the entry that owns it.
  std::optional<Key> oldestReplayOnlyJob(const std::optional<std::string>& device) const {
    const Key* oldest = nullptr;
    Instant oldestAt{};
    for (const auto& [key, job] : jobs_) {
      if ((device && key.device != *device) || !isReplayOnly(job)) continue;
      if (oldest == nullptr || *job.completedAt < oldestAt) {
        oldest = &key;
        oldestAt = *job.completedAt;
      }
    }
    if (oldest == nullptr) return std::nullopt;
    return *oldest;
  }

  void evictForAdmission(const std::string& device) {
    // The device's own limit comes first, as that may be enough: with 32 jobs in all and 8 of this
    // device, dropping one of its own leaves 31, and no other device loses a job. One eviction per
    // limit suffices, because admission adds a single job.
    if (jobCount(device) >= maximumJobsPerDevice) {
      if (const auto key = oldestReplayOnlyJob(device)) jobs_.erase(*key);
    }
    if (jobs_.size() >= maximumJobs) {
      if (const auto key = oldestReplayOnlyJob(std::nullopt)) jobs_.erase(*key);
    }
  }

  // --- tasks ------------------------------------------------------------------------------------

  support::Executor freshStrand() const { return boost::asio::make_strand(base_); }

  // For answers outside normal delivery: it touches neither cursor nor record. The sender is
  // copied, as the route reference ends with the command.
  void sendDirect(Wire::Event event, const Route& route) {
    support::spawn(freshStrand(), [send = route.send, event = std::move(event)]() -> Task<void> {
      std::vector<Wire::Event> batch{event};
      try {
        co_await send(std::move(batch));
      } catch (...) {
        // Sent once, never retried; nothing holds this task to cancel it.
      }
    });
  }

  void startWrite(const Key& key, const Route& route, const Uuid& token, std::int64_t first, std::int64_t last,
                  std::vector<Wire::Event> batch, Duration delay) {
    support::spawn(freshStrand(), [weak = weak_from_this(), clock = clock_, send = route.send, key, token, first, last,
                                   batch = std::move(batch), delay]() mutable -> Task<void> {
      bool written = false;
      try {
        written = co_await send(std::move(batch));
      } catch (...) {
        written = false;  // nothing holds this task to cancel it: a failed write, tried again
      }
      if (!written) {
        try {
          // The back-off is spent here, before reporting. `sending` stays set meanwhile, so `pump`
          // does not start another write for this subscription.
          co_await clock->sleep(delay);
        } catch (...) {
          // An interrupted wait goes on at once.
        }
      }
      if (auto self = weak.lock()) {
        // The posted callback holds the registry weakly as well, so a queued one does not keep it
        // alive.
        self->post([weak, key, token, first, last, written] {
          if (auto registry = weak.lock()) registry->writeFinished(key, token, first, last, written);
        });
      }
    });
  }

  support::TaskHandle<void> startWork(const Key& key, const Work& work) {
    return support::spawn(freshStrand(), [weak = weak_from_this(), key, work]() -> Task<void> {
      WorkResult result = Failure::unavailable;
      try {
        result = co_await work();
      } catch (...) {
        // A cancelled work reports back too: the registry cancelled it (a
        // cancel, the time limit, a revocation) and answers by its own record.
        result = Failure::unavailable;
      }
      if (auto self = weak.lock()) {
        self->post([weak, key, result = std::move(result)] {
          if (auto registry = weak.lock()) registry->workerReturned(key, result);
        });
      }
    });
  }

  support::TaskHandle<void> startWatchdog(const Key& key, std::uint64_t jobID, Instant deadline) {
    // Runs on the registry's own strand, unlike works and writes, so it may call `watchStep`
    // directly without posting.
    return support::spawn(strand(), [weak = weak_from_this(), clock = clock_, key, jobID, deadline]() -> Task<void> {
      for (;;) {
        // Wakes at each heartbeat and exactly at the deadline: a limit of 40 s gives wake-ups at
        // about 15, 30 and 40 s.
        const Instant wake = std::min(support::addSaturating(clock->monotonicNow(), heartbeat), deadline);
        co_await clock->sleepUntil(wake);
        // Locked only after the sleep and released before the next one, so a waiting watchdog does
        // not keep the registry alive.
        const auto self = weak.lock();
        if (!self) co_return;
        const bool goOn = self->watchStep(key, jobID, deadline);
        if (!goOn) co_return;
      }
    });
  }

  // The plain executor, from which each work and write gets a strand of its own, so a slow one
  // does not hold up the registry.
  const support::Executor base_;
  const std::shared_ptr<support::Clock> clock_;
  // Strand only:
  std::map<Key, Job> jobs_;
  // May hold keys that `jobs_` no longer has; the worker limits count these too.
  std::map<Key, Worker> workers_;
  std::uint64_t lastJobID_ = 0;
};

GitOperationRegistry::GitOperationRegistry(const support::Executor& executor, std::shared_ptr<support::Clock> clock)
    : impl_(std::make_shared<Impl>(executor, std::move(clock))) {}

GitOperationRegistry::~GitOperationRegistry() = default;

Task<void> GitOperationRegistry::receive(Command command, std::string device, Route route, Duration limit,
                                         Authorization isAuthorized, std::optional<Work> work) {
  // The local copy keeps `Impl` alive if the registry is destroyed during the wait. The lambda can
  // capture by reference because the parameters are taken by value and live in this suspended
  // coroutine's frame.
  const std::shared_ptr<Impl> impl = impl_;
  co_await impl->onStrandPublic([&]() -> Task<void> {
    impl->receive(command, device, route, limit, isAuthorized, work);
    co_return;
  });
}

Task<void> GitOperationRegistry::cancelHTTP(Uuid requestID, std::string device, Route route,
                                            std::optional<std::uint32_t> after, Duration limit,
                                            Authorization isAuthorized) {
  const std::shared_ptr<Impl> impl = impl_;
  co_await impl->onStrandPublic([&]() -> Task<void> {
    impl->cancelHTTP(requestID, device, route, after, limit, isAuthorized);
    co_return;
  });
}

Task<void> GitOperationRegistry::revoke(std::string device) {
  const std::shared_ptr<Impl> impl = impl_;
  co_await impl->onStrandPublic([&]() -> Task<void> {
    impl->revoke(device);
    co_return;
  });
}

// On completion no job is attached to the route any more, but a write already started has its own
// copy of `send` and runs on; its result is then ignored.
Task<void> GitOperationRegistry::detach(Uuid routeID) {
  const std::shared_ptr<Impl> impl = impl_;
  co_await impl->onStrandPublic([&]() -> Task<void> {
    impl->detach(routeID);
    co_return;
  });
}

}  // namespace varn::git
