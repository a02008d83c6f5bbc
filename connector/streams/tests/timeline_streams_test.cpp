// The device timeline stream table against a test relay of our own on
// loopback: numbering and batches as the device opens them, coalescing of
// projections, home topics and directory pacing on the manual clock, queue
// bounds, supersession and reconciliation with the relay's stream list, and
// the failures that retire a stream.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "connector/streams/tests/io_loop.h"
#include "connector/streams/timeline_streams.h"
#include "relay/relay_sessions.h"
#include "relay/relay_timeline_frames.h"
#include "relay/testing/test_relay.h"
#include "support/task_handle.h"
#include "support/text.h"

namespace timeline_streams_test {

using namespace varn;
using namespace varn::connector;
using relay::RelayHomeTopic;
using relay::testing::TestRelay;
using Kind = TimelineStreamScope::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string connectorID = "connector-1";
const support::Bytes streamKey(32, 7);

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }
std::string text(const support::Bytes& b) { return std::string(b.begin(), b.end()); }
std::string lower(const std::string& s) { return support::toLowercase(s); }

// The device's side of one stream: opens every sealed event the relay holds
// and reassembles the payloads.
std::vector<std::string> deviceReads(const std::vector<support::Bytes>& sealed, const relay::RelayTimelineCipher& cipher) {
  relay::RelayTimelineAssembler assembler;
  std::vector<std::string> payloads;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    const std::uint64_t sequence = i + 1;
    if (auto payload = assembler.append(cipher.open(sealed[i], sequence), sequence)) payloads.push_back(text(*payload));
  }
  return payloads;
}

