#pragma once
// Long-running device operations (git facts, git diffs, workspace files and
// other reads) and their event streams, which survive a lost connection.
//
// The caller hands each new request its work (an asynchronous function that
// answers the parts of the result or a failure) and a route that writes events
// to the device. The registry admits requests against its limits, runs the
// work off its own strand with a watchdog that fails it at its execution
// limit, numbers the operation's updates densely from 0 into events, and
// delivers them in batches, one batch of a job in flight at a time. A device
// that reconnects resumes after the last event it holds; a repeated request is
// answered from the recorded events; a cancel stops the work; revocation drops
// everything of a device. A completed job stays replayable for 120 s, and the
// oldest completed job that only serves replay is evicted when the table is
// full.
//
// Delivery: the first write of a stream carries `accepted` (sequence 0) alone;
// no batch holds an event after a terminal one; a failed write is sent again
// from the first unconfirmed event after a back-off of 100 ms that doubles up
// to 5 s while writes keep failing. On a route that does not acknowledge on
// write, at most two `data` events beyond the device's acknowledgement are
// outstanding across all its jobs. Sequence numbers never wrap: no event is
// numbered 2^32 - 1 or above, so that number is never offered.
//
// Every operation is safe from any thread; state lives on the registry's own
// strand. Works, writes and the watchdog hold the registry weakly: once the
// last handle is gone, their results are dropped. Time comes from the clock,
// which must outlive the registry's tasks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pairing/business_operation_wire.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::git {

class GitOperationRegistry {
 public:
  using Event = pairing::BusinessOperationWire::Event;
  using Failure = pairing::BusinessOperationWire::Failure;
  using Command = pairing::BusinessOperationWire::Command;

  // Where a job's events go. `send` writes the events in order and answers
  // whether they were written; it may take as long as it needs, runs off the
  // registry's strand, and may call back into the registry (a route may
  // detach itself before answering false).
  struct Route {
    using BatchSender = std::function<support::Task<bool>(std::vector<Event>)>;
    using EventSender = std::function<support::Task<bool>(Event)>;

    Route(support::Uuid id, bool acknowledgesOnWrite, int maximumBatch, BatchSender send);
    // One event per write: `maximumBatch` 1, and an empty batch is not written.
    Route(support::Uuid id, bool acknowledgesOnWrite, EventSender send);

    support::Uuid id;
    bool acknowledgesOnWrite = false;  // a successful write counts as the device's acknowledgement
    int maximumBatch = 1;              // below 1 nothing is sent
    BatchSender send;
  };

  // The parts of a result in order, or a failure.
  using WorkResult = std::variant<std::vector<support::Bytes>, Failure>;
  // Called once, off the registry's strand; cancelled when the operation is
  // cancelled, times out or its device is revoked. A work that throws has
  // failed `unavailable`.
  using Work = std::function<support::Task<WorkResult>()>;
  // Called once during a command; not kept.
  using Authorization = std::function<bool()>;

  static constexpr std::size_t maximumJobs = 32;
  static constexpr std::size_t maximumJobsPerDevice = 8;
  static constexpr std::size_t maximumWorkers = 4;
  static constexpr std::size_t maximumWorkersPerDevice = 2;
  static constexpr support::Duration retention = std::chrono::seconds(120);
  static constexpr support::Duration heartbeat = std::chrono::seconds(15);
  static constexpr support::Duration firstRetry = std::chrono::milliseconds(100);
  static constexpr support::Duration longestRetry = std::chrono::seconds(5);

  // `executor` backs the registry's strand and the tasks of works and writes.
  GitOperationRegistry(const support::Executor& executor, std::shared_ptr<support::Clock> clock);
  ~GitOperationRegistry();
  GitOperationRegistry(const GitOperationRegistry&) = delete;
  GitOperationRegistry& operator=(const GitOperationRegistry&) = delete;

  // One command of `device` (named the same way in every call). Nothing at
  // all happens when `isAuthorized` answers false. A request starts or repeats
  // an operation (without `work`: `rejected(unavailable)`; past the limits:
  // `rejected(busy)`, both with sequence 0 and not recorded); an acknowledge
  // moves the confirmed position; a resume replays on `route` after the given
  // sequence (`resumeUnavailable` when the job is gone or that sequence was
  // never offered); a cancel stops a running job or repeats a completed job's
  // terminal event; an action is ignored. `limit` is the execution limit.
  support::Task<void> receive(Command command, std::string device, Route route, support::Duration limit,
                              Authorization isAuthorized, std::optional<Work> work);

  // The HTTPS mailbox's cancel: resumes the stream on `route` after `after`,
  // then cancels the job if it still runs. For a missing job, or a sequence
  // never offered, one event with sequence after + 1: `rejected(unavailable)`
  // without `after`, `failed(unavailable)` with it; nothing when after + 1
  // does not fit in 32 bits.
  support::Task<void> cancelHTTP(support::Uuid requestID, std::string device, Route route,
                                 std::optional<std::uint32_t> after, support::Duration limit,
                                 Authorization isAuthorized);

  // Drops every job of `device` without an event, cancelling works and
  // watchdogs. Works still running keep their worker slots until they return.
  support::Task<void> revoke(std::string device);

  // Stops delivering to the route: its jobs keep running and queueing, and a
  // later resume or repeated request attaches a new route.
  support::Task<void> detach(support::Uuid routeID);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::git
