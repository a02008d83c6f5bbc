// The device-state actors on a hand-driven io_context and the manual clock:
// home-watch starts (one run per device and operation for 90 s, the bound of
// 256, a failed run forgotten) and the host-setup state (documents,
// invalidations, requests and their cancellations, reservations, watches,
// revocation and the snapshot size guard) and the host transcript feed over
// real conversation stores.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <string>
#include <vector>

#include "connector/streams/home_watch_starts.h"
#include "connector/streams/host_setup_state.h"
#include "connector/streams/host_transcript.h"
#include "domain/sync_event.h"
#include "domain/tests/transcript_builders.h"
#include "store/tolm_store.h"
#include "support/json_codec.h"
#include "support/task_handle.h"

namespace device_state_test {

using namespace varn;
using namespace varn::connector;
using Invalidation = pairing::HostSetupWire::Invalidation;
using Snapshot = pairing::HostSetupWire::Snapshot;
using std::chrono::seconds;

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }
std::string text(const support::Bytes& b) { return std::string(b.begin(), b.end()); }

struct Loop {
  void poll() {
    for (int i = 0; i < 200; ++i) {
      ioc.restart();
      if (ioc.poll() == 0) return;
    }
  }
  template <class T>
  T run(support::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    support::spawn(ioc.get_executor(), [&, t = std::move(task)]() mutable -> support::Task<void> {
      try {
        result.emplace(co_await std::move(t));
      } catch (...) {
        error = std::current_exception();
      }
    });
    poll();
    if (error) std::rethrow_exception(error);
    if (!result) throw std::runtime_error("the task did not finish");
    return std::move(*result);
  }
  void run(support::Task<void> task) {
    run([](support::Task<void> t) -> support::Task<bool> {
      co_await std::move(t);
      co_return true;
    }(std::move(task)));
  }
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
};

struct Starts : Loop {
  // Every run still sleeping ends before the loop goes.
  ~Starts() {
    clock->advance(seconds(10));
    poll();
  }
  // A start whose run waits until the test releases it.
  support::TaskHandle<support::Bytes> request(std::string device, support::Uuid operation, std::string answer,
                                              bool fail = false) {
    return support::spawn(ioc.get_executor(), [=, this]() -> support::Task<support::Bytes> {
      return starts->reply(device, operation, [=, this]() -> support::Task<support::Bytes> {
        ++runs;
        co_await clock->sleep(seconds(1));
        if (fail) throw std::runtime_error("opening failed");
        co_return bytes(answer);
      });
    });
  }
  std::string value(const support::TaskHandle<support::Bytes>& handle) {
    return text(run(handle.value()));
  }
  std::shared_ptr<HomeWatchStarts> starts = std::make_shared<HomeWatchStarts>(ioc.get_executor(), clock);
  int runs = 0;
};

TEST(HomeWatchStarts, OneRunPerDeviceAndOperationForNinetySeconds) {
  Starts s;
  const support::Uuid operation = support::Uuid::random();
  auto first = s.request("device-a", operation, "ready-1");
  auto second = s.request("device-a", operation, "ready-2");  // while the first runs
  auto otherDevice = s.request("device-b", operation, "ready-b");
  s.poll();
  s.clock->advance(seconds(1));
  s.poll();
  EXPECT_EQ(s.value(first), "ready-1");
  EXPECT_EQ(s.value(second), "ready-1");
  EXPECT_EQ(s.value(otherDevice), "ready-b");
  EXPECT_EQ(s.runs, 2);
  s.clock->advance(seconds(88));  // 89 s after the first request
  auto repeat = s.request("device-a", operation, "ready-3");
  s.poll();
  EXPECT_EQ(s.value(repeat), "ready-1");
  s.clock->advance(seconds(1));  // 90 s: expired
  auto fresh = s.request("device-a", operation, "ready-4");
  s.poll();
  s.clock->advance(seconds(1));
  s.poll();
  EXPECT_EQ(s.value(fresh), "ready-4");
  EXPECT_EQ(s.runs, 3);
}

TEST(HomeWatchStarts, AFailedRunIsForgottenAndAFullTableRefusesNewPairs) {
  Starts s;
  const support::Uuid operation = support::Uuid::random();
  auto failing = s.request("device-a", operation, "", /*fail=*/true);
  s.poll();
  s.clock->advance(seconds(1));
  s.poll();
  EXPECT_THROW(s.run(failing.value()), std::runtime_error);
  auto again = s.request("device-a", operation, "ready");
  s.poll();
  s.clock->advance(seconds(1));
  s.poll();
  EXPECT_EQ(s.value(again), "ready");

  std::vector<support::TaskHandle<support::Bytes>> held;
  for (int i = 0; i < 255; ++i) held.push_back(s.request("d" + std::to_string(i), support::Uuid::random(), "x"));
  s.poll();
  EXPECT_EQ(s.run(s.starts->count()), 256u);
  const int runs = s.runs;
  auto refused = s.request("device-new", support::Uuid::random(), "never");
  s.poll();
  const std::string body = s.value(refused);
  EXPECT_EQ(support::decodeJsonText<support::Json>(body)["readFailure"], "capacityExceeded");
  EXPECT_EQ(s.runs, runs);
  auto known = s.request("device-a", operation, "other");  // an existing pair still gets its result
  s.poll();
  EXPECT_EQ(s.value(known), "ready");
}

