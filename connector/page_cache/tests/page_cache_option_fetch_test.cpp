// Plain reads of the option pages through scripted probes: one fetch shared
// by its readers, hits, failures kept, stale epochs and read revisions, the
// catalog and capacity refusals of model pages, and read cutoffs at launch.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "connector/page_cache/tests/page_cache_fixture.h"

namespace page_cache_option_fetch_test {

using namespace page_cache_fixture;
using connector::CreationOptionsAuthority;
using connector::CreationOptionsPayload;
using connector::CreationOptionsProbe;
using support::testing::endedByCancellation;
using support::testing::finishedValue;
using Unavailable = connector::creation_options_payload::Unavailable;

CreationOptionsProbe plain(CreationOptionsPayload payload) {
  CreationOptionsProbe probe;
  probe.payload = std::move(payload);
  return probe;
}

struct Options : Fixture {
  explicit Options(std::optional<std::int64_t> totalModels = std::nullopt) : Fixture(make(totalModels)) {
    cache->drop("paseo", 3);
    cache->invalidateOptions("paseo", 2);
  }
  static Fixture::Options make(std::optional<std::int64_t> totalModels) {
    Fixture::Options options;
    options.optionProbes = true;
    options.modelQueryTotalTrialCapacity = totalModels;
    return options;
  }
  support::TaskHandle<CreationOptionsPayload> providers(std::optional<std::uint64_t> epoch = 2,
                                                        std::optional<support::Instant> cutoff = std::nullopt,
                                                        std::string eco = "paseo") {
    return support::spawn(ioc.get_executor(),
                          [this, eco, epoch, cutoff]() { return cache->serveProviders(eco, epoch, cutoff); });
  }
  support::TaskHandle<CreationOptionsPayload> models(std::string provider, std::string directory,
                                                     std::optional<support::Instant> cutoff = std::nullopt) {
    return support::spawn(ioc.get_executor(), [this, provider, directory, cutoff]() {
      return cache->serveModels("paseo", provider, directory, 2, cutoff);
    });
  }
};

TEST(OptionFetch, ColdReadersShareOneProbeAndLaterReadsHit) {
  Options f;
  std::vector<support::TaskHandle<CreationOptionsPayload>> readers;
  for (int i = 0; i < 8; ++i) readers.push_back(f.providers());
  f.pump();
  ASSERT_EQ(f.probeCalls.size(), 1u);
  EXPECT_EQ(f.probeCalls[0]->sourceID, 2u);  // the options epoch the probe runs for
  f.answerProbe(Fixture::authoritative(listed({"claude", "codex"}), 3, 2), "");
  for (auto& reader : readers) EXPECT_EQ(finishedValue(f.ioc, reader), listed({"claude", "codex"}));
  EXPECT_EQ(f.logsOf("serve", "providers").size(), 8u);
  ASSERT_EQ(f.logsOf("start", "options").size() + f.logsOf("start", "providers").size(), 1u);
  const auto refresh = f.logsOf("refresh", "providers");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].outcome, "ok");
  EXPECT_EQ(refresh[0].state, "ready");
  EXPECT_EQ(refresh[0].entryCount, 2);
  EXPECT_EQ(refresh[0].resolverEpoch, 2u);

  f.logs.clear();
  auto hit = f.providers();
  EXPECT_EQ(finishedValue(f.ioc, hit), listed({"claude", "codex"}));
  EXPECT_EQ(f.probeCalls.size(), 1u);
  ASSERT_EQ(f.logsOf("serve", "providers").size(), 1u);
  EXPECT_EQ(f.logsOf("serve", "providers")[0].outcome, "hit");
}

TEST(OptionFetch, AFailedSourceLeavesProbeFailedWhichLaterReadsHit) {
  Options f;
  auto first = f.providers();
  f.pump();
  f.failProbe("");
  EXPECT_EQ(finishedValue(f.ioc, first), CreationOptionsPayload{Unavailable{"probe-failed"}});
  ASSERT_EQ(f.logsOf("refresh", "providers").size(), 1u);
  EXPECT_EQ(f.logsOf("refresh", "providers")[0].level, "warning");
  auto again = f.providers();
  EXPECT_EQ(finishedValue(f.ioc, again), CreationOptionsPayload{Unavailable{"probe-failed"}});
  EXPECT_EQ(f.probeCalls.size(), 1u);
  EXPECT_EQ(f.logsOf("serve", "providers").back().reason, "probe-failed");
}

