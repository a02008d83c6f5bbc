// The engine as built: its state record, its construction defaults and the
// host page cache it is wired to.

#include <gtest/gtest.h>

#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/bridge_registry.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/contracts/app_services.h"
#include "connector/engine/engine_queries.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/push/push_desk.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "connector/transport/relay_websocket_transport.h"
#include "net/heartbeat_director.h"

namespace engine_state_test {

using namespace engine_fakes;

// A default Harness passes no options, so this pins what construction alone leaves behind. The box
// is read inside the withState callback, which is how these tests reach the engine's state record.
TEST(EngineState, AFreshEngineIsIdleWithEmptyRecordAndStoredSwitches) {
  Harness h;
  EXPECT_EQ(h.engine->state(), EngineState::idle);
  EXPECT_EQ(h.engine->stats(), ConnectorStats{});
  EXPECT_FALSE(h.engine->isStarted());
  h.core().withState([&](EngineBox& box) {
    EXPECT_TRUE(box.sessions.empty());
    EXPECT_FALSE(h.core().push().store());
    EXPECT_FALSE(h.core().push().dispatching());
    EXPECT_FALSE(h.core().setters().orgStateStore());
    EXPECT_FALSE(h.core().setters().herdrPaneServer());
    EXPECT_TRUE(box.userEnabled.empty());
  });
  // The debouncer is empty: nothing is declared yet.
  for (const auto& [eco, declared] : h.engine->currentCaps()) EXPECT_FALSE(declared) << support::rawValue(eco);
}

TEST(EngineState, TheGitWatchSinkIsInstalledInTheCache) {
  Harness h;
  EXPECT_FALSE(h.cache->config.watch);  // the engine builds the cache without one
  std::vector<std::set<std::string>> watched;
  h.engine->setHostGitWatch([&](std::set<std::string> paths) { watched.push_back(std::move(paths)); });
  // The next step calls the sink, so the test must stop here if setHostGitWatch left it empty.
  ASSERT_TRUE(h.cache->config.watch);
  h.cache->config.watch({"/p/a"});
  // Comparing the whole vector checks the number of calls as well as the content: one call with
  // one path gives exactly one set holding "/p/a".
  EXPECT_EQ(watched, (std::vector<std::set<std::string>>{{"/p/a"}}));
}

// The map must equal the stored switches exactly, so an ecosystem without a stored switch has no
// entry rather than a default one.
TEST(EngineState, UserSwitchesAreReadOnceAtConstruction) {
  Harness::Options options;
  options.switches = {{Ecosystem::paseo, false}, {Ecosystem::herdr, true}};
  Harness h(std::move(options));
  h.core().withState([&](EngineBox& box) {
    EXPECT_EQ(box.userEnabled, (std::map<Ecosystem, bool>{{Ecosystem::paseo, false}, {Ecosystem::herdr, true}}));
  });
  // A later change of the store is not read again.
  h.bridging->switches[Ecosystem::paseo] = true;
  // The store now says true for paseo while the box still holds the false copied at construction.
  h.core().withState([&](EngineBox& box) { EXPECT_FALSE(box.userEnabled.at(Ecosystem::paseo)); });
}

TEST(EngineState, ConstructionDefaults) {
  struct Case {
    const char* name;
    EngineConfig config;
    bool routeEnabled;
    // Empty means the cache probes get no model refresh limit at all, which differs from a limit
    // of zero.
    std::optional<support::Duration> modelRefreshLimit;
  };
  // A zero provider limit acts as "off": the route is disabled and the model limit does not
  // inherit the zero but stays empty.
  EngineConfig zeroLimit;
  zeroLimit.providerStatusAttemptLimit = support::Duration::zero();
  EngineConfig withLimit;
  withLimit.providerStatusAttemptLimit = std::chrono::seconds(30);
  // Copies the 30 s provider limit and adds a model limit of 7 s. The expected 7 s shows that an
  // explicit model limit wins over the fallback to the provider limit.
  EngineConfig bothLimits = withLimit;
  bothLimits.modelRefreshAttemptLimit = std::chrono::seconds(7);
  const Case cases[] = {
      {"zero limit: route off, no model limit", zeroLimit, false, std::nullopt},
      {"limit: route on, model limit follows it", withLimit, true, std::chrono::seconds(30)},
      {"both limits", bothLimits, true, std::chrono::seconds(7)},
  };
  for (const Case& c : cases) {
    Harness::Options options;
    options.config = c.config;
    Harness h(std::move(options));
    EXPECT_EQ(h.core().providerStatusRouteEnabled(), c.routeEnabled) << c.name;
    // The probe is a callable that is only set when the route is on, so the core's flag and the
    // cache's wiring have to agree in every case.
    EXPECT_EQ(static_cast<bool>(h.cache->probes.fetchProviderStatus), c.routeEnabled) << c.name;
    EXPECT_EQ(h.cache->probes.modelRefreshAttemptLimit, c.modelRefreshLimit) << c.name;
    // Only the length is checked, because the text differs from engine to engine.
    EXPECT_EQ(h.cache->probes.processInstance.size(), 36u) << c.name;
  }
}

// The capacities do not share one rule for negative input. With -3 given to both, the git queue is
// raised to 0 while the model prefetch value arrives unchanged as -3. A capacity that is not set
// stays empty, and 9 passes through as it is.
TEST(EngineState, TrialCapacitiesReachTheCache) {
  Harness::Options options;
  options.config.gitQueueTrialCapacity = -3;
  options.config.modelPrefetchTrialCapacity = -3;
  options.config.modelQueryTotalTrialCapacity = 9;
  Harness h(std::move(options));
  EXPECT_EQ(h.cache->config.gitQueueTrialCapacity, 0);
  EXPECT_EQ(h.cache->config.modelPrefetchCapacity, -3);
  EXPECT_EQ(h.cache->config.gitQueryIdleTrialCapacity, std::nullopt);
  EXPECT_EQ(h.cache->config.modelQueryTotalTrialCapacity, 9);
  // No option here touches freshness, so 30 s is the value the engine supplies itself.
  EXPECT_EQ(h.cache->config.gitFreshness, std::chrono::seconds(30));
}

TEST(EngineState, HeartbeatDefaultsWithoutAnInterval) {
  Harness h;
  EXPECT_EQ(h.core().heartbeatDirector()->beatInterval(), 30.0);
  EXPECT_EQ(h.core().heartbeatDirector()->maxMisses(), 3);
  EXPECT_EQ(h.core().heartbeatDirector()->role(), net::HeartbeatRole::initiator);
}

// The answer depends on the kind of transport: none at all and a plain one both give false, and
// only the two refreshable kinds give true.
TEST(EngineState, CloudRelayOnlyWithTheRefreshableTransport) {
  Harness none;
  EXPECT_FALSE(none.engine->usesCloudRelay());
  Harness::Options plain;
  plain.transport = std::make_shared<FakeTransport>();
  Harness other(std::move(plain));
  EXPECT_FALSE(other.engine->usesCloudRelay());
  Harness::Options cloud;
  cloud.transport = std::make_shared<FakeCloudTransport>();
  Harness refreshable(std::move(cloud));
  EXPECT_TRUE(refreshable.engine->usesCloudRelay());
  // The transports' own refreshable transport is the one the cloud loops read
  // their origin, connector id and tokens from.
  Harness::Options product;
  // The token callback returns a fixed text, so reading "signed" back through the engine's cloud
  // transport shows that this very callback is reached.
  product.transport = std::make_shared<RefreshableRelayTransport>(
      "https://relay.example", "cdc-7", [] { return std::string("signed"); }, net::LegProbeMode::legacy,
      /*readRelayV2=*/false);
  Harness wired(std::move(product));
  EXPECT_TRUE(wired.engine->usesCloudRelay());
  const auto seen = wired.core().cloudTransport();
  // A null pointer must end the test here, since the following checks dereference it.
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->baseURL(), "https://relay.example");
  EXPECT_EQ(seen->connectorID(), "cdc-7");
  EXPECT_EQ(seen->signToken(), "signed");
}