struct SetupState : Loop {
  std::shared_ptr<HostSetupState> state = std::make_shared<HostSetupState>(ioc.get_executor());
  Snapshot snapshot(std::string device) { return run(state->snapshot(std::move(device))); }
};

Invalidation notice(Invalidation::Kind kind, std::string eco, std::uint64_t revision, std::optional<bool> online) {
  Invalidation n;
  n.kind = kind;
  n.ecosystem = std::move(eco);
  n.revision = revision;
  n.online = online;
  return n;
}

TEST(HostSetupState, DocumentsAndInvalidationsPublishOnlyWhatChanges) {
  SetupState s;
  HostSetupState::Watch watch = s.run(s.state->open("device-a"));
  int published = 0;
  support::spawn(s.ioc.get_executor(), [&]() -> support::Task<void> {
    while (co_await watch.changes.next()) ++published;
  });
  s.run(s.state->updateNeeds(bytes("needs")));
  s.run(s.state->updateNeeds(bytes("needs")));
  s.poll();
  EXPECT_EQ(published, 1);
  EXPECT_TRUE(s.run(s.state->updateConfigs({bytes("c1")})));
  EXPECT_FALSE(s.run(s.state->updateConfigs({bytes("c1")})));
  s.poll();
  EXPECT_EQ(published, 2);
  // Invalid and stale notices change nothing; a newer revision replaces.
  s.run(s.state->invalidate(notice(Invalidation::Kind::projects, "paseo", 0, true)));
  s.run(s.state->invalidate(notice(Invalidation::Kind::providers, "happy", 3, std::nullopt)));
  s.run(s.state->invalidate(notice(Invalidation::Kind::git, "paseo", 5, std::nullopt)));
  s.run(s.state->invalidate(notice(Invalidation::Kind::git, "paseo", 5, std::nullopt)));
  s.run(s.state->invalidate(notice(Invalidation::Kind::git, "paseo", 4, std::nullopt)));
  s.poll();
  EXPECT_EQ(published, 3);
  s.run(s.state->invalidate(notice(Invalidation::Kind::git, "paseo", 6, std::nullopt)));
  s.run(s.state->invalidate(notice(Invalidation::Kind::projects, "happy", 1, false)));
  const Snapshot now = s.snapshot("device-a");
  ASSERT_EQ(now.invalidations.size(), 2u);
  EXPECT_EQ(now.invalidations[0].key(), "git:paseo");  // ascending key
  EXPECT_EQ(now.invalidations[0].revision, 6u);
  EXPECT_EQ(now.instance, watch.head.instance);
}

TEST(HostSetupState, RequestsAreSeenByTheirDeviceAndCancellationsKeepTheNewest64) {
  SetupState s;
  s.run(s.state->request("r-b", bytes("for-a"), "device-a"));
  s.run(s.state->requestForAll("r-a", bytes("for-all")));
  EXPECT_EQ(s.snapshot("device-a").pending, (std::vector<support::Bytes>{bytes("for-all"), bytes("for-a")}));
  EXPECT_EQ(s.snapshot("device-b").pending, std::vector<support::Bytes>{bytes("for-all")});
  // Reservations: one ticket at a time, only for a device that may see it.
  const support::Uuid first = support::Uuid::random();
  const support::Uuid second = support::Uuid::random();
  EXPECT_FALSE(s.run(s.state->reserve("r-b", "device-b", first)));
  EXPECT_FALSE(s.run(s.state->reserve("missing", "device-a", first)));
  EXPECT_TRUE(s.run(s.state->reserve("r-b", "device-a", first)));
  EXPECT_FALSE(s.run(s.state->reserve("r-b", "device-a", first)));
  s.run(s.state->release("r-b", second));
  EXPECT_FALSE(s.run(s.state->reserve("r-b", "device-a", second)));
  s.run(s.state->release("r-b", first));
  EXPECT_TRUE(s.run(s.state->reserve("r-b", "device-a", second)));
  // A retirement of an id that is not pending changes nothing.
  s.run(s.state->retire("missing", bytes("cancel")));
  EXPECT_TRUE(s.snapshot("device-a").cancellations.empty());
  s.run(s.state->retire("r-b", bytes("cancel-b")));
  EXPECT_EQ(s.snapshot("device-a").cancellations, std::vector<support::Bytes>{bytes("cancel-b")});
  EXPECT_TRUE(s.snapshot("device-b").cancellations.empty());
  for (int i = 0; i < 64; ++i) {
    const std::string id = "q" + std::to_string(100 + i);
    s.run(s.state->requestForAll(id, bytes(id)));
    s.run(s.state->retire(id, bytes("cancel-" + id)));
  }
  const Snapshot after = s.snapshot("device-a");
  ASSERT_EQ(after.cancellations.size(), 64u);
  EXPECT_EQ(after.cancellations.front(), bytes("cancel-q100"));  // "cancel-b", the oldest, went first
  // A request that comes back un-cancels its id.
  s.run(s.state->requestForAll("q100", bytes("again")));
  EXPECT_EQ(s.snapshot("device-a").cancellations.size(), 63u);
}

