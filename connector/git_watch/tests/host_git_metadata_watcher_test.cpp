// The git metadata watcher over Linux's inotify with Debian's git in
// temporary repositories. The batch latency runs on a manual clock: git's
// writes are all queued in the kernel when it exits, so after reading them
// the test moves the clock on and gets exactly one batch.

#include "connector/git_watch/host_git_metadata_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "git/tests/git_test_support.h"

namespace host_git_metadata_watcher_test {

using namespace varn;
using namespace varn::connector;
using git::HostGitWatchEvent;
namespace gt = varn::git::testing;
using Reports = std::vector<HostGitWatchEvent>;

struct Watching {
  explicit Watching(MetadataStreamMaking streams = {}) { make(std::move(streams)); }

  void make(MetadataStreamMaking streams) {
    watcher = std::make_unique<HostGitMetadataWatcher>(ioc.get_executor(), clock, std::move(streams));
    watcher->setOnProject([this](std::string project) { projects.push_back(std::move(project)); });
    watcher->setOnCoverageChanged([this](HostGitWatchEvent event) { reports.push_back(event); });
  }
  // Runs every ready handler, reading what the kernel queued (bounded).
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int idle = 0;
    while (idle < 2 && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      idle = ioc.poll() == 0 ? idle + 1 : 0;
    }
    ASSERT_EQ(idle, 2) << "the watcher kept busy";
  }
  // Reads what happened, ends the batch and delivers it.
  void flush() {
    settle();
    clock->advance(HostGitMetadataWatcher::latency);
    settle();
  }
  void replace(std::set<std::string> set) {
    watcher->replace(std::move(set));
    settle();
  }
  // The projects seen since the last call.
  std::vector<std::string> takeProjects() { return std::exchange(projects, {}); }

  gt::GitEnvironment environment;
  gt::TempDir root;
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::unique_ptr<HostGitMetadataWatcher> watcher;
  std::vector<std::string> projects;
  Reports reports;
};

using Projects = std::vector<std::string>;

TEST(HostGitMetadataWatcher, ACommitABranchSwitchOrAStagedFileCallOnProjectOncePerBatch) {
  Watching w;
  const std::string repo = w.root / "repo";
  const std::string other = w.root / "other";
  gt::makeRepository(repo);
  gt::makeRepository(other);
  w.replace({repo, other});
  w.replace({other, repo});  // the same directories: nothing happens
  EXPECT_EQ(w.reports, Reports{});

  // A burst: a commit, fifty branches and a switch, in one batch.
  gt::writeFile(repo + "/README", "changed\n");
  gt::git(repo, "commit -q -am second");
  for (int i = 0; i < 50; ++i) gt::git(repo, "branch b" + std::to_string(i));
  gt::git(repo, "switch -q b7");
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{repo});

  // Each batch on its own.
  gt::git(other, "switch -q -c topic");
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{other});
  gt::writeFile(repo + "/new.c", "int x;\n");
  gt::git(repo, "add new.c");
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{repo});
  // Two projects in one batch: once each.
  gt::git(repo, "branch x");
  gt::git(other, "branch x");
  gt::git(repo, "branch y");
  w.flush();
  EXPECT_EQ(w.takeProjects(), (Projects{other, repo}));
  EXPECT_EQ(w.reports, Reports{});
}

TEST(HostGitMetadataWatcher, WritesToSourcesAndObjectsCallNothing) {
  Watching w;
  const std::string repo = w.root / "repo";
  gt::makeRepository(repo);
  w.replace({repo});
  gt::writeFile(repo + "/main.c", "int main;\n");
  gt::writeFile(repo + "/src/deep/lib.c", "int lib;\n");
  std::filesystem::remove(repo + "/README");
  gt::git(repo, "hash-object -w main.c");  // an object, no ref
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{});
  EXPECT_EQ(w.reports, Reports{});
}

TEST(HostGitMetadataWatcher, ALinkedWorktreeFollowsTheCommonRefsButNotTheMainHead) {
  Watching w;
  const std::string repo = w.root / "repo";
  const std::string wt = w.root / "wt";
  gt::makeRepository(repo);
  gt::git(repo, "worktree add -q ../wt -b feature");
  // The pointer written relative (git reads it so too).
  gt::writeFile(wt + "/.git", "gitdir: ../repo/.git/worktrees/wt\n");
  const std::vector<std::string> expected = {repo + "/.git", repo + "/.git/worktrees/wt", wt};
  EXPECT_EQ(HostGitWatchPaths::streamPaths({wt}), expected);
  w.replace({wt});

  gt::git(repo, "branch other");  // the common refs
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{wt});
  gt::git(repo, "symbolic-ref HEAD refs/heads/other");  // the main worktree's HEAD
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{});
  gt::writeFile(wt + "/README", "in the worktree\n");
  gt::git(wt, "commit -q -am worktree");  // its own HEAD and index, the common branch
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{wt});
  // A branch in a new folder below refs (refs/heads/team/...) is watched as
  // it appears.
  gt::git(repo, "branch team/one");
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{wt});
  gt::writeFile(repo + "/.git/refs/heads/team/two", gt::gitOutput(repo, "rev-parse HEAD") + "\n");
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{wt});
  EXPECT_EQ(w.reports, Reports{});
}

