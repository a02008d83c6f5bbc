#pragma once
// Tells the connector that a project directory's git state may have moved
// (commit, checkout, fetch, new branch, staged file), so cached git facts
// refresh without polling; also reports how well it is watching.
//
// One event stream covers the git metadata of every project
// (HostGitWatchPaths): the project directories, their git directories and
// their common git directories. Each batch of changed paths (gathered for
// 50 ms) calls `onProject` once for every project it concerns; changes of
// coverage call `onCoverageChanged`:
//
//   pathsUnavailable  projects are set, but none yields a directory to watch
//   createFailed      the stream could not be made (on Linux: no inotify
//                     descriptor, or the watch limit reached)
//   startFailed       it was made but did not start (a root vanished)
//   dropped           the stream lost events (queue overflow, a root removed
//                     or moved); the batch is not delivered and the stream is
//                     rebuilt at once
//   reinstalled       a stream runs again after a replacement, failure or drop
//   stopped           no projects left, after a stream had run or failed
//
// The first successful stream is silent; `replace` with the same directories
// to watch changes nothing while a stream runs. A batch whose projects now
// have other directories to watch (git init in a project, a moved worktree)
// rebuilds the stream. Failures retry only at the next `replace` or
// rebuild.
//
// Threads: `replace` may be called from any thread and returns at once. The
// stream's bookkeeping and `onCoverageChanged` run on one strand of the
// executor, matching and `onProject` on a second one. Set both callbacks
// before the first `replace`. Destroying the watcher stops its stream; no
// callback starts after the destructor began.

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "connector/git_watch/metadata_event_stream.h"
#include "git/host_git_watch_event.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

class HostGitMetadataWatcher {
 public:
  // How long a batch gathers events after its first.
  static constexpr support::Duration latency = std::chrono::milliseconds(50);

  // With Linux's inotify stream timed on `clock` unless `streams` is given.
  explicit HostGitMetadataWatcher(const support::Executor& executor,
                                  std::shared_ptr<support::Clock> clock = support::systemClock(),
                                  MetadataStreamMaking streams = {});
  ~HostGitMetadataWatcher();
  HostGitMetadataWatcher(const HostGitMetadataWatcher&) = delete;
  HostGitMetadataWatcher& operator=(const HostGitMetadataWatcher&) = delete;

  // The canonical path of a project whose git metadata changed.
  void setOnProject(std::function<void(std::string)> onProject);
  void setOnCoverageChanged(std::function<void(git::HostGitWatchEvent)> onCoverageChanged);

  // Watches these project directories (as given; an empty set stops).
  void replace(std::set<std::string> projects);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::connector
