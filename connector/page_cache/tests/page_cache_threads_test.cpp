// The cache on a multi-threaded executor: reads, directory applies, source
// rebinds, hosts going offline, watch signals and close racing one another.
// Bounded in wall time; meant to be run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <thread>

#include "connector/page_cache/host_page_cache.h"
#include "connector/page_cache/tests/page_cache_fixture.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace page_cache_threads_test {

using namespace varn;
using namespace std::chrono_literals;
using connector::ThreadCatalogFactsWire;
using connector::page_cache::HostPageCache;

using page_cache_fixture::yieldOnce;

TEST(PageCacheThreads, ReadsAppliesRebindsAndOfflineHostsRaceSafely) {
  boost::asio::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  support::ManualClock clock;
  std::atomic<int> logs{0};
  connector::HostPageCacheConfig config;
  config.coalesce = []() -> support::Task<void> { co_await yieldOnce(); };
  config.watch = [](std::set<std::string>) {};
  config.log = [&](const connector::HostCacheLog&) { ++logs; };
  config.gitQueueTrialCapacity = 4;
  config.gitQueryIdleTrialCapacity = 3;
  config.gitQueryTotalTrialCapacity = 6;
  auto cache = std::make_shared<HostPageCache>(boost::asio::make_strand(ioc), clock, config);
  std::atomic<int> fetches{0};
  connector::HostPageCacheFetches bound;
  bound.fetchDirectory = [&](std::string, std::uint64_t source) -> support::Task<ThreadCatalogFactsWire> {
    ++fetches;
    co_await yieldOnce();
    ThreadCatalogFactsWire wire;
    for (int i = 0; i < 8; ++i) wire.directories.push_back("/t/" + std::to_string((source + i) % 12));
    co_return wire;
  };
  bound.fetchGit = [&](std::string, std::string path, std::uint64_t) -> support::Task<git::GitFactsFacts> {
    ++fetches;
    co_await yieldOnce();
    git::GitFactsCases::Git facts;
    facts.currentBranch = path;
    co_return facts;
  };
  cache->bind(bound);
  connector::HostPageCacheSinks sinks;
  sinks.gitChangeSink = [](std::string, std::string, std::uint64_t, std::uint64_t, std::function<bool()> current) {
    current();  // takes the cache lock on this thread
  };
  sinks.directoryChangeSink = [](std::string, std::uint64_t, bool, ThreadCatalogFactsWire,
                                 std::function<bool()> current) { current(); };
  cache->bindSinks(sinks);

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ioc.run(); });

  const char* ecos[] = {"paseo", "happy"};
  std::atomic<int> ended{0};
  constexpr int kTasks = 64;
  std::vector<support::TaskHandle<void>> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.push_back(support::spawn(boost::asio::make_strand(ioc), [&, t]() -> support::Task<void> {
      const std::string eco = ecos[t % 2];
      for (int round = 0; round < 20; ++round) {
        try {
          const std::string path = "/t/" + std::to_string(round % 12);
          switch ((t + round) % 10) {
            case 0:
            case 1:
              co_await cache->serveDirectoryPage(eco, std::nullopt, round % 5 == 0, std::nullopt);
              break;
            case 2:
            case 3:
              co_await cache->serveGit(eco, path, std::nullopt, true, std::nullopt);
              break;
            case 4:
              co_await cache->serveGitForce(eco, path, 0, std::nullopt);
              break;
            case 5:
              cache->recordGitSignal(path);
              cache->releaseGates();
              break;
            case 6:
              if (round % 7 == 0) cache->drop(eco, static_cast<std::uint64_t>(round % 2));  // a rebind
              break;
            case 7:
              if (round % 7 == 1) cache->drop(eco, std::nullopt);  // the host went offline
              break;
            case 8:
              co_await cache->noteMachinesChanged(eco);
              break;
            default:
              cache->knowsDirectory(eco, path);
              cache->directorySnapshot(eco);
              break;
          }
        } catch (const std::exception& error) {
          if (!support::isCancellation(error)) ADD_FAILURE() << error.what();
        }
        co_await yieldOnce();
      }
      ++ended;
    }));
  }
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (ended < kTasks && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ended.load(), kTasks);
  EXPECT_GT(fetches.load(), 0);

  // A settled ecosystem still serves a consistent page.
  cache->drop("paseo", 5);
  std::atomic<bool> served{false};
  support::spawn(boost::asio::make_strand(ioc), [&]() -> support::Task<void> {
    auto page = co_await cache->serveDirectoryPage("paseo", 5, false, std::nullopt);
    EXPECT_EQ(page->directories.size(), 8u);
    served = true;
  });
  while (!served && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(served.load());

  cache->close();
  work.reset();
  for (auto& thread : threads) thread.join();
}

}  // namespace page_cache_threads_test
