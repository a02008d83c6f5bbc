/*
 * Builds both beat sources over one shared scheduler and, when a path is watched, hands them the
 * same bridge onto the fan-out. The path state is kept apart from this: storing it under the mutex
 * does not feed the fan-out, so the path loop has to do both.
 */
#include "connector/engine/engine_path.h"

#include <boost/asio/strand.hpp>

#include <utility>

#include "connector/engine/engine_config.h"
#include "net/heartbeat_director.h"
#include "net/keepalive_beater.h"
#include "net/tolm_net_scheduler.h"

namespace varn::connector {

EnginePath::EnginePath(const support::Executor& executor, support::Clock& clock,
                       std::optional<double> heartbeatInterval, bool watched, std::function<bool()> anySession)
    : fanout_(std::make_shared<PathEventFanout>()), scheduler_(std::make_shared<net::ClockScheduler>(clock)) {
  // Stays null when no path is watched; both beats then receive that null.
  std::shared_ptr<net::TolmNetPathWatching> pathWatch;
  if (watched) pathWatch = std::make_shared<FanoutPathWatchBridge>(fanout_);
  // Only the director has the default filled in; the beater gets the optional unchanged and can
  // still tell no interval from a given one.
  heartbeatDirector_ = std::make_shared<net::HeartbeatDirector>(
      boost::asio::make_strand(executor), net::HeartbeatRole::initiator,
      heartbeatInterval.value_or(EngineConfig::defaultHeartbeatInterval), net::HeartbeatDirector::defaultMaxMisses,
      pathWatch, scheduler_);
  keepaliveBeater_ = std::make_shared<net::KeepaliveBeater>(heartbeatInterval, pathWatch, std::move(anySession),
                                                            scheduler_);
}

EnginePath::~EnginePath() = default;

RelayPathState EnginePath::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void EnginePath::setState(RelayPathState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

}  // namespace varn::connector