// Both engines live at the same time in one process, so their identities, processInstance
// included, must be made per engine and not per process.
TEST(EngineState, TwoEnginesHaveTheirOwnIdentities) {
  Harness a;
  Harness b;
  EXPECT_NE(a.core().httpConsumer(), b.core().httpConsumer());
  EXPECT_NE(a.core().bridges().directoryEpoch(), b.core().bridges().directoryEpoch());
  EXPECT_NE(a.cache->probes.processInstance, b.cache->probes.processInstance);
  EXPECT_EQ(a.cache->probes.processInstance.size(), 36u);
  // The entries are indexed below, so the size has to hold first. Position matters: the first
  // entry has capacity 4 and the second 2.
  ASSERT_EQ(a.actionTasks.size(), 2u);
  EXPECT_EQ(a.actionTasks[0] != nullptr, true);
  EXPECT_EQ(a.actionTasks[0]->capacity, 4);
  EXPECT_EQ(a.actionTasks[1]->capacity, 2);
}

// Without the two directories the engine has neither fence nor journal, so callers must expect
// both to be null under a default config.
TEST(EngineState, WriteDirectoriesMakeTheFenceAndJournal) {
  Harness plain;
  EXPECT_FALSE(plain.core().creationExecutionFence());
  EXPECT_FALSE(plain.core().messageDeliveryJournal());
  // The random part keeps runs that share the temp directory from meeting each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("engine-state-" + support::Uuid::random().text());
  Harness::Options options;
  options.config.creationWriteDirectory = dir / "CreationOperations";
  options.config.messageWriteDirectory = dir / "MessageOperations";
  {
    // The inner scope destroys the engine before remove_all deletes the directories it was given.
    Harness h(std::move(options));
    EXPECT_TRUE(h.core().creationExecutionFence());
    ASSERT_TRUE(h.core().messageDeliveryJournal());
    EXPECT_EQ(h.core().messageDeliveryJournal()->directory(), dir / "MessageOperations");
  }
  std::filesystem::remove_all(dir);
}

