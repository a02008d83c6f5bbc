#pragma once
// Notices that a connection has carried no traffic for `timeout` seconds and
// calls its owner once.
//
// The owner arms the watchdog with the connection id as the connection
// opens, and touches it each time traffic for that id goes by. A patrol task
// checks every `timeout` / 3 seconds on the scheduler; once the deadline (the
// last arm or touch plus `timeout`) has passed it writes the "relay.net.timeout"
// record with gate "silence" (level warning, the id's 12-character key as
// correlation key) and calls the handler. So it fires `timeout` to `timeout`
// + `timeout` / 3 after the last arm or touch, and once per arming at most.
//
//   auto watchdog = SilenceWatchdog::create(executor, 45.0, scheduler);
//   watchdog->arm(connID, [weak] { if (auto self = weak.lock()) self->dropSession(); });
//   ... watchdog->touch(connID) on each frame ...
//
// Ownership: always held by std::shared_ptr (made by `create`). The patrol
// holds the watchdog weakly and ends at its first check after the watchdog
// is gone. The patrol runs on `executor`, which must run one handler at a
// time; the scheduler must outlive the patrol.
//
// Thread-safety: `arm`, `touch` and `cancel` are callable from any thread;
// each holds one mutex briefly and calls out to nothing meanwhile. The
// handler runs on the patrol task, outside the lock, so it may call
// back into the watchdog. Nothing here throws.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "net/tolm_net_scheduler.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::net {

class SilenceWatchdog : public std::enable_shared_from_this<SilenceWatchdog> {
 public:
  using ExpiryHandler = std::function<void()>;

  static std::shared_ptr<SilenceWatchdog> create(support::Executor executor, double timeout,
                                                 std::shared_ptr<TolmNetScheduler> scheduler);

  SilenceWatchdog(const SilenceWatchdog&) = delete;
  SilenceWatchdog& operator=(const SilenceWatchdog&) = delete;

  // Starts watching `connID`; replaces any earlier arming, its handler and
  // its patrol.
  void arm(const support::Uuid& connID, ExpiryHandler onExpired);
  // Traffic on `connID`: moves the deadline when that is the armed id.
  void touch(const support::Uuid& connID);
  // Stops watching; a handler the patrol has not yet taken is never called.
  void cancel();

  double timeout() const { return timeout_; }

 private:
  struct Token {};

 public:
  SilenceWatchdog(Token, support::Executor executor, double timeout, std::shared_ptr<TolmNetScheduler> scheduler);

 private:
  struct State {
    std::optional<support::Instant> deadline;
    std::optional<support::Uuid> armedConnID;
    bool fired = false;
    std::optional<support::TaskHandle<void>> patrolTask;
    ExpiryHandler onExpired;
  };

  static support::Task<void> patrol(std::weak_ptr<SilenceWatchdog> weak, double timeout,
                                    std::shared_ptr<TolmNetScheduler> scheduler);

  const support::Executor executor_;
  const double timeout_;
  const std::shared_ptr<TolmNetScheduler> scheduler_;

  std::mutex mutex_;
  State state_;  // guarded by mutex_
};

}  // namespace varn::net
