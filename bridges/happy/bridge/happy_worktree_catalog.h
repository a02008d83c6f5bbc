#pragma once
// Whether one directory on one Happy machine is a git work tree, and the
// branches a new thread could start from there, as new-thread options. Each
// answer is served from a cache for `ttl` seconds; askers of the same machine
// and directory at the same time share one git run.
//
//   auto catalog = HappyWorktreeCatalogSource::make(HappyWorktreeCatalogSource::kDefaultTTL, now);
//   Facts facts = co_await catalog->facts("machine-1", "/repo", executor);
//
// The git work: the probe (`isGit` false for a directory outside git, after
// which nothing else runs), then the branch listing of at most 500 lines
// (a non-zero exit is `GitTransportFailure::rpcFailure`); every command runs
// with a 10 s timeout. A failure reaches every waiter of that run and leaves
// no cache entry.
//
// The cache holds at most `kMaxEntries` answers; past that, answers older
// than `ttl` go first, then the oldest ones (any of them is fetched again on
// the next ask).
//
// Thread-safety: any member from any task; one mutex guards the maps and is
// never held across an await. The git run is a task of its own (on the
// asker's executor) that keeps the catalog and the executor alive.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "domain/thread_selection.h"
#include "git/git_command_executor.h"
#include "git/git_parsers.h"
#include "support/date.h"
#include "support/task.h"
#include "support/task_handle.h"

namespace varn::happy {

class HappyWorktreeCatalogSource : public std::enable_shared_from_this<HappyWorktreeCatalogSource> {
 public:
  static constexpr double kDefaultTTL = 30.0;
  static constexpr std::string_view kOccupiedMarker = "occupied";
  static constexpr std::int64_t kMaxBranchLines = 500;
  static constexpr double kGitTimeoutSeconds = 10;
  static constexpr std::size_t kMaxEntries = 64;

  struct Facts {
    bool isGit = false;
    std::vector<domain::ThreadOption> options;
    bool truncated = false;
    std::int64_t undecodableLineCount = 0;
    friend bool operator==(const Facts&, const Facts&) = default;
  };

  using Now = std::function<support::Date()>;

  static std::shared_ptr<HappyWorktreeCatalogSource> make(double ttl, Now now);
  HappyWorktreeCatalogSource(double ttl, Now now);

  support::Task<Facts> facts(std::string machineID, std::string directory,
                             std::shared_ptr<const git::GitCommandExecutor> executor);
  static std::vector<domain::ThreadOption> branchOptions(const git::GitBranchCatalog& catalog);

  std::size_t cachedEntries() const;

 private:
  using Key = std::pair<std::string, std::string>;  // machine id, directory
  struct Entry {
    Facts facts;
    support::Date fetchedAt;
  };
  support::Task<Facts> gitWork(Key key, std::shared_ptr<const git::GitCommandExecutor> executor);
  void storeLocked(const Key& key, Facts facts, support::Date at);

  const double ttl_;
  const Now now_;
  mutable std::mutex mutex_;  // guards the two maps
  std::map<Key, Entry> cache_;
  std::map<Key, support::TaskHandle<Facts>> inflight_;
};

}  // namespace varn::happy