TEST(HostGitMetadataWatcher, ARemovedRepositoryIsDroppedAndGitInitRebuildsTheStream) {
  Watching w;
  const std::string repo = w.root / "repo";
  gt::makeRepository(repo);
  w.replace({repo});
  std::filesystem::remove_all(repo + "/.git");
  w.flush();
  // The git directory's watch ended: events were lost, the batch is not
  // delivered, and the stream is rebuilt over what is left.
  EXPECT_EQ(w.reports, (Reports{HostGitWatchEvent::dropped, HostGitWatchEvent::reinstalled}));
  EXPECT_EQ(w.takeProjects(), Projects{});

  gt::git(repo, "init -q -b main");
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{repo});
  EXPECT_EQ(w.reports,
            (Reports{HostGitWatchEvent::dropped, HostGitWatchEvent::reinstalled, HostGitWatchEvent::reinstalled}));
  // The new git directory is watched.
  gt::writeFile(repo + "/a", "a\n");
  gt::git(repo, "add a");
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{repo});

  // The project folder itself removed.
  std::filesystem::remove_all(repo);
  w.flush();
  EXPECT_EQ(w.reports.size(), 5u);
  EXPECT_EQ(w.reports[3], HostGitWatchEvent::dropped);
  EXPECT_EQ(w.reports[4], HostGitWatchEvent::pathsUnavailable);
  EXPECT_EQ(w.takeProjects(), Projects{});
}

TEST(HostGitMetadataWatcher, AMovedGitDirectoryIsDroppedAndItsReturnNoticed) {
  Watching w;
  const std::string repo = w.root / "repo";
  gt::makeRepository(repo);
  w.replace({repo});
  std::filesystem::rename(repo + "/.git", repo + "/.git-away");
  w.flush();
  EXPECT_EQ(w.reports, (Reports{HostGitWatchEvent::dropped, HostGitWatchEvent::reinstalled}));
  EXPECT_EQ(w.takeProjects(), Projects{});
  // Moved back: the project's ".git" appeared, and the stream covers it again.
  std::filesystem::rename(repo + "/.git-away", repo + "/.git");
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{repo});
  EXPECT_EQ(w.reports,
            (Reports{HostGitWatchEvent::dropped, HostGitWatchEvent::reinstalled, HostGitWatchEvent::reinstalled}));
  gt::git(repo, "branch back");
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{repo});
}

TEST(HostGitMetadataWatcher, AnOverflowedQueueIsDroppedAndTheStreamRebuilt) {
  Watching w;
  const std::string repo = w.root / "repo";
  gt::makeRepository(repo);
  w.replace({repo});
  gt::git(repo, "branch lost");
  // More events than the kernel queues (16,384 by default), while the
  // watcher reads nothing.
  for (int i = 0; i < 12'000; ++i) {
    const std::string path = repo + "/.git/flood";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::unlink(path.c_str());
  }
  w.flush();
  EXPECT_EQ(w.reports, (Reports{HostGitWatchEvent::dropped, HostGitWatchEvent::reinstalled}));
  EXPECT_EQ(w.takeProjects(), Projects{});
  gt::git(repo, "branch seen");
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{repo});
}

TEST(HostGitMetadataWatcher, CoverageReportsOfPathsAndProjectSets) {
  Watching w;
  const std::string repo = w.root / "repo";
  gt::makeRepository(repo);
  w.replace({});  // nothing ever ran: nothing to report
  EXPECT_EQ(w.reports, Reports{});
  w.replace({w.root / "missing", "relative"});
  EXPECT_EQ(w.reports, Reports{HostGitWatchEvent::pathsUnavailable});
  w.replace({repo});
  EXPECT_EQ(w.reports, (Reports{HostGitWatchEvent::pathsUnavailable, HostGitWatchEvent::reinstalled}));
  // Other directories: the stream is rebuilt.
  const std::string plain = w.root / "plain";
  std::filesystem::create_directories(plain);
  w.replace({repo, plain});
  EXPECT_EQ(w.reports.back(), HostGitWatchEvent::reinstalled);
  w.replace({});
  EXPECT_EQ(w.reports, (Reports{HostGitWatchEvent::pathsUnavailable, HostGitWatchEvent::reinstalled,
                                HostGitWatchEvent::reinstalled, HostGitWatchEvent::stopped}));
  w.replace({});
  EXPECT_EQ(w.reports.size(), 4u);
  // Running git init in a watched plain directory calls onProject for it.
  w.replace({plain});
  gt::git(plain, "init -q");
  w.flush();
  EXPECT_EQ(w.takeProjects(), Projects{plain});
  EXPECT_EQ(w.reports.back(), HostGitWatchEvent::reinstalled);
}