TEST(OptionFetch, RefusalsBeforeAnyFetch) {
  Options f;
  auto opencode = f.providers(std::nullopt, std::nullopt, "opencode");
  EXPECT_EQ(finishedValue(f.ioc, opencode), CreationOptionsPayload{Unavailable{"opencode-deferred"}});
  auto stale = f.providers(5);
  EXPECT_TRUE(endedByCancellation(f.ioc, stale));
  auto noBox = f.providers(5, std::nullopt, "herdr");
  EXPECT_TRUE(endedByCancellation(f.ioc, noBox));
  // A model directory the catalog does not list (no catalog yet), or a relative one.
  auto outside = f.models("claude", "/p/a");
  EXPECT_EQ(finishedValue(f.ioc, outside), CreationOptionsPayload{Unavailable{"directory-not-in-catalog"}});
  auto relative = f.models("claude", "p/a");
  EXPECT_EQ(finishedValue(f.ioc, relative), CreationOptionsPayload{Unavailable{"directory-not-in-catalog"}});
  EXPECT_TRUE(f.probeCalls.empty());
  EXPECT_TRUE(f.logs.empty() || f.logsOf("serve", "models").empty());
}

TEST(OptionFetch, ModelPagesOfTheCatalogAndTheirCapacity) {
  Options f(1);
  f.seed("paseo", catalog({"/p/a", "/p/b"}), 3);
  f.settleProviderPrefetch();
  auto first = f.models("claude", "/p/a/");
  f.pump();
  ASSERT_EQ(f.openProbeCalls(), 1u);
  EXPECT_EQ(f.probeCalls.back()->path, "claude /p/a");  // the canonical path
  // The one page the capacity allows is busy fetching: a second page is refused.
  auto second = f.models("claude", "/p/b");
  EXPECT_EQ(finishedValue(f.ioc, second), CreationOptionsPayload{Unavailable{"busy"}});
  f.answerProbe(plain(listed({"opus"})), "claude /p/a");
  EXPECT_EQ(finishedValue(f.ioc, first), listed({"opus"}));
  // Now idle, the stored page gives way to the new one.
  auto third = f.models("claude", "/p/b");
  f.pump();
  f.answerProbe(plain(listed({"sonnet"})), "claude /p/b");
  EXPECT_EQ(finishedValue(f.ioc, third), listed({"sonnet"}));
  auto refetched = f.models("claude", "/p/a");
  f.pump();
  EXPECT_EQ(f.openProbeCalls(), 1u);  // evicted: fetched again
}