// Pins the exact text of the line: field keys are in alphabetical order, counts are written as
// strings, and durationMs is a number outside "fields".
TEST(EngineState, HostCacheLinesInGoldenBytes) {
  HostCacheLog refresh;
  refresh.phase = "refresh";
  refresh.kind = "providers";
  refresh.eco = "paseo";
  refresh.outcome = "ok";
  refresh.reason = "revalidate";
  refresh.key = "a1b2c3d4";
  refresh.level = "info";
  refresh.durationMs = 12;
  refresh.state = "ready";
  refresh.entryCount = 2;
  // Zero is a real value, not an unset one, so the line must contain "ageMs":"0".
  refresh.ageMs = 0;
  refresh.generation = 3;
  refresh.resolverEpoch = 2;
  // Everything not set here must be missing from the line, durationMs included, instead of
  // appearing as null or empty text.
  HostCacheLog wait;
  wait.phase = "wait";
  wait.kind = "options";
  wait.reason = "permit";
  wait.level = "warning";
  const std::vector<std::pair<HostCacheLog, std::string>> cases = {
      {refresh,
       R"({"ts":"1970-01-01T00:00:05.000Z","level":"info","category":"relay.data","message":"host cache",)"
       R"("event":"hostCache","durationMs":12,"fields":{"ageMs":"0","eco":"paseo","entryCount":"2",)"
       R"("generation":"3","key":"a1b2c3d4","kind":"providers","outcome":"ok","phase":"refresh",)"
       R"("reason":"revalidate","resolverEpoch":"2","state":"ready"}})"},
      {wait,
       R"({"ts":"1970-01-01T00:00:05.000Z","level":"warning","category":"relay.data","message":"host cache",)"
       R"("event":"hostCache","fields":{"kind":"options","phase":"wait","reason":"permit"}})"},
  };
  for (const auto& [entry, golden] : cases) {
    RecordingLogSink sink;
    // Five seconds after the Unix epoch gives the "1970-01-01T00:00:05.000Z" in both expected
    // lines, so no clock is involved.
    EngineQueries::writeHostCache(sink, support::Date::fromUnixSeconds(5), entry);
    ASSERT_EQ(sink.records().size(), 1u);
    EXPECT_EQ(sink.records()[0].jsonLine(""), golden);
  }
}

}  // namespace engine_state_test

