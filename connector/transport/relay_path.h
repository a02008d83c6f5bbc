#pragma once
// How network path changes travel through the connector: the path as
// satisfied or unsatisfied, the watching contract, the edge detector that
// turns samples into changes, and the fan-out that repeats path events to the
// heartbeat machinery (net/'s `TolmNetPathWatching`).
//
// The production watcher is `SystemPathWatcher` (system_path_watcher.h). The
// engine owns one `PathEventFanout` for its life; its path loop yields
// restored or unsatisfied into it, and `FanoutPathWatchBridge` hands each
// subscriber of the heartbeat layer a stream of its own.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "net/tolm_net_beat_source.h"
#include "support/async_stream.h"
#include "support/enum_names.h"

namespace varn::connector {

VARN_ENUM(RelayPathState, satisfied, unsatisfied)

class RelayPathWatching {
 public:
  virtual ~RelayPathWatching() = default;
  // A new stream of path changes (unbounded buffer).
  virtual support::AsyncStream<RelayPathState> updates() = 0;
};

// Edge detector: reports unsatisfied once when the path goes, satisfied once
// when it comes back; a path that is up at the start reports nothing until it
// is first lost. The answers alternate strictly.
struct PathEventReducer {
  bool unsatisfiedPending = false;

  std::optional<RelayPathState> reduce(bool satisfied);

  friend bool operator==(const PathEventReducer&, const PathEventReducer&) = default;
};

// Repeats path events to any number of subscribers. A new subscriber first
// gets the latest event, if any, then every later one. `finish` ends every
// subscriber for good; later subscribers get an ended stream and later yields
// are ignored. One mutex guards the subscribers, the latest event and the
// finished flag; it is held only to read or change them, never while
// delivering. Thread-safe; held by `std::shared_ptr`.
class PathEventFanout : public std::enable_shared_from_this<PathEventFanout> {
 public:
  void yield(net::TolmNetPathEvent event);
  void finish();
  support::AsyncStream<net::TolmNetPathEvent> subscribe();

  std::size_t subscriberCount() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::uint64_t, support::StreamContinuation<net::TolmNetPathEvent>> subscribers_;
  std::optional<net::TolmNetPathEvent> latest_;
  bool finished_ = false;
  std::uint64_t nextID_ = 0;
};

// The fan-out as the heartbeat layer's path source: each `events()` call is a
// new, independent subscriber.
class FanoutPathWatchBridge final : public net::TolmNetPathWatching {
 public:
  explicit FanoutPathWatchBridge(std::shared_ptr<PathEventFanout> fanout) : fanout_(std::move(fanout)) {}
  support::AsyncStream<net::TolmNetPathEvent> events() override { return fanout_->subscribe(); }

 private:
  std::shared_ptr<PathEventFanout> fanout_;
};

}  // namespace varn::connector