TEST(OptionFetch, WorkBegunForAnOldEpochOrRevisionStoresNothing) {
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
  };
  const std::vector<Case> cases = {
      {"an epoch raise", [](Options& f) { f.cache->invalidateOptions("paseo", 3); }},
      {"a read revision bump", [](Options& f) { f.cache->bumpOptionRead("paseo", std::nullopt, std::nullopt); }},
      {"a source rebound", [](Options& f) { f.cache->drop("paseo", 4); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options f;
    auto reader = f.providers();
    f.pump();
    ASSERT_EQ(f.openProbeCalls(), 1u);
    c.change(f);
    f.pump();
    if (f.openProbeCalls() == 1) f.answerProbe(plain(listed({"late"})), "");
    EXPECT_TRUE(endedByCancellation(f.ioc, reader));
    auto idle = support::spawn(f.ioc.get_executor(), [&f]() { return f.cache->waitForIdle(); });
    f.pump();
    EXPECT_TRUE(idle.isDone());  // the fetch was counted out
    EXPECT_TRUE(f.logsOf("refresh", "providers").empty());
  }
}

TEST(OptionFetch, AFetchLaunchedAfterItsReadersCutoffDoesNotAskTheSource) {
  Options f;
  f.seed("paseo", catalog({"/p/a", "/p/b", "/p/c"}), 3);
  f.settleProviderPrefetch();
  // Two fetches hold both options permits.
  auto a = f.models("x", "/p/a");
  auto b = f.models("x", "/p/b");
  f.pump();
  ASSERT_EQ(f.openProbeCalls(), 2u);
  const auto cutoff = f.clock.monotonicNow() + std::chrono::seconds(1);
  auto late = f.models("x", "/p/c", cutoff);
  f.pump();
  EXPECT_EQ(f.openProbeCalls(), 2u);  // queued for a permit
  f.clock.advance(std::chrono::seconds(2));
  f.answerProbe(plain(listed({"m"})), "x /p/a");
  EXPECT_EQ(finishedValue(f.ioc, late), CreationOptionsPayload{Unavailable{"timeout"}});
  EXPECT_EQ(f.probeCalls.size(), 3u);  // the provider prefetch of the catalog and the two held fetches
  f.answerProbe(plain(listed({"m"})), "x /p/b");
  EXPECT_EQ(finishedValue(f.ioc, b), listed({"m"}));
  finishedValue(f.ioc, a);
}

// The provider prefetch that a directory apply starts runs on the cache's own
// executor. A drop in the same turn cancels it before its first step: it must
// still end as a fetch does, or a snapshot reader that joined it waits for
// good and the cache never goes idle.
TEST(OptionFetch, APrefetchDroppedBeforeItsFirstStepStillEndsForItsReaders) {
  boost::asio::io_context ioc;
  support::ManualClock clock;
  std::shared_ptr<PageCache> cache;
  bool armed = false;
  std::optional<connector::OptionRecord> joined;
  HostPageCacheConfig config;
  config.coalesce = []() -> support::Task<void> { co_await yieldOnce(); };
  config.log = [](const HostCacheLog&) {};
  config.watch = [&](std::set<std::string> paths) {
    if (!armed || paths.empty()) return;
    armed = false;
    // A reader of the provider page in this very turn: started at once on
    // the running executor, it joins the prefetch before the drop.
    boost::asio::co_spawn(
        ioc.get_executor(),
        [&]() -> support::Task<void> {
          joined = co_await cache->serveSnapshot("paseo", std::nullopt, std::nullopt, std::nullopt,
                                                 connector::CreationOptionsRead::cacheAllowed,
                                                 std::nullopt);
        },
        boost::asio::detached);
    cache->drop("paseo", 1);
  };
  cache = std::make_shared<PageCache>(boost::asio::make_strand(ioc), clock, config);
  connector::HostPageCacheFetches fetches;
  fetches.fetchDirectory = [](std::string, std::uint64_t) -> support::Task<ThreadCatalogFactsWire> {
    co_await yieldOnce();
    co_return catalog({"/o/a"});
  };
  fetches.fetchGit = [](std::string, std::string, std::uint64_t) -> support::Task<git::GitFactsFacts> {
    co_await yieldOnce();
    co_return git::GitFactsCases::NotGit{};
  };
  cache->bind(fetches);
  connector::HostPageCacheProbes probes;
  probes.processInstance = Fixture::kProcess;
  int probed = 0;
  probes.fetchProviderProbe = [&](std::string, std::uint64_t epoch, std::shared_ptr<connector::CreationOptionsProbeTicket>)
      -> support::Task<CreationOptionsProbe> {
    ++probed;
    co_await yieldOnce();
    co_return Fixture::authoritative(listed({"p1"}), 1, epoch);
  };
  cache->bindProbes(probes);
  cache->drop("paseo", 1);

  armed = true;
  auto directory = support::spawn(ioc.get_executor(), [&]() { return cache->serveDirectoryPage("paseo", std::nullopt, false, std::nullopt); });
  support::testing::pump(ioc);
  EXPECT_FALSE(armed);
  EXPECT_TRUE(directory.isDone());
  ASSERT_TRUE(joined.has_value());  // the reader was answered
  EXPECT_EQ(joined->payload, CreationOptionsPayload{Unavailable{"query-failed"}});
  EXPECT_EQ(probed, 0);
  auto idle = support::spawn(ioc.get_executor(), [&]() { return cache->waitForIdle(); });
  support::testing::pump(ioc);
  EXPECT_TRUE(idle.isDone());

  // The page works as before.
  auto again = support::spawn(ioc.get_executor(), [&]() { return cache->serveProviders("paseo", std::nullopt, std::nullopt); });
  EXPECT_EQ(finishedValue(ioc, again), listed({"p1"}));
  cache->close();
  support::testing::pump(ioc);
}

}  // namespace page_cache_option_fetch_test