// The stream id a timeline request names (the path's sixth segment).
std::string streamOf(const TestRelay::Request& r) {
  std::vector<std::string> parts;
  std::size_t from = 1;
  for (;;) {
    const std::size_t slash = r.path.find('/', from);
    parts.push_back(r.path.substr(from, slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return parts.size() > 5 ? parts[5] : std::string();
}

// Starts held at `gate`, answered with the stream itself as what the relay holds
// (and `alsoHeld` beside it).
TestRelay::Script heldStart(std::shared_ptr<TestRelay::Gate> gate, std::string alsoHeld = {}) {
  return [gate, alsoHeld](const TestRelay::Request& r) -> std::optional<TestRelay::ScriptedReply> {
    if (!r.path.ends_with("/start")) return std::nullopt;
    std::string held = streamOf(r);
    if (!alsoHeld.empty()) held += "," + alsoHeld;
    return TestRelay::ScriptedReply{204, {{"X-Varn-Timeline-Streams", held}}, {}, gate};
  };
}

struct Table {
  Table() {
    sessions = std::make_shared<relay::RelaySessions>(
        relay::RelayHTTPEnvironment{ioc.get_executor(), clock, relayService.trust()});
    streams = std::make_shared<DeviceTimelineStreams>(ioc.get_executor(), clock);
  }
  ~Table() {
    streams.reset();
    sessions->cancelAll();
    poll();
  }

  struct Opened {
    support::Uuid id;
    relay::RelayTimelineCipher cipher;
    support::StreamContinuation<std::string> changes;
    support::TaskHandle<void> open;
  };

  // Opens a stream whose changes the test yields (each change one event, or
  // the event split at "|" into several).
  Opened open(std::string device, TimelineStreamScope scope, bool homeJournal = false,
              std::function<std::string()> token = [] { return std::string("token"); }) {
    const support::Uuid id = support::Uuid::random();
    auto channel = std::make_shared<relay::RelayTimelineStream>(sessions, relayService.origin(), connectorID, device,
                                                                id, support::Uuid::random(), homeJournal);
    relay::RelayTimelineCipher cipher(streamKey, connectorID, device, id, homeJournal);
    auto [changes, continuation] = support::makeAsyncStream<std::string>();
    DeviceTimelineStreams::Opening opening{id, channel, cipher, device, scope, false,
                                           [this](std::exception_ptr) { ++publishFailures; }, std::move(token),
                                           [this, device] { return !revoked.count(device); }};
    std::function<std::vector<support::Bytes>(const std::string&)> encode = [](const std::string& change) {
      std::vector<support::Bytes> events;
      std::size_t from = 0;
      for (;;) {
        const std::size_t bar = change.find('|', from);
        events.push_back(bytes(change.substr(from, bar - from)));
        if (bar == std::string::npos) break;
        from = bar + 1;
      }
      return events;
    };
    std::function<RelayHomeTopic(const std::string&)> topic;
    if (scope.kind == Kind::home) {
      topic = [](const std::string& change) {
        return change.starts_with("setup") ? RelayHomeTopic::setup : RelayHomeTopic::directory;
      };
    }
    auto table = streams;
    auto task = support::spawn(ioc.get_executor(), [table, opening, changes = std::move(changes), encode,
                                                    topic]() mutable -> support::Task<void> {
      co_await table->open<std::string>(std::move(opening), std::move(changes), encode, topic);
    });
    return Opened{id, cipher, continuation, task};
  }

  void poll() { io_loop::poll(ioc); }
  void waitFor(const std::function<bool()>& done) { io_loop::waitFor(ioc, done); }
  std::vector<support::Uuid> ids() {
    auto out = std::make_shared<std::optional<std::vector<support::Uuid>>>();
    support::spawn(ioc.get_executor(), [out, table = streams]() -> support::Task<void> {
      *out = co_await table->ids();
    });
    waitFor([&] { return out->has_value(); });
    return out->value_or(std::vector<support::Uuid>{});
  }
  std::vector<std::string> published(const Opened& stream) {
    return deviceReads(relayService.timelineEvents(stream.id), stream.cipher);
  }
  std::size_t deletes(const support::Uuid& id) {
    std::size_t n = 0;
    for (const auto& request : relayService.requests()) {
      if (request.method == "DELETE" && request.path.ends_with(lower(id.text()))) ++n;
    }
    return n;
  }
  // The first sequences of the frame PUTs of one stream, in order.
  std::vector<std::string> batches(const support::Uuid& id) {
    std::vector<std::string> out;
    const std::string marker = lower(id.text()) + "/frames/";
    for (const auto& request : relayService.requests()) {
      if (auto at = request.path.find(marker); at != std::string::npos) out.push_back(request.path.substr(at + marker.size()));
    }
    return out;
  }

  TestRelay relayService;
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::shared_ptr<relay::RelaySessions> sessions;
  std::shared_ptr<DeviceTimelineStreams> streams;
  std::set<std::string> revoked;
  std::atomic<int> publishFailures{0};
};

TEST(TimelineStreams, ConversationEventsReachTheDeviceNumberedFromOneInBatchesOfAtMost32) {
  Table t;
  auto s = t.open("device-a", TimelineStreamScope::conversation(Ecosystem::paseo, "agent-1"));
  t.waitFor([&] { return s.open.isDone(); });
  // 40 small events in one change: two publishes, of 32 and 8 frames.
  std::string change;
  for (int i = 0; i < 40; ++i) change += (i ? "|e" : "e") + std::to_string(i);
  s.changes.yield(change);
  s.changes.yield("after");
  t.waitFor([&] { return t.published(s).size() == 41; });
  EXPECT_EQ(t.published(s).front(), "e0");
  EXPECT_EQ(t.published(s).back(), "after");
  // The eight left of the change and the next one share the second publish.
  EXPECT_EQ(t.batches(s.id), (std::vector<std::string>{"1", "33"}));
  EXPECT_EQ(t.relayService.timelineClass(s.id), "background");
}

TEST(TimelineStreams, AnEventOfSeveralFragmentsIsSealedPerFragmentAndBatchesKeepToTheByteBound) {
  Table t;
  auto s = t.open("device-a", TimelineStreamScope::of(Kind::hostTranscript));
  t.waitFor([&] { return s.open.isDone(); });
  // 1 MiB: 16 fragments of 65,537 bytes, of which 7 fit one 524,288-byte batch.
  const std::string big(1'048'576, 'x');
  s.changes.yield(big);
  t.waitFor([&] { return t.published(s).size() == 1; });
  EXPECT_EQ(t.published(s).front(), big);
  EXPECT_EQ(t.batches(s.id), (std::vector<std::string>{"1", "8", "15"}));
}

TEST(TimelineStreams, ProjectionsRecordedBeforeTheRelayAcceptsLeaveOnlyTheNewest) {
  Table t;
  auto gate = std::make_shared<TestRelay::Gate>();
  t.relayService.script(heldStart(gate));
  auto s = t.open("device-a", TimelineStreamScope::of(Kind::directory));
  s.changes.yield("d1");
  s.changes.yield("d2");
  s.changes.yield("d3");
  t.waitFor([&] { return gate->waiting.load() == 1; });
  t.poll();
  gate->open = true;
  t.waitFor([&] { return t.published(s).size() == 1; });
  EXPECT_EQ(t.published(s), std::vector<std::string>{"d3"});
}

TEST(TimelineStreams, HomeTopicsReplaceTheirOwnQueuedProjectionAndSetupSkipsTheDirectoryPause) {
  Table t;
  auto s = t.open("device-a", TimelineStreamScope::of(Kind::home), /*homeJournal=*/true);
  t.waitFor([&] { return s.open.isDone(); });
  EXPECT_EQ(t.relayService.timelineClass(s.id), "foreground");  // the home journal is a foreground stream
  s.changes.yield("dirA");
  t.waitFor([&] { return t.published(s).size() == 1; });
  // Inside the 2-second pause: the setup projection goes out at once, the new
  // directory projections replace each other and wait.
  s.changes.yield("dirB");
  s.changes.yield("setup1");
  s.changes.yield("dirC");
  t.waitFor([&] { return t.published(s).size() == 2; });
  t.poll();
  EXPECT_EQ(t.published(s), (std::vector<std::string>{"dirA", "setup1"}));
  t.clock->advance(milliseconds(1999));
  t.poll();
  EXPECT_EQ(t.published(s).size(), 2u);
  t.clock->advance(milliseconds(1));
  t.waitFor([&] { return t.published(s).size() == 3; });
  EXPECT_EQ(t.published(s).back(), "dirC");
}

TEST(TimelineStreams, AQueueBeyondItsBoundRetiresTheStreamInsteadOfGrowing) {
  struct Case {
    std::string name;
    std::size_t events;
    std::size_t eventBytes;
    bool retired;
  };
  // Frames are counted with their flag byte: 65,535 payload bytes make 65,536.
  const std::vector<Case> cases = {
      {"256 frames", 256, 1, false},
      {"257 frames", 257, 1, true},
      {"2,097,152 bytes", 32, 65'535, false},
      {"one byte more", 33, 65'535, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    auto gate = std::make_shared<TestRelay::Gate>();
    t.relayService.script(heldStart(gate));
    auto s = t.open("device-a", TimelineStreamScope::of(Kind::hostTranscript));
    t.waitFor([&] { return gate->waiting.load() == 1; });
    std::string change;
    for (std::size_t i = 0; i < c.events; ++i) change += (i ? "|" : "") + std::string(c.eventBytes, 'x');
    s.changes.yield(change);
    t.poll();
    EXPECT_EQ(t.ids().size(), c.retired ? 0u : 1u);
    gate->open = true;
    t.waitFor([&] { return s.open.isDone(); });
    EXPECT_EQ(t.publishFailures.load(), 0);  // an overflow is no publish failure
  }
}

TEST(TimelineStreams, OpeningRetiresWhatTheNewScopeCoversAndEveryStreamNoLongerCurrent) {
  Table t;
  t.relayService.announceOpened(true);  // no stream lists: nothing is reconciled away here
  auto directory = t.open("device-a", TimelineStreamScope::of(Kind::directory));
  auto setup = t.open("device-a", TimelineStreamScope::of(Kind::hostSetup));
  auto otherSetup = t.open("device-b", TimelineStreamScope::of(Kind::hostSetup));
  auto agent = t.open("device-a", TimelineStreamScope::conversation(Ecosystem::paseo, "agent-1"));
  auto sameAgentElsewhere = t.open("device-a", TimelineStreamScope::conversation(Ecosystem::happy, "agent-1"));
  auto revokedDevice = t.open("device-c", TimelineStreamScope::of(Kind::hostTranscript));
  t.waitFor([&] {
    return directory.open.isDone() && setup.open.isDone() && otherSetup.open.isDone() && agent.open.isDone() &&
           revokedDevice.open.isDone() && sameAgentElsewhere.open.isDone();
  });
  t.revoked.insert("device-c");
  auto home = t.open("device-a", TimelineStreamScope::of(Kind::home));
  auto agentAgain = t.open("device-a", TimelineStreamScope::conversation(Ecosystem::paseo, "agent-1"));
  t.waitFor([&] { return home.open.isDone() && agentAgain.open.isDone(); });
  const std::vector<support::Uuid> left = t.ids();
  const std::set<support::Uuid> live(left.begin(), left.end());
  EXPECT_EQ(live, (std::set<support::Uuid>{otherSetup.id, sameAgentElsewhere.id, home.id, agentAgain.id}));
  t.waitFor([&] { return t.deletes(directory.id) == 1 && t.deletes(setup.id) == 1 && t.deletes(agent.id) == 1 &&
                         t.deletes(revokedDevice.id) == 1; });
}

TEST(TimelineStreams, TheRelaysStreamListRetiresReadyBackgroundStreamsItNoLongerHolds) {
  Table t;
  auto kept = t.open("device-b", TimelineStreamScope::of(Kind::hostTranscript));
  auto dropped = t.open("device-c", TimelineStreamScope::of(Kind::hostTranscript));
  auto foreign = t.open("device-d", TimelineStreamScope::conversation(Ecosystem::paseo, "a"));
  t.waitFor([&] { return kept.open.isDone() && dropped.open.isDone() && foreign.open.isDone(); });
  auto open = std::make_shared<TestRelay::Gate>();
  open->open = true;
  t.relayService.script(heldStart(open, lower(kept.id.text())));
  auto opener = t.open("device-a", TimelineStreamScope::of(Kind::directory));
  t.waitFor([&] { return opener.open.isDone(); });
  const std::vector<support::Uuid> left = t.ids();
  // `dropped` is gone; `foreign` is another device's background stream and
  // gone too. A start that announces the stream as opened prunes nothing.
  EXPECT_EQ(std::set<support::Uuid>(left.begin(), left.end()), (std::set<support::Uuid>{kept.id, opener.id}));
  t.relayService.clearScripts();
  t.relayService.announceOpened(true);
  auto second = t.open("device-e", TimelineStreamScope::of(Kind::directory));
  t.waitFor([&] { return second.open.isDone(); });
  EXPECT_EQ(t.ids().size(), 3u);
}

TEST(TimelineStreams, FailuresBeforeAndAfterOpeningRetireTheStream) {
  Table t;
  // A token that fails: no record, and the relay never sees a start.
  auto noToken = t.open("device-a", TimelineStreamScope::of(Kind::directory), false,
                        []() -> std::string { throw std::runtime_error("cannot sign"); });
  t.waitFor([&] { return noToken.open.isDone(); });
  EXPECT_TRUE(t.relayService.requestsTo("/timeline").empty());
  EXPECT_TRUE(t.ids().empty());
  // The relay refusing the registration: the relay's error, no record.
  t.relayService.script([](const TestRelay::Request& r) -> std::optional<TestRelay::ScriptedReply> {
    if (!r.path.ends_with("/start")) return std::nullopt;
    return TestRelay::ScriptedReply{403};
  });
  auto refused = t.open("device-a", TimelineStreamScope::of(Kind::directory));
  t.waitFor([&] { return refused.open.isDone(); });
  EXPECT_TRUE(t.ids().empty());
  // A publish the relay refuses: told once, retired, closed at the relay.
  t.relayService.clearScripts();
  t.relayService.script([](const TestRelay::Request& r) -> std::optional<TestRelay::ScriptedReply> {
    if (r.path.find("/frames/") == std::string::npos) return std::nullopt;
    return TestRelay::ScriptedReply{400};
  });
  auto failing = t.open("device-a", TimelineStreamScope::of(Kind::directory));
  t.waitFor([&] { return failing.open.isDone(); });
  failing.changes.yield("d1");
  t.waitFor([&] { return t.publishFailures.load() == 1 && t.deletes(failing.id) == 1; });
  EXPECT_TRUE(t.ids().empty());
  // Changes that end retire the stream too.
  t.relayService.clearScripts();
  auto ending = t.open("device-a", TimelineStreamScope::of(Kind::directory));
  t.waitFor([&] { return ending.open.isDone(); });
  ending.changes.finish();
  t.waitFor([&] { return t.deletes(ending.id) == 1; });
  EXPECT_EQ(t.publishFailures.load(), 1);
}

TEST(TimelineStreams, AStreamThatStopsBeingCurrentIsRetiredAtItsNextRecordAndOpeningFailsMeanwhile) {
  Table t;
  auto live = t.open("device-a", TimelineStreamScope::of(Kind::hostTranscript));
  t.waitFor([&] { return live.open.isDone(); });
  t.revoked.insert("device-a");
  live.changes.yield("late");
  t.waitFor([&] { return t.deletes(live.id) == 1; });
  EXPECT_TRUE(t.published(live).empty());
  // Revoked while the relay registers it: the opening fails with a cancellation.
  auto gate = std::make_shared<TestRelay::Gate>();
  t.relayService.script(heldStart(gate));
  auto opening = t.open("device-b", TimelineStreamScope::of(Kind::directory));
  t.waitFor([&] { return gate->waiting.load() == 1; });
  t.revoked.insert("device-b");
  gate->open = true;
  t.waitFor([&] { return opening.open.isDone(); });
  bool cancelled = false;
  support::spawn(t.ioc.get_executor(), [&]() -> support::Task<void> {
    try {
      co_await opening.open.value();
    } catch (const std::exception& e) {
      cancelled = support::isCancellation(e);
    }
  });
  t.poll();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(t.ids().empty());
}

TEST(TimelineStreams, ScopesCoverAsTheSupersedeTableSays) {
  const auto scope = [](Kind kind) { return TimelineStreamScope::of(kind); };
  const auto agent = [](Ecosystem eco, std::string id) { return TimelineStreamScope::conversation(eco, id); };
  EXPECT_TRUE(scope(Kind::directory).covers(scope(Kind::home)));
  EXPECT_FALSE(scope(Kind::directory).covers(scope(Kind::hostSetup)));
  EXPECT_TRUE(scope(Kind::hostSetup).covers(scope(Kind::home)));
  EXPECT_TRUE(scope(Kind::home).covers(scope(Kind::directory)));
  EXPECT_TRUE(scope(Kind::home).covers(scope(Kind::hostSetup)));
  EXPECT_FALSE(scope(Kind::home).covers(scope(Kind::hostTranscript)));
  EXPECT_TRUE(scope(Kind::hostTranscript).covers(scope(Kind::hostTranscript)));
  EXPECT_TRUE(agent(Ecosystem::paseo, "a").covers(agent(Ecosystem::paseo, "a")));
  EXPECT_FALSE(agent(Ecosystem::paseo, "a").covers(agent(Ecosystem::happy, "a")));
  EXPECT_FALSE(agent(Ecosystem::paseo, "a").covers(agent(Ecosystem::paseo, "b")));
}

}  // namespace timeline_streams_test
