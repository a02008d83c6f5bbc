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

#include "connector/page_cache/page_cache.h"
#include "connector/page_cache/tests/page_cache_fixture.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace page_cache_threads_test {

using namespace varn;
using namespace std::chrono_literals;
using connector::ThreadCatalogFactsWire;
using connector::PageCache;

using page_cache_fixture::yieldOnce;

// Runs `rounds` steps of one racing task; a step may end in cancellation
// (its page went stale), never in another error.
support::Task<void> race(int rounds, std::function<support::Task<void>(int round)> step, std::atomic<int>& ended) {
  // The step is a by-value parameter, so this coroutine's frame owns the closure and the captures
  // a suspended step still reads. The counter is only referenced and must outlive the task.
  for (int round = 0; round < rounds; ++round) {
    try {
      co_await step(round);
    } catch (const std::exception& error) {
      // A failure is recorded without ending the loop, so later rounds still run. Something not
      // derived from std::exception would escape here, leave the task uncounted and make
      // awaitRaces report a short count.
      if (!support::isCancellation(error)) ADD_FAILURE() << error.what();
    }
    // Awaited even when the step itself never suspended, as with the steps that only drop or
    // signal.
    co_await yieldOnce();
  }
  // Counted once per task after its last round, so the total equals the number of tasks that ran
  // to the end.
  ++ended;
}

// Waits (bounded in wall time) until `count` racing tasks ended.
void awaitRaces(const std::atomic<int>& ended, int count) {
  // The steady clock is real time, unlike the manual clock given to the cache, so a stuck task
  // ends in a failed expectation. That expectation does not throw or abort by default, which lets
  // the caller go on to close the cache and join its threads.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (ended < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ended.load(), count);
}