namespace engine_state_test {

TEST(EngineState, StreamsNobodyReadsKeepEveryValueAndWarnOnceEach) {
  Harness h;
  // Both streams are taken before anything is published and are read only after the last publish,
  // so all values have to wait in them.
  auto events = h.engine->events();
  auto signals = h.engine->resyncSignals();
  // Going 50 past the mark shows two things: values beyond it are still kept, and the later ones
  // cause no further warnings.
  const std::size_t count = EngineCore::streamHighWater + 50;
  std::vector<support::Uuid> ids;
  for (std::size_t i = 0; i < count; ++i) {
    // The same id goes into both streams, so the reading loop can check each pair against one
    // list.
    ids.push_back(support::Uuid::random());
    h.core().publish(engine_event::DeviceRevoked{ids.back().text()});
    h.core().publishResync(ResyncSignal{ids.back(), resync_trigger::ResyncRequest{}});
  }
  const auto warnings = h.log->withEvent("engineStreamHighWater");
  // One warning per stream, not one per value. The events stream comes first because each turn
  // publishes the event before the signal.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].fields.at("stream"), observability::public_("events"));
  EXPECT_EQ(warnings[1].fields.at("stream"), observability::public_("resyncSignals"));
  // The check returns a bool because gtest's ASSERT macros use a plain return, which a coroutine
  // does not allow. The lambda holds its captures by reference and lives until the end of this
  // statement, so run must finish the task before it returns.
  const bool inOrder = h.run([&]() -> support::Task<bool> {
    for (std::size_t i = 0; i < count; ++i) {
      const std::optional<EngineEvent> event = co_await events.next();
      const std::optional<ResyncSignal> signal = co_await signals.next();
      // The two empty checks come first, so the signal is only dereferenced when it exists.
      // Comparing with ids[i] catches lost, repeated and reordered values alike.
      if (!event || !signal || signal->connID != ids[i]) co_return false;
      if (*event != EngineEvent{engine_event::DeviceRevoked{ids[i].text()}}) co_return false;
    }
    co_return true;
  }());
  EXPECT_TRUE(inOrder);
}

}  // namespace engine_state_test

namespace engine_state_test {

TEST(EngineState, SessionSummariesComeInTheOrderOfTheIdsText) {
  Harness h;
  for (int i = 0; i < 40; ++i) addSession(h.core());
  std::vector<std::string> texts;
  for (const auto& summary : h.core().queries().sessionSummaries()) texts.push_back(summary.connID.text());
  // Needed before the order check, because an empty list also counts as sorted.
  ASSERT_EQ(texts.size(), 40u);
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
}

}  // namespace engine_state_test

namespace engine_state_test {

// Leaves every other field at its default, so a case shows only what it sets on top.
HostCacheLog cacheLog(std::string phase, std::string kind) {
  HostCacheLog entry;
  entry.phase = std::move(phase);
  entry.kind = std::move(kind);
  return entry;
}

// Checks the record before it becomes text, including how the level text is mapped: "warning" is
// kept, while "error" ends up as info.
TEST(EngineState, HostCacheReportsBecomeOneRecordEach) {
  struct Case {
    const char* name;
    HostCacheLog entry;
    observability::LogLevel level;
    std::map<std::string, std::string> fields;
    std::optional<std::int64_t> durationMs;
  };
  HostCacheLog full = cacheLog("serve", "git");
  full.eco = "paseo";
  full.key = "/home/x/repo";
  full.pathCount = 3;
  full.level = "warning";
  full.durationMs = 12;
  // The largest unsigned 64-bit value must come out as 18446744073709551615. A detour through a
  // signed type would print -1.
  full.resolverEpoch = UINT64_MAX;
  HostCacheLog error = cacheLog("evict", "page");
  error.level = "error";
  const std::vector<Case> cases = {
      {"only phase and kind", cacheLog("serve", "directory"), observability::LogLevel::info,
       {{"phase", "serve"}, {"kind", "directory"}}, std::nullopt},
      {"warning, counts and the largest epoch", full, observability::LogLevel::warning,
       {{"phase", "serve"}, {"kind", "git"}, {"eco", "paseo"}, {"key", "/home/x/repo"}, {"pathCount", "3"},
        {"resolverEpoch", "18446744073709551615"}},
       12},
      {"another level text is info", error, observability::LogLevel::info, {{"phase", "evict"}, {"kind", "page"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLogSink sink;
    EngineQueries::writeHostCache(sink, support::Date::fromUnixSeconds(5), c.entry);
    // The copy keeps the records alive for the reference taken from them below.
    const auto records = sink.records();
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records[0];
    EXPECT_EQ(record.level, c.level);
    EXPECT_EQ(record.category, "relay.data");
    EXPECT_EQ(record.message, "host cache");
    EXPECT_EQ(record.event, "hostCache");
    EXPECT_EQ(record.durationMs, c.durationMs);
    EXPECT_EQ(record.ts, support::Date::fromUnixSeconds(5));
    observability::LogFields expected;
    for (const auto& [key, value] : c.fields) expected.emplace(key, observability::public_(value));
    // The whole map is compared, so an extra field fails just like a missing one. This also shows
    // that level and durationMs are not repeated among the fields.
    EXPECT_EQ(record.fields, expected);
  }
}

}  // namespace engine_state_test