TEST(HostSetupState, WatchesKeepTheNewestSnapshotAndRevocationEndsTheDevicesWatches) {
  SetupState s;
  HostSetupState::Watch a = s.run(s.state->open("device-a"));
  HostSetupState::Watch b = s.run(s.state->open("device-b"));
  s.run(s.state->markReady(a.id));
  s.run(s.state->markReady(b.id));
  s.run(s.state->markReady(b.id));  // a second time adds nothing
  EXPECT_EQ(s.run(s.state->latestReadyDevice()), "device-b");
  s.run(s.state->request("r1", bytes("for-b"), "device-b"));
  s.run(s.state->requestForAll("r2", bytes("for-all")));
  s.run(s.state->updateDirectory(bytes("dir")));
  // Three publications, one snapshot waiting: the newest.
  std::optional<Snapshot> got = s.run(b.changes.next());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->directory, bytes("dir"));
  s.run(s.state->revoke("device-b"));
  EXPECT_EQ(s.run(s.state->latestReadyDevice()), "device-a");
  EXPECT_EQ(s.snapshot("device-a").pending, std::vector<support::Bytes>{bytes("for-all")});
  EXPECT_FALSE(s.run(b.changes.next()));  // its stream finished
  // A reader that goes away ends its watch.
  { auto gone = std::move(a.changes); }
  s.poll();
  EXPECT_EQ(s.run(s.state->latestReadyDevice()), std::nullopt);
}

TEST(HostSetupState, ASnapshotTooLargeWithProjectCatalogsLosesThem) {
  for (const std::size_t catalog : {std::size_t{1000}, std::size_t{900'000}}) {
    SetupState s;
    s.run(s.state->updateDirectory(support::Bytes(catalog == 1000 ? 10 : 300'000, 'd')));
    Invalidation projects = notice(Invalidation::Kind::projects, "paseo", 1, true);
    projects.projectCatalog = support::Bytes(catalog, 'c');
    s.run(s.state->invalidate(projects));
    const Snapshot snapshot = s.snapshot("device-a");
    ASSERT_EQ(snapshot.invalidations.size(), 1u);
    EXPECT_EQ(snapshot.invalidations[0].projectCatalog.has_value(), catalog == 1000);
  }
}

TEST(HostTranscriptFeed, EveryStoreHasItsHeadAndAReaderThatFallsBehindLosesTheFeedAfter128Events) {
  Loop l;
  auto paseo = store::TolmStore::make(l.ioc.get_executor(), l.clock, seconds(600));
  auto happy = store::TolmStore::make(l.ioc.get_executor(), l.clock, seconds(600));
  domain::AgentSummary agent;
  agent.id = "agent-1";
  agent.hostID = "host-1";
  l.run(paseo->apply(domain::sync_event::AgentChanged{agent}, nullptr));
  {
    HostTranscriptFeed feed = l.run(HostTranscriptFeed::open({{Ecosystem::paseo, paseo}, {Ecosystem::happy, happy}}));
    // One entry per store, the empty one included.
    EXPECT_EQ(feed.head.revisions.size(), 2u);
    EXPECT_TRUE(feed.head.revisions.contains("happy"));
    EXPECT_TRUE(feed.head.revisions.contains("paseo"));
    for (int i = 0; i < 140; ++i) {
      domain::ChatMessage message = domain::testing::message("m" + std::to_string(i), "agent-1");
      message.position = domain::testing::at("s", i);
      message.parts = {domain::MessagePart::text("hi")};
      l.run(paseo->apply(domain::sync_event::MessageAppended{message}, nullptr));
    }
    // Nothing was read meanwhile: the 128 buffered events, then the end.
    std::size_t received = 0;
    while (std::optional<domain::HostTranscriptEvent> event = l.run(feed.events.next())) {
      EXPECT_EQ(event->ecosystem, "paseo");
      ++received;
    }
    EXPECT_EQ(received, HostTranscriptFeed::buffer);
  }
  l.poll();
}

}  // namespace device_state_test
