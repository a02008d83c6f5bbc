#include <gtest/gtest.h>

#include "bridges/happy/agent-socket/tests/agent_socket_test_support.h"
#include "support/task_handle.h"
#include "support/visit.h"

namespace varn::happy {
namespace agent_socket_events_test {

using namespace agent_socket_test_support;
using namespace std::chrono_literals;
using support::Task;

std::string describe(const AgentEvent& event) {
  return std::visit(support::Overloaded{
                        [](const agent_event::Connection& c) { return std::string(support::rawValue(c.state)); },
                        [](const agent_event::Snapshot& s) { return "snapshot " + s.snapshot.cursor; },
                        [](const agent_event::Journal& j) { return j.envelope.type + " " + j.envelope.cursor; }},
                    event);
}

// Reads a bridge's event stream into a list; dropping it drops the stream.
struct Collector {
  Collector(DaemonFixture& f, const std::shared_ptr<AgentSocketBridge>& bridge, std::optional<std::string> after)
      : state(std::make_shared<State>()) {
    auto stream = std::make_shared<support::AsyncStream<AgentEvent>>(bridge->events(std::move(after)));
    task = support::ScopedTask<void>(support::spawn(f.ioc.get_executor(), [state = state, stream]() -> Task<void> {
      while (auto event = co_await stream->next()) state->events.push_back(describe(*event));
      state->ended = true;
    }));
  }
  struct State {
    std::vector<std::string> events;
    bool ended = false;
  };
  std::shared_ptr<State> state;
  support::ScopedTask<void> task;

  const std::vector<std::string>& events() const { return state->events; }
  std::size_t count(std::string_view prefix) const {
    return std::count_if(state->events.begin(), state->events.end(),
                         [&](const std::string& e) { return e.starts_with(prefix); });
  }
  std::vector<std::string> journal() const {
    std::vector<std::string> out;
    for (const std::string& e : state->events) {
      if (e.find(' ') != std::string::npos && !e.starts_with("snapshot")) out.push_back(e);
    }
    return out;
  }
};

TEST(AgentSocketEvents, ReplaysTheJournalThenDeliversLiveEventsOnce) {
  DaemonFixture f;
  f.startDaemon(3, 1);
  auto bridge = f.bridge();
  Collector all(f, bridge, std::nullopt);
  f.until([&] { return all.journal().size() == 16; });  // the seed marker and 15 seeded events
  EXPECT_EQ(all.events()[0], "connecting");
  EXPECT_EQ(all.events()[1], "online");
  EXPECT_TRUE(all.journal().front().starts_with("daemon.seeded "));
  f.run(f.daemon->emitTestEvent("custom.event", R"({"x":1})"));
  f.until([&] { return all.journal().size() == 17; });
  EXPECT_TRUE(all.journal().back().starts_with("custom.event "));

  // Resuming from the bootstrap cursor: the daemon confirms the resume, no snapshot.
  const AgentSnapshot snapshot = f.run(bridge->bootstrap());
  Collector resumed(f, bridge, snapshot.cursor);
  f.until([&] { return resumed.journal().size() == 16; });
  EXPECT_EQ(resumed.count("snapshot"), 0u);
  EXPECT_EQ(resumed.events()[1], "online");

  // Heartbeats keep the connection alive past the silence limit.
  f.advance(90s, 5s);
  EXPECT_EQ(all.count("degraded"), 0u);
  EXPECT_EQ(f.run(f.daemon->subscriberCount()), 2u);

  // Dropping a stream closes its connection; the daemon forgets it at its next event.
  all.task.cancel();
  f.settle();
  f.run(f.daemon->emitTestEvent("custom.event", "{}"));
  EXPECT_EQ(f.run(f.daemon->subscriberCount()), 1u);
}

// A dropped socket: degraded, a wait of the base delay, then a resume from the
// last delivered cursor; nothing is lost or delivered twice.
TEST(AgentSocketEvents, ReconnectsAfterADroppedSocketAndResumesFromTheCursor) {
  DaemonFixture f;
  f.startDaemon();
  auto bridge = f.bridge();
  Collector c(f, bridge, std::nullopt);
  f.until([&] { return c.count("online") == 1; });
  f.run(f.daemon->emitTestEvent("e.one", "{}"));
  f.until([&] { return c.journal().size() == 1; });
  f.signal("sock-drop.ok");
  f.until([&] { return c.count("degraded") == 1; });
  f.run(f.daemon->emitTestEvent("e.two", "{}"));  // while no stream is open
  f.advance(200ms, 100ms);
  EXPECT_EQ(c.count("online"), 1u);  // the base delay is 250 ms
  f.advance(50ms, 50ms);
  f.until([&] { return c.journal().size() == 2; });
  EXPECT_EQ(c.count("online"), 2u);
  EXPECT_EQ(c.count("snapshot"), 0u);  // the daemon confirmed the resume
  EXPECT_TRUE(c.journal()[1].starts_with("e.two "));
  // The stream request asked for the events after the first one.
  const std::vector<std::string> heads = f.daemon->heads();
  const std::string cursor = c.journal()[0].substr(c.journal()[0].find(' ') + 1);
  EXPECT_NE(heads.back().find("GET /v0/events/stream?after=" + cursor + " HTTP/1.1"), std::string::npos);
}

// A gap in the daemon's journal: the stream fetches a fresh snapshot before it
// reports itself online, then delivers what follows the snapshot's cursor.
TEST(AgentSocketEvents, ResyncsFromASnapshotAfterAGap) {
  DaemonFixture f;
  f.startDaemon();
  f.run(f.daemon->seedWorkspace("w1", "One"));
  auto bridge = f.bridge();
  Collector c(f, bridge, std::nullopt);
  f.until([&] { return c.count("online") == 1; });
  f.signal("cursor-gap.ok");
  f.signal("sock-drop.ok");
  f.advance(250ms, 50ms);
  f.until([&] { return c.count("online") == 2; });
  const std::vector<std::string>& events = c.events();
  const auto snapshot = std::find_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("snapshot"); });
  ASSERT_NE(snapshot, events.end());
  EXPECT_EQ(*(snapshot + 1), "online");
  f.run(f.daemon->emitTestEvent("after.gap", "{}"));
  f.until([&] { return c.journal().size() == 1; });
}

