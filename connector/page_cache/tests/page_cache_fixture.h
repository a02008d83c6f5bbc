#pragma once
// A page cache on a hand-driven io_context and a manual clock, with scripted
// directory and git fetches: each call parks until the test answers it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connector/page_cache/host_page_cache.h"
#include "support/clock.h"
#include "support/go.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace page_cache_fixture {

using namespace varn;
using varn::connector::HostCacheLog;
using varn::connector::HostPageCacheConfig;
using varn::connector::ThreadCatalogFactsWire;
using varn::connector::page_cache::HostPageCache;

// Lets the other ready handlers of the executor run once.
inline support::Task<void> yieldOnce() {
  const auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

inline ThreadCatalogFactsWire catalog(std::vector<std::string> directories,
                                      std::vector<ThreadCatalogFactsWire::DirectoryEntry> entries = {},
                                      std::vector<ThreadCatalogFactsWire::Machine> machines = {}) {
  ThreadCatalogFactsWire wire;
  wire.directories = std::move(directories);
  if (!entries.empty()) wire.directoryEntries = std::move(entries);
  wire.machines = std::move(machines);
  return wire;
}

inline git::GitFactsFacts gitFacts(std::optional<std::string> current, std::vector<std::string> branches = {"main"}) {
  git::GitFactsCases::Git facts;
  facts.currentBranch = std::move(current);
  for (const auto& name : branches) facts.branches.push_back({"refs/heads/" + name, name, std::nullopt, std::nullopt});
  return facts;
}

// One parked fetch call.
template <class T>
struct Call {
  std::string eco;
  std::string path;
  std::uint64_t sourceID = 0;
  support::Go go;
  std::optional<T> answer;
  std::exception_ptr error;
  bool cancelled = false;
  bool ended = false;
};

struct GitNotice {
  std::string eco;
  std::string path;
  std::uint64_t sourceID = 0;
  std::uint64_t revision = 0;
  std::function<bool()> isCurrent;
};

struct DirectoryChange {
  std::string eco;
  std::uint64_t sourceID = 0;
  bool initial = false;
  ThreadCatalogFactsWire catalog;
  std::function<bool()> isCurrent;
};

class Fixture {
 public:
  struct Options {
    std::optional<std::int64_t> gitQueueTrialCapacity;
    std::optional<std::int64_t> gitQueryIdleTrialCapacity;
    std::optional<std::int64_t> gitQueryTotalTrialCapacity;
    support::Duration gitFreshness = std::chrono::seconds(30);
    bool sinks = true;
  };

  Fixture() : Fixture(Options{}) {}
  explicit Fixture(Options options) {
    HostPageCacheConfig config;
    config.coalesce = [this]() -> support::Task<void> { return clock.sleep(std::chrono::milliseconds(300)); };
    config.watch = [this](std::set<std::string> paths) { watched.push_back(std::move(paths)); };
    config.log = [this](const HostCacheLog& record) { logs.push_back(record); };
    config.gitFreshness = options.gitFreshness;
    config.gitQueueTrialCapacity = options.gitQueueTrialCapacity;
    config.gitQueryIdleTrialCapacity = options.gitQueryIdleTrialCapacity;
    config.gitQueryTotalTrialCapacity = options.gitQueryTotalTrialCapacity;
    cache = std::make_shared<HostPageCache>(ioc.get_executor(), clock, std::move(config));
    connector::HostPageCacheFetches fetches;
    fetches.fetchDirectory = [this](std::string eco, std::uint64_t sourceID) {
      return fetchDirectory(std::move(eco), sourceID);
    };
    fetches.fetchGit = [this](std::string eco, std::string path, std::uint64_t sourceID) {
      return fetchGit(std::move(eco), std::move(path), sourceID);
    };
    cache->bind(std::move(fetches));
    if (options.sinks) {
      connector::HostPageCacheSinks sinks;
      sinks.gitChangeSink = [this](std::string eco, std::string path, std::uint64_t sourceID, std::uint64_t revision,
                                   std::function<bool()> isCurrent) {
        notices.push_back({std::move(eco), std::move(path), sourceID, revision, std::move(isCurrent)});
      };
      sinks.directoryChangeSink = [this](std::string eco, std::uint64_t sourceID, bool initial,
                                         ThreadCatalogFactsWire wire, std::function<bool()> isCurrent) {
        changes.push_back({std::move(eco), sourceID, initial, std::move(wire), std::move(isCurrent)});
      };
      cache->bindSinks(std::move(sinks));
    }
  }

  ~Fixture() {
    cache->close();
    pump();
  }

  void pump() { support::testing::pump(ioc); }
  // Starts a task of the cache (it runs at the next pump).
  void run(support::Task<void> task) { support::spawn(ioc.get_executor(), std::move(task)); }

  // Starts a directory read; its result lands in the returned handle.
  support::TaskHandle<ThreadCatalogFactsWire> readDirectory(std::string eco, std::uint64_t sourceID = 0,
                                                            bool force = false,
                                                            std::optional<support::Instant> cutoff = std::nullopt) {
    return support::spawn(ioc.get_executor(), [this, eco, sourceID, force, cutoff]() {
      return cache->serveDirectory(eco, sourceID, force, cutoff);
    });
  }

  support::TaskHandle<git::GitFactsFacts> readGit(std::string eco, std::string path,
                                                  std::optional<std::uint64_t> sourceID = std::nullopt,
                                                  bool revalidateExpired = true) {
    return support::spawn(ioc.get_executor(), [this, eco, path, sourceID, revalidateExpired]() {
      return cache->serveGit(eco, path, sourceID, revalidateExpired, std::nullopt);
    });
  }

  // Answers the oldest open directory call.
  void answerDirectory(ThreadCatalogFactsWire wire) {
    auto call = openCall(directoryCalls);
    call->answer = std::move(wire);
    call->go.signal();
    pump();
  }
  void failDirectory() {
    auto call = openCall(directoryCalls);
    call->error = std::make_exception_ptr(std::runtime_error("bridge down"));
    call->go.signal();
    pump();
  }
  // Answers the oldest open git call of the path (any path when empty).
  void answerGit(git::GitFactsFacts facts, const std::string& path = "") {
    auto call = openCall(gitCalls, path);
    call->answer = std::move(facts);
    call->go.signal();
    pump();
  }
  void failGit(const std::string& path = "") {
    auto call = openCall(gitCalls, path);
    call->error = std::make_exception_ptr(std::runtime_error("git broke"));
    call->go.signal();
    pump();
  }

  // Stores a first directory for the ecosystem (through a cold read), then
  // releases the gates as the engine does once the read was answered: the
  // git prefetches of its paths start.
  void seed(const std::string& eco, ThreadCatalogFactsWire wire, std::uint64_t sourceID = 0) {
    auto read = readDirectory(eco, sourceID);
    pump();
    answerDirectory(std::move(wire));
    support::testing::finishedValue(ioc, read);
    cache->releaseGates();
    pump();
  }

  std::size_t openDirectoryCalls() const { return countOpen(directoryCalls); }
  std::size_t openGitCalls() const { return countOpen(gitCalls); }

  std::vector<HostCacheLog> logsOf(const std::string& phase, const std::string& kind) const {
    std::vector<HostCacheLog> out;
    for (const auto& record : logs) {
      if (record.phase == phase && record.kind == kind) out.push_back(record);
    }
    return out;
  }

  boost::asio::io_context ioc;
  support::ManualClock clock;
  std::shared_ptr<HostPageCache> cache;
  std::vector<HostCacheLog> logs;
  std::vector<std::set<std::string>> watched;
  std::vector<GitNotice> notices;
  std::vector<DirectoryChange> changes;
  std::vector<std::shared_ptr<Call<ThreadCatalogFactsWire>>> directoryCalls;
  std::vector<std::shared_ptr<Call<git::GitFactsFacts>>> gitCalls;
  std::size_t gitRunningNow = 0;
  std::size_t gitRunningMost = 0;

 private:
  template <class T>
  static std::shared_ptr<Call<T>> openCall(std::vector<std::shared_ptr<Call<T>>>& calls,
                                           const std::string& path = "") {
    for (auto& call : calls) {
      if (!call->ended && !call->go.isOpen() && (path.empty() || call->path == path)) return call;
    }
    throw std::logic_error("no open fetch call");
  }
  template <class T>
  static std::size_t countOpen(const std::vector<std::shared_ptr<Call<T>>>& calls) {
    std::size_t open = 0;
    for (const auto& call : calls) open += !call->ended && !call->go.isOpen();
    return open;
  }

  template <class T>
  static support::Task<T> parked(std::shared_ptr<Call<T>> call) {
    try {
      const bool opened = co_await call->go.waitCancellable();
      if (!opened) {
        call->cancelled = true;
        call->ended = true;
        support::throwCancellation();
      }
    } catch (...) {
      call->ended = true;
      throw;
    }
    call->ended = true;
    if (call->error) std::rethrow_exception(call->error);
    co_return *call->answer;
  }

  support::Task<ThreadCatalogFactsWire> fetchDirectory(std::string eco, std::uint64_t sourceID) {
    auto call = std::make_shared<Call<ThreadCatalogFactsWire>>();
    call->eco = eco;
    call->sourceID = sourceID;
    directoryCalls.push_back(call);
    co_return co_await parked(call);
  }

  support::Task<git::GitFactsFacts> fetchGit(std::string eco, std::string path, std::uint64_t sourceID) {
    auto call = std::make_shared<Call<git::GitFactsFacts>>();
    call->eco = eco;
    call->path = path;
    call->sourceID = sourceID;
    gitCalls.push_back(call);
    gitRunningMost = std::max(gitRunningMost, ++gitRunningNow);
    std::exception_ptr error;
    std::optional<git::GitFactsFacts> facts;
    try {
      facts = co_await parked(call);
    } catch (...) {
      error = std::current_exception();
    }
    --gitRunningNow;
    if (error) std::rethrow_exception(error);
    co_return std::move(*facts);
  }
};

}  // namespace page_cache_fixture
