/*
 * Answers which branches a directory on a machine offers, running git at most once at a time per
 * machine and directory. `facts` first tries a cached result younger than the ttl, then a run
 * already under way, and otherwise spawns `gitWork`, whose result or error reaches all its
 * waiters. The cache and the table of runs are shared under `mutex_`, which is not held while a
 * coroutine waits.
 */
#include "bridges/happy/bridge/happy_worktree_catalog.h"

#include <boost/asio/this_coro.hpp>

#include "git/git_queries.h"

namespace varn::happy {

std::shared_ptr<HappyWorktreeCatalogSource> HappyWorktreeCatalogSource::make(double ttl, Now now) {
  // Instances need a `shared_ptr` owner, because `facts` and `gitWork` call `shared_from_this`.
  return std::make_shared<HappyWorktreeCatalogSource>(ttl, std::move(now));
}

HappyWorktreeCatalogSource::HappyWorktreeCatalogSource(double ttl, Now now) : ttl_(ttl), now_(std::move(now)) {}

std::vector<domain::ThreadOption> HappyWorktreeCatalogSource::branchOptions(const git::GitBranchCatalog& catalog) {
  std::vector<domain::ThreadOption> options;
  for (const git::GitBranchRow& row : catalog.rows()) {
    domain::ThreadOption option;
    option.id = row.fullName;
    option.title = std::string(row.shortName());
    option.detail = row.fullName;
    // An occupied branch stays in the list but carries a reason that disables it.
    if (row.occupied) option.disabledReason = std::string(kOccupiedMarker);
    option.isDefault = row.isDefault;
    options.push_back(std::move(option));
  }
  return options;
}

std::size_t HappyWorktreeCatalogSource::cachedEntries() const {
  std::lock_guard lock(mutex_);
  // Expired entries count too, as they stay until replaced, evicted or dropped by a failed run.
  return cache_.size();
}

// The caller must hold `mutex_`. Expired entries go first, then the oldest, and the entry just
// stored is spared in both passes.
void HappyWorktreeCatalogSource::storeLocked(const Key& key, Facts facts, support::Date at) {
  cache_.insert_or_assign(key, Entry{std::move(facts), at});
  if (cache_.size() <= kMaxEntries) return;
  for (auto it = cache_.begin(); it != cache_.end() && cache_.size() > kMaxEntries;) {
    if (it->first != key && at.secondsSince(it->second.fetchedAt) >= ttl_) {
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
  while (cache_.size() > kMaxEntries) {
    auto oldest = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->first == key) continue;
      if (oldest == cache_.end() || it->second.fetchedAt < oldest->second.fetchedAt) oldest = it;
    }
    if (oldest == cache_.end()) break;
    cache_.erase(oldest);
  }
}

support::Task<HappyWorktreeCatalogSource::Facts> HappyWorktreeCatalogSource::gitWork(
    Key key, std::shared_ptr<const git::GitCommandExecutor> executor) {
  auto self = shared_from_this();
  try {
    Facts facts;
    const git::GitRepoFacts repo = co_await git::GitQueries::repoFacts(*executor, key.second);
    if (repo.isWorkTree) {
      const git::GitBranchCatalog catalog =
          co_await git::GitQueries::branchCatalog(*executor, key.second, kMaxBranchLines);
      facts.isGit = true;
      facts.options = branchOptions(catalog);
      facts.truncated = catalog.truncated;
      facts.undecodableLineCount = catalog.undecodableLineCount;
    }
    std::lock_guard lock(mutex_);
    // Storing the result and removing the run happen under one lock, so no caller finds neither of
    // them. A directory that is not a work tree is cached as well.
    storeLocked(key, facts, now_());
    inflight_.erase(key);
    co_return facts;
  } catch (...) {
    // The run's own bookkeeping; the error reaches every waiter unchanged.
    std::lock_guard lock(mutex_);
    // Failures are not cached, so the next call runs git again.
    cache_.erase(key);
    inflight_.erase(key);
    throw;
  }
}

support::Task<HappyWorktreeCatalogSource::Facts> HappyWorktreeCatalogSource::facts(
    std::string machineID, std::string directory, std::shared_ptr<const git::GitCommandExecutor> executor) {
  Key key{std::move(machineID), std::move(directory)};
  support::TaskHandle<Facts> run;
  {
    std::lock_guard lock(mutex_);
    // With a ttl of 30, an entry aged 29 seconds is served and one aged exactly 30 is fetched
    // again.
    if (const auto cached = cache_.find(key);
        cached != cache_.end() && now_().secondsSince(cached->second.fetchedAt) < ttl_) {
      co_return cached->second.facts;
    }
    if (const auto running = inflight_.find(key); running != inflight_.end()) run = running->second;
  }
  if (!run) {
    const support::Executor here = co_await boost::asio::this_coro::executor;
    std::lock_guard lock(mutex_);
    // The lock was released while waiting for the executor, so another caller may have started the
    // run meanwhile.
    if (const auto running = inflight_.find(key); running != inflight_.end()) {
      run = running->second;
    } else {
      // Spawning under the lock makes the run's own removal from `inflight_` wait until it has
      // been entered there.
      run = support::spawn(here, [self = shared_from_this(), key, executor]() { return self->gitWork(key, executor); });
      inflight_.insert_or_assign(key, run);
    }
  }
  co_return co_await run.value();
}

}  // namespace varn::happy