// Three authorization rejections in a row end the stream: degraded twice,
// offline, one fatal report. A 401 followed by another kind of failure resets
// the count.
TEST(AgentSocketEvents, GivesUpAfterThreeRejectionsInARow) {
  DaemonFixture f;
  f.startDaemon();
  std::vector<AgentBridgeError> fatal;
  auto bridge = AgentSocketBridge::make(
      f.ioc.get_executor(), f.socketPath, [] { return std::string("wrong"); },
      AgentSocketBridge::ReconnectPolicy::standard(), [&](const AgentBridgeError& e) { fatal.push_back(e); }, f.clock);
  Collector c(f, bridge, std::nullopt);
  f.until([&] { return c.count("degraded") == 1; });
  f.advance(250ms, 50ms);
  f.until([&] { return c.count("degraded") == 2; });
  f.advance(500ms, 50ms);
  f.until([&] { return c.state->ended; });
  EXPECT_EQ(c.events(), (std::vector<std::string>{"connecting", "degraded", "degraded", "offline"}));
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal.front(), AgentBridgeError::http(401, R"({"error":"unauthorized"})"));

  // One rejection (the daemon's one-shot marker) is survived.
  auto good = f.bridge();
  Collector recovering(f, good, std::nullopt);
  f.until([&] { return recovering.count("online") == 1; });
  f.signal("auth-401.ok");
  f.signal("sock-drop.ok");
  f.advance(250ms, 50ms);
  f.until([&] { return recovering.count("degraded") == 2; });
  f.advance(500ms, 50ms);
  f.until([&] { return recovering.count("online") == 2; });
  EXPECT_FALSE(recovering.state->ended);
}

// Without a daemon every attempt fails; the waits double from 0.25 s to 8 s.
TEST(AgentSocketEvents, BacksOffExponentiallyUpToTheCap) {
  DaemonFixture f;
  auto bridge = f.bridge();
  Collector c(f, bridge, std::nullopt);
  f.until([&] { return c.count("degraded") == 1; });
  const support::Duration waits[] = {250ms, 500ms, 1s, 2s, 4s, 8s, 8s};
  std::size_t expected = 1;
  for (const support::Duration wait : waits) {
    f.advance(wait - 10ms, wait);
    EXPECT_EQ(c.count("degraded"), expected) << wait.count();
    f.advance(10ms, 10ms);
    f.until([&] { return c.count("degraded") == expected + 1; });
    ++expected;
  }
}

