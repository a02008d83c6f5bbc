#pragma once
// Repeats network path events to any number of listeners: the engine's path
// loop yields into one fan-out, and the heartbeat director and keepalive
// beater subscribe to it through `FanoutPathWatchBridge`.
//
// `subscribe` gives a new unbounded stream that first receives the latest
// event (when there is one) and then every later one; `finish` ends every
// subscriber's stream for good (later subscribers get an ended stream, later
// yields are ignored). Thread-safe: one mutex guards the subscribers, the
// latest event and the finished flag, and is never held while delivering.

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "net/tolm_net_beat_source.h"
#include "support/async_stream.h"
#include "support/uuid.h"

namespace varn::connector {

class PathEventFanout : public std::enable_shared_from_this<PathEventFanout> {
 public:
  PathEventFanout() = default;
  PathEventFanout(const PathEventFanout&) = delete;
  PathEventFanout& operator=(const PathEventFanout&) = delete;

  void yield(net::TolmNetPathEvent event);
  void finish();
  support::AsyncStream<net::TolmNetPathEvent> subscribe();

  std::optional<net::TolmNetPathEvent> latest() const;
  bool isFinished() const;
  std::size_t subscriberCount() const;

 private:
  mutable std::mutex mutex_;
  std::map<support::Uuid, support::StreamContinuation<net::TolmNetPathEvent>> continuations_;
  std::optional<net::TolmNetPathEvent> latest_;
  bool finished_ = false;
};

// The heartbeat services' view of a fan-out: each `events()` is a new subscriber.
class FanoutPathWatchBridge final : public net::TolmNetPathWatching {
 public:
  explicit FanoutPathWatchBridge(std::shared_ptr<PathEventFanout> fanout) : fanout_(std::move(fanout)) {}
  support::AsyncStream<net::TolmNetPathEvent> events() override { return fanout_->subscribe(); }
  const std::shared_ptr<PathEventFanout>& fanout() const { return fanout_; }

 private:
  std::shared_ptr<PathEventFanout> fanout_;
};

}  // namespace varn::connector
