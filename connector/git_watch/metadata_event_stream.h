#pragma once
// The event stream under the git metadata watcher: one stream over a list of
// directories, delivering the paths that changed in batches.
//
// A batch gathers what happened during `latency` after its first event, so a
// burst of writes (a commit touches a dozen files) arrives as one batch. A
// batch marked `lost` stands for events that were not seen (the kernel's
// queue overflowed, or a watched root was removed, moved or unmounted): its
// paths mean nothing, and the watcher rebuilds the stream.
//
// `inotifyStreams` is Linux's stream: one inotify descriptor read through
// Asio; each root is watched, and below a git metadata root every directory of
// its "refs" and "worktrees" trees, including those created while it runs.
// Making it fails when the descriptor cannot be had or the watch limit is
// reached (ENOSPC); starting it fails when a root cannot be watched (it
// vanished, or may not be read).
//
// Threads: a stream is made, started, stopped and destroyed on the strand it
// was made with, and delivers on it; no batch is delivered once `stop`
// returned.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connector/git_watch/host_git_watch_paths.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

struct MetadataEventBatch {
  std::vector<std::string> paths;  // distinct, sorted
  bool lost = false;
};

class MetadataEventStream {
 public:
  virtual ~MetadataEventStream() = default;
  // False when the stream cannot run; it delivers nothing then.
  virtual bool start() = 0;
  // Ends delivery for good.
  virtual void stop() = 0;
};

using MetadataBatchHandler = std::function<void(MetadataEventBatch)>;
// A stream over `roots`, or none when it cannot be made.
using MetadataStreamMaking = std::function<std::unique_ptr<MetadataEventStream>(
    const support::Executor& strand, const std::vector<MetadataWatchRoot>& roots, support::Duration latency,
    MetadataBatchHandler deliver)>;

// The inotify stream; its batches wait for `latency` on `clock`.
MetadataStreamMaking inotifyStreams(std::shared_ptr<support::Clock> clock);

}  // namespace varn::connector