// A stream that goes silent after its hello is closed by the watchdog at its
// first tick past 60 s; without a hello, a stream that ends is a failure.
TEST(AgentSocketEvents, TheWatchdogClosesASilentStream) {
  DaemonFixture f;
  RawUnixServer server(f.ioc, f.socketPath, [](const std::string& request) {
    if (request.starts_with("GET /v0/events/stream")) {
      return RawReply{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                       testing::MockWire::chunk("event: hello\ndata: {\"x\":1}\n\n")},
                      true};
    }
    return RawReply{};
  });
  auto bridge = f.bridge();
  Collector c(f, bridge, std::nullopt);
  f.until([&] { return c.count("online") == 1; });
  f.advance(60s, 15s);  // silent for exactly 60 s: not yet
  EXPECT_EQ(c.count("degraded"), 0u);
  f.advance(15s, 15s);
  f.until([&] { return c.count("degraded") == 1; });
  EXPECT_EQ(server.requests().size(), 1u);
  f.advance(250ms, 250ms);
  f.until([&] { return server.requests().size() == 2; });
}

TEST(AgentSocketEvents, ReadsHellosForSnapshotsAndDrainingAndDropsOldCursors) {
  DaemonFixture f;
  std::string hello;
  std::string events;
  RawUnixServer server(f.ioc, f.socketPath, [&](const std::string& request) {
    if (request.starts_with("GET /v0/bootstrap/desktop")) {
      return RawReply{{"HTTP/1.1 200 OK\r\n\r\n{\"cursor\":\"s5\"}"}};
    }
    std::string body = "event: hello\ndata: " + hello + "\n\n" + events;
    return RawReply{{"HTTP/1.1 200 OK\r\n\r\n" + body}, true};
  });
  auto bridge = f.bridge();
  const struct {
    std::optional<std::string> after;
    std::string hello;
    std::string events;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, R"({"cursor":"a1"})",
       "id: a2\nevent: x\ndata: {}\n\nid: a1\nevent: x\ndata: {}\n\nid: a2\nevent: x\ndata: {}\n\n"
       "id: a3\nevent: x\ndata: {}\n\n: a comment\n\nid: a4\nevent: hello\ndata: {}\n\nid: a5\ndata: not json\n\n",
       {"connecting", "online", "x a2", "x a3", "hello a4"}},
      {std::nullopt, R"({"gap":true,"draining":true})", "", {"connecting", "snapshot s5", "degraded"}},
      {"c1", R"({"resumed":true})", "", {"connecting", "online"}},
      {"c1", R"({"resumed":false})", "id: s4\nevent: x\ndata: {}\n\nid: s6\nevent: x\ndata: {}\n\n",
       {"connecting", "snapshot s5", "online", "x s6"}},
      {"c1", "not json", "", {"connecting", "snapshot s5", "online"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hello);
    hello = c.hello;
    events = c.events;
    Collector collector(f, bridge, c.after);
    f.until([&] { return collector.events().size() >= c.expected.size(); });
    EXPECT_EQ(collector.events(), c.expected);
    server.closeConnections();
    f.settle();
  }
}

// A second attempt whose hello names another daemon fetches a snapshot even
// when the daemon says it resumed; a stream that ends before its hello is a
// failure, retried after the current delay.
TEST(AgentSocketEvents, ADaemonIdChangeCallsForASnapshot) {
  DaemonFixture f;
  int streams = 0;
  RawUnixServer server(f.ioc, f.socketPath, [&](const std::string& request) {
    if (request.starts_with("GET /v0/bootstrap/desktop")) return RawReply{{"HTTP/1.1 200 OK\r\n\r\n{\"cursor\":\"s9\"}"}};
    ++streams;
    if (streams == 2) return RawReply{{"HTTP/1.1 200 OK\r\n\r\n"}};  // ends before its hello
    const std::string daemon = streams == 1 ? "d1" : "d2";
    return RawReply{{"HTTP/1.1 200 OK\r\n\r\nevent: hello\ndata: {\"resumed\":true,\"daemonId\":\"" + daemon +
                     "\",\"cursor\":\"c\"}\n\n"}};
  });
  auto bridge = f.bridge();
  Collector c(f, bridge, std::nullopt);
  f.until([&] { return c.count("degraded") == 1; });  // the first stream ended after its hello
  EXPECT_EQ(c.count("snapshot"), 0u);
  f.advance(250ms, 250ms);
  f.until([&] { return c.count("degraded") == 2; });  // the second ended before its hello
  f.advance(500ms, 250ms);
  f.until([&] { return c.count("snapshot") == 1; });
}

}  // namespace agent_socket_events_test
}  // namespace varn::happy
