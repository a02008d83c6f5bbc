#pragma once
// The network path as the engine follows it, and the beats that follow it:
// the path's last state (satisfied until the watcher says otherwise), the
// fan-out that repeats its changes to the heartbeat layer, and the heartbeat
// director and keepalive beater, both on one scheduler of the engine's clock
// and both paused while the path is down (when the engine watches one).
//
// The engine's path loop is the state's one writer; the leg loop reads it.
// The state sits behind a mutex of its own, held only to read or replace it;
// the fan-out guards itself. Safe on any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "connector/transport/relay_path.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::net {
class HeartbeatDirector;
class KeepaliveBeater;
class TolmNetScheduler;
}  // namespace varn::net

namespace varn::connector {

class EnginePath {
 public:
  // `watched`: the engine has a path watcher, so the beats pause with the
  // path. `anySession` tells the keepalive beater whether a device session
  // is open.
  // `heartbeatInterval` none: the default beat interval, and no keepalives.
  EnginePath(const support::Executor& executor, support::Clock& clock, std::optional<double> heartbeatInterval,
             bool watched, std::function<bool()> anySession);
  ~EnginePath();
  EnginePath(const EnginePath&) = delete;
  EnginePath& operator=(const EnginePath&) = delete;

  RelayPathState state() const;
  void setState(RelayPathState state);
  // Where the path loop repeats each change (and ends when the watcher ends).
  PathEventFanout& fanout() { return *fanout_; }

  const std::shared_ptr<net::HeartbeatDirector>& heartbeatDirector() const { return heartbeatDirector_; }
  const std::shared_ptr<net::KeepaliveBeater>& keepaliveBeater() const { return keepaliveBeater_; }

 private:
  mutable std::mutex mutex_;
  RelayPathState state_ = RelayPathState::satisfied;  // guarded by mutex_
  std::shared_ptr<PathEventFanout> fanout_;
  std::shared_ptr<net::TolmNetScheduler> scheduler_;
  std::shared_ptr<net::HeartbeatDirector> heartbeatDirector_;
  std::shared_ptr<net::KeepaliveBeater> keepaliveBeater_;
};

}  // namespace varn::connector
