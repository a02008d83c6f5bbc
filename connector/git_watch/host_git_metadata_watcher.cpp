/*
 * Turns file events from the git metadata of a set of projects into one callback per changed
 * project, and reports when the watching was interrupted or restored. `replace` hands the set to
 * the stream strand, where `install` builds a stream for the paths to watch. Batches pass through
 * `receive` to the work strand, where `deliver` matches them to projects. The stream's state stays
 * on its strand, an epoch number tells batches of a replaced stream apart, and both callbacks must
 * be set before the first `replace`.
 */
#include "connector/git_watch/host_git_metadata_watcher.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <vector>

#include "connector/engine/contracts/host_page_cache.h"
#include "support/real_path.h"

namespace varn::connector {

using git::HostGitWatchEvent;

struct HostGitMetadataWatcher::Impl : std::enable_shared_from_this<Impl> {
  Impl(const support::Executor& executor, MetadataStreamMaking streams_)
      : streamStrand(boost::asio::make_strand(executor)),
        workStrand(boost::asio::make_strand(executor)),
        streams(std::move(streams_)) {}

  void report(HostGitWatchEvent event) {
    if (!closed && onCoverageChanged) onCoverageChanged(event);
  }

  // On the stream strand.
  void install(bool force) {
    const std::vector<MetadataWatchRoot> roots = HostGitWatchPaths::watchRoots(projects);
    std::vector<std::string> wanted;
    for (const MetadataWatchRoot& root : roots) wanted.push_back(root.path);
    // After a failed attempt there is no stream, so the same set is tried again.
    if (!force && stream && wanted == installedPaths) return;
    if (stream) {
      // Events may be missed from here until the next stream runs, so its start is reported as
      // `reinstalled`. A first successful start reports nothing.
      needsReconciliation = true;
      stream->stop();
      stream.reset();
    }
    // Batches and tasks that still carry the old number are ignored from now on.
    ++streamEpoch;
    installedPaths.clear();
    if (projects.empty()) {
      // Reported once: a second empty set finds the flag cleared.
      if (needsReconciliation) report(HostGitWatchEvent::stopped);
      needsReconciliation = false;
      return;
    }
    if (roots.empty()) {
      needsReconciliation = true;
      report(HostGitWatchEvent::pathsUnavailable);
      return;
    }
    const std::uint64_t epoch = streamEpoch;
    // The stream belongs to this object, so its callback holds only a weak reference; a shared one
    // would form a cycle.
    std::unique_ptr<MetadataEventStream> made =
        streams(streamStrand, roots, latency, [weak = weak_from_this(), epoch](MetadataEventBatch batch) {
          if (auto self = weak.lock()) self->receive(epoch, std::move(batch));
        });
    if (!made) {
      needsReconciliation = true;
      report(HostGitWatchEvent::createFailed);
      return;
    }
    if (!made->start()) {
      made->stop();
      needsReconciliation = true;
      report(HostGitWatchEvent::startFailed);
      return;
    }
    stream = std::move(made);
    installedPaths = std::move(wanted);
    if (needsReconciliation) {
      needsReconciliation = false;
      report(HostGitWatchEvent::reinstalled);
    }
  }

  // On the stream strand: one batch of the stream made at `epoch`.
  void receive(std::uint64_t epoch, MetadataEventBatch batch) {
    if (closed || !stream || epoch != streamEpoch) return;
    if (batch.paths.empty() && !batch.lost) return;
    if (batch.lost) {
      // Posted, since this runs inside the stream's own callback and `install` destroys that
      // stream. After several lost batches the first task raises the epoch and the others do
      // nothing.
      boost::asio::post(streamStrand, [self = shared_from_this(), epoch] {
        if (self->closed || self->streamEpoch != epoch) return;  // a stream since replaced
        self->needsReconciliation = true;
        self->report(HostGitWatchEvent::dropped);
        self->install(true);
      });
      return;
    }
    // Works on copies, because the originals may only be read on the stream strand.
    boost::asio::post(workStrand, [self = shared_from_this(), paths = std::move(batch.paths), projects = projects,
                                   installed = installedPaths] { self->deliver(paths, projects, installed); });
  }

  // On the work strand.
  void deliver(const std::vector<std::string>& paths, const std::set<std::string>& projectSet,
               const std::vector<std::string>& installed) {
    if (closed) return;
    // The paths to watch can change while the set of projects stays the same; `install` works them
    // out again on its own strand.
    if (HostGitWatchPaths::streamPaths(projectSet) != installed) {
      boost::asio::post(streamStrand, [self = shared_from_this()] {
        if (!self->closed) self->install(false);
      });
    }
    std::vector<std::string> events;
    events.reserve(paths.size());
    for (const std::string& path : paths) events.push_back(support::canonicalPath(path));
    // A set, so a batch reports a project once however many of its paths changed.
    std::set<std::string> changed;
    for (const std::string& project : projectSet) {
      const std::optional<ProjectGitMetadata> metadata = ProjectGitMetadata::of(project);
      if (!metadata) continue;
      for (const std::string& event : events) {
        if (metadata->covers(event)) {
          changed.insert(metadata->project);
          break;
        }
      }
    }
    for (const std::string& project : changed) {
      // Asked before each call, as the watcher may be destroyed between two of them.
      if (closed) return;
      if (onProject) onProject(project);
    }
  }

  // On the stream strand.
  void teardown() {
    if (stream) stream->stop();
    stream.reset();
    ++streamEpoch;
  }

  const support::Executor streamStrand;
  const support::Executor workStrand;
  const MetadataStreamMaking streams;
  // Written by the destroying thread and read on both strands.
  std::atomic<bool> closed{false};
  // Set before the first `replace`, read on the strands afterwards.
  std::function<void(std::string)> onProject;
  // Called on the stream strand and `onProject` on the work strand, so the two may run at the same
  // time.
  std::function<void(HostGitWatchEvent)> onCoverageChanged;

  // Stream strand only.
  std::unique_ptr<MetadataEventStream> stream;
  std::set<std::string> projects;
  std::vector<std::string> installedPaths;
  bool needsReconciliation = false;
  std::uint64_t streamEpoch = 0;
};

HostGitMetadataWatcher::HostGitMetadataWatcher(const support::Executor& executor,
                                               std::shared_ptr<support::Clock> clock, MetadataStreamMaking streams)
    : impl_(std::make_shared<Impl>(executor, streams ? std::move(streams) : inotifyStreams(std::move(clock)))) {}

HostGitMetadataWatcher::~HostGitMetadataWatcher() {
  impl_->closed = true;
  // The task holds the state alive until the stream has been stopped on its own strand; the
  // destructor does not wait for it.
  boost::asio::post(impl_->streamStrand, [impl = impl_] { impl->teardown(); });
}

void HostGitMetadataWatcher::setOnProject(std::function<void(std::string)> onProject) {
  impl_->onProject = std::move(onProject);
}

void HostGitMetadataWatcher::setOnCoverageChanged(std::function<void(git::HostGitWatchEvent)> onCoverageChanged) {
  impl_->onCoverageChanged = std::move(onCoverageChanged);
}

void HostGitMetadataWatcher::replace(std::set<std::string> projects) {
  boost::asio::post(impl_->streamStrand, [impl = impl_, projects = std::move(projects)]() mutable {
    if (impl->closed) return;
    impl->projects = std::move(projects);
    impl->install(false);
  });
}

}  // namespace varn::connector