// A stream made by the test: it fails as told, or hands its batch handler out.
struct ScriptedStreams {
  struct Stream final : MetadataEventStream {
    explicit Stream(ScriptedStreams& owner) : owner(owner) {}
    bool start() override { return owner.starts; }
    void stop() override { ++owner.stops; }
    ScriptedStreams& owner;
  };
  MetadataStreamMaking making() {
    return [this](const support::Executor&, const std::vector<MetadataWatchRoot>& roots, support::Duration latency,
                  MetadataBatchHandler deliver) -> std::unique_ptr<MetadataEventStream> {
      EXPECT_EQ(latency, HostGitMetadataWatcher::latency);
      made.push_back(roots);
      if (!creates) return nullptr;
      handlers.push_back(std::move(deliver));
      return std::make_unique<Stream>(*this);
    };
  }
  bool creates = true;
  bool starts = true;
  int stops = 0;
  std::vector<std::vector<MetadataWatchRoot>> made;
  std::vector<MetadataBatchHandler> handlers;
};

TEST(HostGitMetadataWatcher, FailuresAreReportedAndRetriedByTheNextReplace) {
  ScriptedStreams streams;
  Watching w(streams.making());
  const std::string repo = w.root / "repo";
  gt::makeRepository(repo);
  streams.creates = false;
  w.replace({repo});
  EXPECT_EQ(w.reports, Reports{HostGitWatchEvent::createFailed});
  streams.creates = true;
  streams.starts = false;
  w.replace({repo});  // the same set retries: no stream runs
  EXPECT_EQ(w.reports, (Reports{HostGitWatchEvent::createFailed, HostGitWatchEvent::startFailed}));
  EXPECT_EQ(streams.stops, 1);  // the stream that did not start was stopped
  streams.starts = true;
  w.replace({repo});
  EXPECT_EQ(w.reports,
            (Reports{HostGitWatchEvent::createFailed, HostGitWatchEvent::startFailed, HostGitWatchEvent::reinstalled}));
  const std::vector<MetadataWatchRoot> roots = {{repo, false}, {repo + "/.git", true}};
  EXPECT_EQ(streams.made.back(), roots);

  // A drop noticed on a stream since replaced is ignored; on the running one
  // it is reported and the stream rebuilt, its paths never delivered.
  const std::string plain = w.root / "plain";
  std::filesystem::create_directories(plain);
  w.replace({repo, plain});
  ASSERT_EQ(streams.handlers.size(), 3u);
  const std::size_t reportsBefore = w.reports.size();
  streams.handlers[1]({{repo + "/.git/HEAD"}, true});
  streams.handlers[1]({{repo + "/.git/HEAD"}, false});
  w.settle();
  EXPECT_EQ(w.reports.size(), reportsBefore);
  EXPECT_EQ(w.takeProjects(), Projects{});
  streams.handlers[2]({{repo + "/.git/HEAD"}, true});
  w.settle();
  EXPECT_EQ(w.reports.size(), reportsBefore + 2);
  EXPECT_EQ(w.reports[reportsBefore], HostGitWatchEvent::dropped);
  EXPECT_EQ(w.reports[reportsBefore + 1], HostGitWatchEvent::reinstalled);
  EXPECT_EQ(w.takeProjects(), Projects{});
  ASSERT_EQ(streams.handlers.size(), 4u);
  streams.handlers[3]({{repo + "/.git/HEAD", plain + "/notes.txt"}, false});
  w.settle();
  EXPECT_EQ(w.takeProjects(), Projects{repo});

  // Once the watcher is gone its stream is stopped and nothing is called.
  const int stopsBefore = streams.stops;
  w.watcher.reset();
  w.settle();
  EXPECT_EQ(streams.stops, stopsBefore + 1);
  streams.handlers[3]({{repo + "/.git/HEAD"}, false});
  streams.handlers[3]({{repo + "/.git/HEAD"}, true});
  w.settle();
  EXPECT_EQ(w.takeProjects(), Projects{});
  EXPECT_EQ(w.reports.size(), reportsBefore + 2);
}

}  // namespace host_git_metadata_watcher_test