TEST(PageCacheThreads, ReadsAppliesRebindsAndOfflineHostsRaceSafely) {
  boost::asio::io_context ioc;
  // Keeps run() from returning while no handler is queued. It has to be reset before the joins, or
  // they would wait forever.
  auto work = boost::asio::make_work_guard(ioc);
  // Nothing in this test moves this clock, so the races come from scheduling and not from time
  // running out.
  support::ManualClock clock;
  std::atomic<int> logs{0};
  connector::HostPageCacheConfig config;
  // Waits for one await instead of a span of time.
  config.coalesce = []() -> support::Task<void> { co_await yieldOnce(); };
  config.watch = [](std::set<std::string>) {};
  config.log = [&](const connector::HostCacheLog&) { ++logs; };
  // Small beside the 24 pairs of ecosystem and path that the tasks ask for (2 by 12).
  config.gitQueueTrialCapacity = 4;
  config.gitQueryIdleTrialCapacity = 3;
  config.gitQueryTotalTrialCapacity = 6;
  auto cache = std::make_shared<PageCache>(boost::asio::make_strand(ioc), clock, config);
  // Atomic because the fetches may run on several of the executor's threads.
  std::atomic<int> fetches{0};
  connector::HostPageCacheFetches bound;
  bound.fetchDirectory = [&](std::string, std::uint64_t source) -> support::Task<ThreadCatalogFactsWire> {
    ++fetches;
    co_await yieldOnce();
    ThreadCatalogFactsWire wire;
    // Eight distinct neighbours out of twelve, shifted by the source: source 0 lists /t/0 to /t/7,
    // source 1 lists /t/1 to /t/8, and source 5 wraps round to /t/5 to /t/11 plus /t/0. The tasks
    // ask for all twelve paths, so some are not in the listing.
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
  // Both sinks call back into the cache before they return. If the cache called them while holding
  // a non-recursive lock, this would deadlock.
  sinks.gitChangeSink = [](std::string, std::string, std::uint64_t, std::uint64_t, std::function<bool()> current) {
    current();  // takes the cache lock on this thread
  };
  sinks.directoryChangeSink = [](std::string, std::uint64_t, bool, ThreadCatalogFactsWire,
                                 std::function<bool()> current) { current(); };
  cache->bindSinks(sinks);

  std::vector<std::thread> threads;
  // Started only after the config, fetches and sinks are in place, so the setup above needs no
  // locking against these threads.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ioc.run(); });

  const char* ecos[] = {"paseo", "happy"};
  std::atomic<int> ended{0};
  constexpr int kTasks = 64;
  std::vector<support::TaskHandle<void>> tasks;
  for (int t = 0; t < kTasks; ++t) {
    // A strand for each task keeps its own steps in sequence while different tasks run in
    // parallel. This lambda is no coroutine: it returns the task made by race, which owns the
    // inner closure.
    tasks.push_back(support::spawn(boost::asio::make_strand(ioc), [&, t]() -> support::Task<void> {
      const std::string eco = ecos[t % 2];
      // The ecosystem is captured by value because the local string is gone once this lambda
      // returns, before the steps run.
      return race(20, [&, t, eco](int round) -> support::Task<void> {
          const std::string path = "/t/" + std::to_string(round % 12);
          // Twenty rounds take each task through all ten cases twice, from a different start: task
          // 3 begins at case 3 and reaches case 7 in round 4.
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
              // Passes in rounds 0, 7 and 14, which gives the sources 0, 1 and 0.
              if (round % 7 == 0) cache->drop(eco, static_cast<std::uint64_t>(round % 2));  // a rebind
              break;
            case 7:
              // Passes in rounds 1, 8 and 15, so it never falls in the same round number as a
              // rebind.
              if (round % 7 == 1) cache->drop(eco, std::nullopt);  // the host went offline
              break;
            case 8:
              co_await cache->noteMachinesChanged(eco);
              break;
            default:
              // Both results are discarded: these plain calls run on the task's own thread to race
              // the reads against the changes.
              cache->knowsDirectory(eco, path);
              cache->directorySnapshot(eco);
              break;
          }
        }, ended);
    }));
  }
  awaitRaces(ended, kTasks);
  EXPECT_GT(fetches.load(), 0);

  // A settled ecosystem still serves a consistent page.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // The races bind only sources 0 and 1, so source 5 is new to the cache. It is bound after the
  // tasks have ended, so none of them can replace it.
  cache->drop("paseo", 5);
  std::atomic<bool> served{false};
  support::spawn(boost::asio::make_strand(ioc), [&]() -> support::Task<void> {
    auto page = co_await cache->serveDirectoryPage("paseo", 5, false, std::nullopt);
    EXPECT_EQ(page->directories.size(), 8u);
    // Set after the check, so the waiting thread cannot go on before the page was examined. A
    // throw from the read leaves it false and the wait runs to its deadline.
    served = true;
  });
  while (!served && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(served.load());

  // The threads still run while the cache closes. Only then is the guard released, so run() can
  // return when the remaining work is done, and the joins come before the locals that the
  // callbacks reference are destroyed.
  cache->close();
  work.reset();
  for (auto& thread : threads) thread.join();
}

TEST(PageCacheThreads, OptionReadsEpochRaisesNoticesAndDropsRaceSafely) {
  boost::asio::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  support::ManualClock clock;
  connector::HostPageCacheConfig config;
  config.coalesce = []() -> support::Task<void> { co_await yieldOnce(); };
  config.watch = [](std::set<std::string>) {};
  config.log = [](const connector::HostCacheLog&) {};
  // Small beside the eight pairs of provider and path that the model reads use (2 by 4).
  config.modelPrefetchCapacity = 3;
  config.modelQueryIdleTrialCapacity = 2;
  config.modelQueryTotalTrialCapacity = 4;
  auto cache = std::make_shared<PageCache>(boost::asio::make_strand(ioc), clock, config);
  std::atomic<int> fetches{0};
  connector::HostPageCacheFetches bound;
  bound.fetchDirectory = [&](std::string, std::uint64_t) -> support::Task<ThreadCatalogFactsWire> {
    co_await yieldOnce();
    ThreadCatalogFactsWire wire;
    // The same four paths the tasks ask for, whatever the source, so here the listing does not
    // vary with rebinds.
    for (int i = 0; i < 4; ++i) wire.directories.push_back("/o/" + std::to_string(i));
    co_return wire;
  };
  bound.fetchGit = [](std::string, std::string, std::uint64_t) -> support::Task<git::GitFactsFacts> {
    co_await yieldOnce();
    co_return git::GitFactsCases::NotGit{};
  };
  cache->bind(bound);
  connector::HostPageCacheProbes probes;
  probes.processInstance = page_cache_fixture::Fixture::kProcess;
  probes.providerStatusAttemptLimit = 30s;
  probes.modelRefreshAttemptLimit = 15s;
  // The probe closures hold this lambda by reference, so it must stay in the test's scope until
  // the threads are joined.
  const auto answer = [&](std::uint64_t epoch, bool authoritative) {
    ++fetches;
    connector::CreationOptionsProbe probe;
    probe.payload = page_cache_fixture::listed({"p1", "p2"});
    probe.authority = authoritative ? connector::CreationOptionsAuthority::authoritative
                                    : connector::CreationOptionsAuthority::unknown;
    // Echoes the epoch asked for and the process instance set in the probes, so the answer can be
    // matched to its request.
    probe.domain = {page_cache_fixture::Fixture::kProcess, 1, epoch};
    return probe;
  };
  probes.fetchProviderProbe = [&](std::string, std::uint64_t epoch,
                                  std::shared_ptr<connector::CreationOptionsProbeTicket> ticket)
      -> support::Task<connector::CreationOptionsProbe> {
    ticket->markEntered();
    co_await yieldOnce();
    // Even epochs answer with authority and odd ones without, so epoch raises make the provider
    // answers alternate between the two.
    co_return answer(epoch, epoch % 2 == 0);
  };
  probes.fetchModelProbe = [&](std::string, std::string, std::string, std::uint64_t epoch,
                               std::shared_ptr<connector::CreationOptionsProbeTicket>)
      -> support::Task<connector::CreationOptionsProbe> {
    co_await yieldOnce();
    co_return answer(epoch, true);
  };
  probes.fetchProviderStatus = [&](std::string, std::uint64_t epoch, connector::ProviderStatusIntent intent,
                                   connector::AuthorityAttemptBudget,
                                   std::shared_ptr<connector::CreationOptionsProbeTicket>)
      -> support::Task<connector::ProviderStatusProbe> {
    ++fetches;
    co_await yieldOnce();
    connector::ProviderStatusProbe probe;
    probe.entries = {connector::ProviderStatusEntry{"p1", "P1", true, "ready", std::nullopt}};
    probe.refreshAcknowledged = intent == connector::ProviderStatusIntent::refresh;
    probe.domain = {page_cache_fixture::Fixture::kProcess, 1, epoch};
    co_return probe;
  };
  cache->bindProbes(probes);
  // Done before the threads start, so no task finds the ecosystem without a source. The notices
  // and the later rebinds use the same number.
  cache->drop("paseo", 1);

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ioc.run(); });
  std::atomic<int> ended{0};
  constexpr int kTasks = 48;
  using connector::CreationOptionsRead;
  for (int t = 0; t < kTasks; ++t) {
    support::spawn(boost::asio::make_strand(ioc), [&, t]() -> support::Task<void> {
      return race(16, [&, t](int round) -> support::Task<void> {
        const std::string path = "/o/" + std::to_string(round % 4);
        const auto intent = static_cast<CreationOptionsRead>((t + round) % 3);
        // 7 shares no factor with 12, so the 48 tasks spread their first rounds evenly, four to
        // each case: tasks 0, 1 and 2 start at 0, 7 and 2. Sixteen rounds then take each task
        // through every case at least once.
        switch ((t * 7 + round) % 12) {
          case 0:
            co_await cache->serveProviders("paseo", std::nullopt, std::nullopt);
            break;
          case 1:
            co_await cache->serveModels("paseo", "p1", path, std::nullopt, std::nullopt);
            break;
          case 2:
          case 3:
            co_await cache->serveSnapshot("paseo", std::nullopt, std::nullopt, std::nullopt, intent, std::nullopt);
            break;
          case 4:
            co_await cache->serveModelSnapshot("paseo", "p2", path, std::nullopt, intent, std::nullopt);
            break;
          case 5:
            co_await cache->serveProviderStatus("paseo", std::nullopt, intent, std::nullopt);
            break;
          case 6:
            // The third argument runs from 0 to 3 over the rounds. The deadline lies 7 seconds
            // ahead on a clock this test never moves, so it is not reached.
            co_await cache->serveProviderStatusForRelay("paseo", static_cast<std::uint64_t>(round / 4), intent,
                                                        20000, clock.monotonicNow() + 7s);
            break;
          case 7:
            // Rounds 0, 4, 8 and 12 raise to 1, 2, 3 and 4. Tasks are at different rounds, so a
            // lower number can arrive after a higher one.
            if (round % 4 == 0) cache->invalidateOptions("paseo", static_cast<std::uint64_t>(round / 4 + 1));
            cache->bumpOptionRead("paseo", std::nullopt, std::nullopt);
            break;
          case 8: {
            connector::ProviderNotice notice;
            notice.bridgeEpoch = round;
            notice.seenAt = clock.monotonicNow();
            notice.entries = {connector::ProviderStatusEntry{"p2", "P2", true, "ready", std::nullopt}};
            // Always current and without a call into the cache, unlike the sinks of the first
            // test.
            notice.isCurrent = [] { return true; };
            notice.publish = [](std::uint64_t, bool) {};
            cache->noteProviderSnapshot(1, static_cast<std::uint64_t>(round / 4), std::move(notice));
            break;
          }
          case 9:
            // Rounds 1 and 9 rebind to the same source number again; the gates are released in
            // every round that lands here.
            if (round % 8 == 1) cache->drop("paseo", 1);
            cache->releaseGates();
            break;
          default:
            co_await cache->serveDirectoryPage("paseo", std::nullopt, false, std::nullopt);
            break;
        }
      }, ended);
    });
  }
  awaitRaces(ended, kTasks);
  // Only the option probes add to this count; the directory and git fetches of this test do not.
  EXPECT_GT(fetches.load(), 0);
  cache->close();
  work.reset();
  for (auto& thread : threads) thread.join();
}

}  // namespace page_cache_threads_test
