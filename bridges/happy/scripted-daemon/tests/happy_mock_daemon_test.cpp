/*
 * Tests the scripted daemon from its byte layouts up to a started daemon with a socket path and a
 * control directory. The core and scenario tests drive HappyMockCore directly through CoreFixture,
 * call its routes and then read the journal to see what happened. Time comes from a manual clock,
 * so a turn that waits moves on when the test advances the clock and pumps the loop. Many checks
 * address events by their position in the journal, so an event added earlier in a turn shifts
 * them.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "bridges/happy/agent-socket/agent_json.h"
#include "bridges/happy/scripted-daemon/happy_mock_daemon.h"
#include "bridges/happy/scripted-daemon/happy_mock_seed.h"
#include "support/path.h"
#include "support/tests/async_test_support.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::happy::testing {
namespace happy_mock_daemon_test {

using namespace std::chrono_literals;
using support::Task;

// 2027-01-15T08:00:00Z, before the seeded turns of that day (09:00 on).
const support::Date kNow = support::Date::fromUnixSeconds(1'800'000'000);

// A core with the token "t", an empty journal and a clock standing at kNow. The member order
// matters: the core is made from the loop's executor and the clock, so both are declared before it
// and destroyed after it.
struct CoreFixture {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(kNow, support::Instant{});
  std::shared_ptr<HappyMockCore> core = HappyMockCore::make(ioc.get_executor(), "t", clock);

  template <class T>
  T run(Task<T> task) {
    return support::testing::runToEnd(ioc, std::move(task));
  }
  // Pumps until a round finds nothing to run. Work that waits for the manual clock stays waiting,
  // so a test settles, advances the clock and settles again.
  void settle() {
    while (support::testing::pump(ioc) > 0) {
    }
  }
  // Sends one request, with the right token unless authorised is false. std::get throws if the
  // answer is a stream, so the stream route is tested through core->route instead.
  mock_response::Json route(std::string method, std::string path, std::string body = "", bool authorised = true,
                            std::map<std::string, std::string> query = {}) {
    std::map<std::string, std::string> headers;
    if (authorised) headers["authorization"] = "Bearer t";
    const MockResponse answer = run(core->route(std::move(method), std::move(path), std::move(query), headers, std::move(body)));
    return std::get<mock_response::Json>(answer);
  }
  std::vector<MockJournalEvent> journal() { return run(core->journal()); }
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const MockJournalEvent& event : journal()) out.push_back(event.type);
    return out;
  }
  // Parses the payload at a journal position; at() throws when the journal is shorter. After
  // createAgent, position 0 holds agent.created and a first turn starts at position 1.
  AgentJSON payload(std::size_t index) { return *AgentJSON::parse(journal().at(index).payloadJSON); }
  // Seeds the workspace first, since the request names it, and returns the id that the core chose.
  std::string createAgent() {
    run(core->seedWorkspace("w1", "One"));
    const mock_response::Json created = route("POST", "/v0/agents", R"({"workspaceId":"w1"})");
    return *AgentJSON::parse(created.body)->objectAt("agent")->at("id").stringValue();
  }
};

TEST(MockWire, WritesAnswersFramesAndChunks) {
  EXPECT_EQ(MockWire::httpResponse(404, "application/json", "{}"),
            "HTTP/1.1 404 Error\r\nContent-Type: application/json\r\nContent-Length: 2\r\nCache-Control: no-store\r\n\r\n{}");
  EXPECT_TRUE(MockWire::httpResponse(202, "application/json", "{}").starts_with("HTTP/1.1 202 OK\r\n"));
  EXPECT_TRUE(MockWire::chunk(std::string(26, 'x')).starts_with("1a\r\n"));
  // The comment is 27 bytes with its two line feeds, hence the size 1b.
  EXPECT_EQ(MockWire::heartbeatChunk(), "1b\r\n: heartbeat 1791538667072\n\n\r\n");
  EXPECT_EQ(MockWire::sseFrame(std::nullopt, "hello", "{}"), "event: hello\ndata: {}\n\n");
  EXPECT_EQ(MockWire::eventChunk({"c1", "x.y", 5, "{\"a\":1}"}),
            MockWire::chunk("id: c1\nevent: x.y\ndata: {\"cursor\":\"c1\",\"occurredAt\":5,\"payload\":{\"a\":1},\"type\":\"x.y\"}\n\n"));
  // The counter has a bit above the low 32, which is cut off, leaving 5; the time 0x123 is padded
  // to 13 digits.
  EXPECT_EQ(MockWire::cursor(0x123, 0x1'0000'0005), "000000000012300000005");
}

// The request line and headers are odd on purpose. In the query the later limit wins, an empty
// piece and a name without "=" are dropped, an empty name is kept, and the broken escape %zz stays
// as written. Header names are lower-cased but not trimmed, which is why "host " keeps its space,
// while values lose spaces and tabs at both ends and may contain colons.
TEST(HappyMockDaemon, ParsesRequestHeadsAsTheCoreTakesThem) {
  const auto request = HappyMockDaemon::parseRequest(
      "GET /v0/agents?limit=5&&q=a%20b&flag&=x&limit=7&bad=%zz HTTP/1.1\r\nX-Trace: a:b\r\nHost : h\r\n"
      "AUTHORIZATION:\tBearer t \r\n\r\n");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->path, "/v0/agents");
  EXPECT_EQ(request->query, (std::map<std::string, std::string>{{"limit", "7"}, {"q", "a b"}, {"", "x"}, {"bad", "%zz"}}));
  EXPECT_EQ(request->headers.at("x-trace"), "a:b");
  EXPECT_EQ(request->headers.at("host "), "h");
  EXPECT_EQ(request->headers.at("authorization"), "Bearer t");
  EXPECT_FALSE(HappyMockDaemon::parseRequest("GET"));
  EXPECT_FALSE(HappyMockDaemon::parseRequest("\r\n\r\n"));

  // The first Content-Length counts, whatever the case of its name. A value that is missing, not a
  // number, negative or too large for 64 bits reads as 0.
  const struct {
    std::string_view head;
    std::int64_t length;
  } lengths[] = {{"POST / HTTP/1.1\r\nCONTENT-LENGTH:\t12 ", 12},
                 {"POST / HTTP/1.1\r\nContent-Length: x", 0},
                 {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9", 3},
                 {"POST / HTTP/1.1\r\nContent-Length: -4", 0},
                 {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999", 0},
                 {"POST / HTTP/1.1", 0}};
  for (const auto& c : lengths) EXPECT_EQ(HappyMockDaemon::contentLength(c.head), c.length) << c.head;
}

// The guard has to see through each spelling of the same directory: a tilde, dot segments, a token
// path given as the second argument and a symbolic link. The daemon's start must apply it too, and
// reports a refusal by throwing.
TEST(HappyMockDaemon, RefusesTheRealDaemonsPaths) {
  const std::string home = support::homeDirectory();
  EXPECT_TRUE(HappyMockPathGuard::refusesRealAgentPath("~/.happy/agent/h.sock"));
  EXPECT_TRUE(HappyMockPathGuard::refusesRealAgentPath(home + "/.happy/agent/../agent/./h.sock"));
  EXPECT_TRUE(HappyMockPathGuard::refusesRealAgentPath("/tmp/x.sock", std::string_view("~/.happy/agent/token")));
  EXPECT_FALSE(HappyMockPathGuard::refusesRealAgentPath("/tmp/x.sock"));
  // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/hm-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string link = dir + "/link";
  std::filesystem::create_directories(home + "/.happy/agent");  // harmless: nothing is written there
  // Neither this path nor the file name used below it contains ".happy", so a comparison of the
  // text alone would let it through.
  std::filesystem::create_directory_symlink(home + "/.happy/agent", link);
  EXPECT_TRUE(HappyMockPathGuard::refusesRealAgentPath(link + "/h.sock"));
  boost::asio::io_context ioc;
  HappyMockOptions options;
  options.socketPath = link + "/h.sock";
  EXPECT_THROW(support::testing::runToEnd(ioc, HappyMockDaemon::start(ioc.get_executor(), options)),
               HappyMockRefusedPathError);
  // remove_all deletes the link itself and doesn't follow it, so the directory in the home folder
  // stays.
  std::filesystem::remove_all(dir);
}

TEST(HappyMockCore, RoutesWithTheTokenAndRefusesTheRest) {
  CoreFixture f;

  EXPECT_EQ(f.route("GET", "/v0/config", "", false), (mock_response::Json{401, R"({"error":"unauthorized"})"}));
  // The rejection holds for one request: the next one gets 401 despite its valid token, and the
  // same request after that succeeds.
  f.run(f.core->setRejectNextRequest());
  EXPECT_EQ(f.route("GET", "/v0/config").status, 401);
  EXPECT_EQ(f.route("GET", "/v0/config"), (mock_response::Json{200, HappyMockCore::configBody()}));
  EXPECT_EQ(f.route("GET", "/v0/agents").status, 404);
  EXPECT_EQ(f.route("POST", "/v0/agents/a/mode").status, 404);
  // Mode and question answer for any agent name, known or not, whereas send further down needs an
  // existing agent.
  EXPECT_EQ(f.route("GET", "/v0/agents/anyone/mode").body, HappyMockCore::modeBody());
  EXPECT_EQ(f.route("GET", "/v0/agents/nobody/question"), (mock_response::Json{200, R"({"question":null})"}));
  EXPECT_EQ(f.route("POST", "/v0/agents", R"({"workspaceId":7})").status, 400);
  // No such question is pending, which is a conflict and not a missing route.
  EXPECT_EQ(f.route("POST", "/v0/agents/x/question/q/answer", "{}").status, 409);
  // The agent is looked up before the body is read, so the broken JSON still gives 404 and not
  // 400.
  EXPECT_EQ(f.route("POST", "/v0/agents/nobody/send", "not json"), (mock_response::Json{404, R"({"error":"agent not found"})"}));
  EXPECT_EQ(f.route("POST", "/v0/agents/nobody/abort"), (mock_response::Json{200, "{}"}));
  const MockResponse stream =
      f.run(f.core->route("GET", "/v0/events/stream", {{"after", "c1"}}, {{"authorization", "Bearer t"}}, ""));
  EXPECT_EQ(stream, MockResponse(mock_response::Stream{"c1"}));

  const std::string agent = f.createAgent();
  EXPECT_TRUE(agent.starts_with("mock"));
  EXPECT_EQ(f.types(), std::vector<std::string>{"agent.created"});
  // The create request carries no title, so this is the default one.
  EXPECT_EQ(*f.payload(0).objectAt("agent")->at("title").stringValue(), "Mock session");
  EXPECT_EQ(f.route("POST", "/v0/agents/" + agent + "/send", R"({"id":"m1","text":""})").status, 400);
  const AgentJSON bootstrap = *AgentJSON::parse(f.route("GET", "/v0/bootstrap/desktop").body);
  // The snapshot carries the cursor of the newest event, so a client that subscribes after it
  // misses nothing and gets nothing twice.
  EXPECT_EQ(*bootstrap.stringAt("cursor"), f.journal().back().cursor);
  EXPECT_EQ(bootstrap.arrayAt("projects")->front().arrayAt("agents")->size(), 1u);
}

// Covers the kinds of subscription one after another on a single core. The named subscriptions
// stay alive until the end of the test on purpose, because the subscriber counts at the bottom
// include them.
TEST(HappyMockCore, SubscribesWithHellosReplaysAndLiveEvents) {
  CoreFixture f;
  HappyMockCore::Subscription fresh = f.run(f.core->subscribe(std::nullopt));
  EXPECT_NE(AgentJSON::parse(fresh.helloJSON)->stringAt("cursor")->size(), 0u);  // a new cursor
  const std::string first = f.run(f.core->emit("one", "{}"));
  const std::string second = f.run(f.core->emit("two", "{}"));
  HappyMockCore::Subscription whole = f.run(f.core->subscribe(std::nullopt));
  // Without a cursor the hello has an empty one and the whole journal is replayed. While the
  // journal was still empty, the hello above carried a new cursor instead.
  EXPECT_EQ(*AgentJSON::parse(whole.helloJSON)->stringAt("cursor"), "");
  EXPECT_EQ(whole.replay.size(), 2u);
  HappyMockCore::Subscription resumed = f.run(f.core->subscribe(first));
  EXPECT_EQ((*AgentJSON::parse(resumed.helloJSON))["resumed"]->boolValue(), true);
  // The replay starts behind the given cursor, so the event named by it is not sent again.
  ASSERT_EQ(resumed.replay.size(), 1u);
  EXPECT_EQ(resumed.replay.front().cursor, second);
  // A cursor that sorts after all the hex ones can't be resumed: nothing is replayed and the hello
  // says so.
  HappyMockCore::Subscription beyond = f.run(f.core->subscribe("zzzz"));
  EXPECT_TRUE(beyond.replay.empty());
  EXPECT_EQ((*AgentJSON::parse(beyond.helloJSON))["resumed"]->boolValue(), false);
  // Set twice but used up once: the gap is a flag and not a count, so the second subscription
  // below no longer sees it.
  f.run(f.core->setNextStreamGap());
  f.run(f.core->setNextStreamGap());
  EXPECT_EQ((*AgentJSON::parse(f.run(f.core->subscribe(std::nullopt)).helloJSON))["gap"]->boolValue(), true);
  EXPECT_EQ((*AgentJSON::parse(f.run(f.core->subscribe(std::nullopt)).helloJSON))["gap"]->boolValue(), false);

  // A live event reaches the streams opened before it; a stream whose reader
  // has gone (the two gap subscriptions above, then `whole`) is forgotten at
  // the next event.
  EXPECT_EQ(f.run(f.core->subscriberCount()), 6u);
  const std::string third = f.run(f.core->emit("three", "{}"));
  // The stream yields live events alone. Replayed ones are in replay, so the first item here is
  // the third event and not the second.
  EXPECT_EQ(f.run(resumed.stream->next())->cursor, third);
  EXPECT_EQ(f.run(f.core->subscriberCount()), 4u);
  whole.stream.reset();
  (void)f.run(f.core->emit("four", "{}"));
  EXPECT_EQ(f.run(f.core->subscriberCount()), 3u);
}

// Seeded turns lie after kNow, at nine o'clock and later, while the clock stands at eight. A live
// event must still sort behind them, so its time has to come from the journal's end and not from
// the clock alone.
TEST(HappyMockCore, SeedsHistoryBeforeTheClockAndEmitsAfterIt) {
  CoreFixture f;
  const HappyMockSeedResult seed = HappyMockSeed::generate(3, 1, kNow);
  f.run(f.core->applySeed(seed));
  const std::vector<MockJournalEvent> journal = f.journal();
  // Three turns of five events, plus the marker that applySeed puts in front.
  ASSERT_EQ(journal.size(), 16u);
  EXPECT_EQ(journal.front().type, "daemon.seeded");
  // One millisecond before the first event and counter 0, so the marker sorts before all seeded
  // cursors.
  EXPECT_EQ(journal.front().cursor, MockWire::cursor(seed.events.front().occurredAtMs - 1, 0));
  const AgentJSON bootstrap = *AgentJSON::parse(f.route("GET", "/v0/bootstrap/desktop").body);
  // The snapshot points at the marker and not at the newest event, so a client that subscribes
  // from it receives the entire seeded history.
  EXPECT_EQ(*bootstrap.stringAt("cursor"), journal.front().cursor);
  (void)f.run(f.core->emit("live", "{}"));
  EXPECT_GE(f.journal().back().occurredAtMs, seed.events.back().occurredAtMs + 1);
  EXPECT_GT(f.journal().back().cursor, seed.events.back().cursor);
  HappyMockCore::Subscription resumed = f.run(f.core->subscribe(journal.front().cursor));
  EXPECT_EQ((*AgentJSON::parse(resumed.helloJSON))["resumed"]->boolValue(), true);
  // The 15 seeded events and the live one; the marker itself is the starting point and is left
  // out.
  EXPECT_EQ(resumed.replay.size(), 16u);
  f.run(f.core->applySeed(HappyMockSeed::generate(0, 5, kNow)));
  EXPECT_EQ(f.journal().size(), 17u);  // an empty seed adds no marker
}

// Works out the UTC midnight separately from generate. The plain remainder is enough for dates
// from 1970 on, such as kNow.
std::int64_t dayStartMs(support::Date date) {
  const auto ms = static_cast<std::int64_t>(date.unixSeconds() * 1000);
  return ms - ms % 86'400'000;
}

TEST(HappyMockSeed, GeneratesTheSameHistoryForTheSameDay) {
  const HappyMockSeedResult three = HappyMockSeed::generate(3, 1, kNow);
  EXPECT_EQ(three.workspaces, (std::vector<MockWorkspace>{{"ws-alpha", "Mock Alpha"}}));
  ASSERT_EQ(three.events.size(), 15u);
  const std::int64_t nine = dayStartMs(kNow) + 32'400'000;
  // The last number in each of these three sums is the lane's jitter, from the first three draws.
  // They are spelled out so that a change to the generator, its seed or the order of draws shows
  // up here.
  EXPECT_EQ(three.events[0].occurredAtMs, nine + 67'759);
  EXPECT_EQ(three.events[5].occurredAtMs, nine + 600'000 + 437'020);
  EXPECT_EQ(three.events[10].occurredAtMs, nine + 1'200'000 + 293'960);
  for (std::size_t i = 0; i < three.events.size(); ++i) {
    EXPECT_EQ(three.events[i].cursor, MockWire::cursor(three.events[i].occurredAtMs, static_cast<std::int64_t>(i) + 1));
    // Within a turn the events are exactly five seconds apart, so with three lanes the clamps in
    // generate change nothing.
    if (i % 5 != 0) {
      EXPECT_EQ(three.events[i].occurredAtMs, three.events[i - 1].occurredAtMs + 5'000);
    }
  }
  EXPECT_EQ(HappyMockSeed::generate(3, 1, kNow.addingSeconds(3000)), three);  // the time of day does not matter
  EXPECT_TRUE(HappyMockSeed::generate(0, 4, kNow).events.empty());
  EXPECT_TRUE(HappyMockSeed::generate(4, 0, kNow).agents.empty());

  const HappyMockSeedResult five = HappyMockSeed::generate(5, 2, kNow);
  // Five lanes over two days would be ten turns, but lane 3 has none on the second day: nine turns
  // of five events.
  EXPECT_EQ(five.events.size(), 45u);
  EXPECT_EQ(five.workspaces.size(), 2u);
  EXPECT_EQ(five.agents[3].workspaceId, "ws-beta");
  EXPECT_EQ(five.agents[3].archivedAtMs, five.agents[3].updatedAtMs);
  EXPECT_EQ(five.agents[4].id, "mockhappygeneric4");
  EXPECT_EQ(five.agents[4].title, "Mock generic 4 lane");
  EXPECT_EQ(five.agents[4].version, "seedv5");
  EXPECT_FALSE(five.agents[0].archivedAtMs);
  for (std::size_t i = 1; i < five.events.size(); ++i) EXPECT_LT(five.events[i - 1].occurredAtMs, five.events[i].occurredAtMs);

  // Day 0: bodies 0 and 1, thinking, the tool call of turn 1, the error block.
  const AgentJSON reply = *AgentJSON::parse(three.events[2].payloadJSON);
  const AgentJSON::Array& blocks = *reply.objectAt("message")->at("content").arrayValue();
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(*blocks[0].stringAt("text"), "# Mock heading\n\nMOCK-DAY-0 TURN-0 heading body");
  EXPECT_EQ(*blocks[2].stringAt("type"), "reasoning");
  EXPECT_EQ(*blocks[3].stringAt("id"), "toolmock1");
  EXPECT_EQ(*blocks[3].objectAt("arguments")->at("command").stringValue(), "mock-echo 1");
  EXPECT_EQ(*blocks[4].stringAt("type"), "error");
  // The updated message repeats the created one byte for byte.
  EXPECT_EQ(three.events[3].payloadJSON, three.events[2].payloadJSON);
  // The blocks come comma-joined without brackets, so these are added to make a JSON array. Day 1
  // is odd and ends with a compaction block where day 0 has an error.
  const AgentJSON dayOne = *AgentJSON::parse("[" + HappyMockSeed::assistantBlocks(1, 7) + "]");
  EXPECT_EQ(*dayOne.arrayValue()->at(4).stringAt("type"), "compaction");
  const AgentJSON dayThree = *AgentJSON::parse("[" + HappyMockSeed::assistantBlocks(3, 1) + "]");
  // Day 3 is back at body 0, since 2 * 3 % 6 is 0. Its TURN number is the day, not the turn number
  // 1 passed in.
  EXPECT_TRUE(dayThree.arrayValue()->at(0).stringAt("text")->ends_with("\nMOCK-DAY-3 TURN-3 heading body"));
}

// What follows a marker decides: a letter or digit right behind it spoils the match, while text in
// front does not. A spoiled match doesn't end the search, so a later good one is still found. For
// a turn marker the number must also be present and fit the integer type.
TEST(HappyMockScenarios, FindsMarkersOnlyWhereAWordEnds) {
  EXPECT_TRUE(HappyMockScenarios::hasMarker("HAPPY-ABORT", "please HAPPY-ABORT now"));
  EXPECT_TRUE(HappyMockScenarios::hasMarker("HAPPY-ABORT", "xHAPPY-ABORT"));
  EXPECT_FALSE(HappyMockScenarios::hasMarker("HAPPY-ABORT", "HAPPY-ABORTED"));
  EXPECT_FALSE(HappyMockScenarios::hasMarker("HAPPY-ABORT", "HAPPY-ABORT2"));
  EXPECT_TRUE(HappyMockScenarios::hasMarker("HAPPY-ABORT", "HAPPY-ABORTED HAPPY-ABORT."));
  EXPECT_EQ(HappyMockScenarios::turnIndex("go HAPPY-TURN-7"), 7);
  EXPECT_FALSE(HappyMockScenarios::turnIndex("HAPPY-TURN-3x"));
  EXPECT_EQ(HappyMockScenarios::turnIndex("HAPPY-TURN-3x HAPPY-TURN-4"), 4);
  EXPECT_FALSE(HappyMockScenarios::turnIndex("HAPPY-TURN-99999999999999999999"));
  EXPECT_FALSE(HappyMockScenarios::turnIndex("HAPPY-TURN-٣"));  // a digit, but not a readable number
  EXPECT_FALSE(HappyMockScenarios::turnIndex("HAPPY-TURN-"));
}

TEST(HappyMockScenarios, PlaysTheTurnPlanInThirds) {
  // Each case gets its own fixture, so journal positions start afresh. The offsets are written out
  // by hand, and the appended pieces joined in order must equal the whole reply, so a lost or
  // doubled piece fails even if the offsets are right.
  for (const auto& [n, offsets] : std::vector<std::pair<int, std::vector<std::int64_t>>>{{7, {0, 18, 36}}, {12, {0, 18, 36, 55}}}) {
    CoreFixture f;
    const std::string agent = f.createAgent();
    EXPECT_EQ(f.route("POST", "/v0/agents/" + agent + "/send", R"({"id":"m1","text":"HAPPY-TURN-)" + std::to_string(n) + R"("})").status,
              202);
    // With no delay set, the whole turn plays without the clock moving.
    f.settle();
    const std::vector<std::string> types = f.types();
    std::vector<std::int64_t> seen;
    std::string text;
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (types[i] != "message.delta") continue;
      const AgentJSON delta = f.payload(i);
      seen.push_back(*delta.integralAt("offset", kAgentIntegers));
      text += *delta.stringAt("append");
    }
    EXPECT_EQ(seen, offsets);
    EXPECT_EQ(text, HappyMockScenarios::turnReply(n));
    EXPECT_EQ(types.back(), "run.finished");
    EXPECT_EQ(types[types.size() - 2], "message.updated");
    EXPECT_EQ(types[1], "message.created");
    // Position 2 follows agent.created and the user's message, and names the message that the run
    // accepted.
    EXPECT_EQ(*f.payload(2).arrayAt("acceptedMessageIds")->front().stringValue(), "m1");
  }
  CoreFixture f;
  const std::string agent = f.createAgent();
  f.route("POST", "/v0/agents/" + agent + "/send", R"({"id":"m1","text":"plain"})");
  f.settle();
  // A text without a marker gets the fixed default reply, whose message is at position 3.
  EXPECT_EQ(*f.payload(3).objectAt("message")->at("content").arrayValue()->front().stringAt("text"),
            "MOCK-HAPPY-DEFAULT deterministic reply");
}

// Plays the same turn with two answers. One that contains "DENY" leads to a denial, while an empty
// list of choices counts as approval.
TEST(HappyMockScenarios, AsksForApprovalAndWaitsForTheAnswer) {
  for (const auto& [answer, decision] : std::vector<std::pair<std::string, std::string>>{
           {R"({"answers":{"q":["DENY it"]}})", "denied"}, {R"({"answers":{"q":[]}})", "approved"}}) {
    CoreFixture f;
    const std::string agent = f.createAgent();
    f.route("POST", "/v0/agents/" + agent + "/send", R"({"id":"m1","text":"HAPPY-APPROVAL-REQUEST"})");
    f.settle();
    // The turn stops here although the loop has been pumped dry: it waits for the answer and not
    // for the clock.
    EXPECT_EQ(f.types().back(), "question.created");
    const std::string questionID = *f.payload(3).objectAt("question")->at("id").stringValue();
    EXPECT_EQ(*AgentJSON::parse(f.route("GET", "/v0/agents/" + agent + "/question").body)->objectAt("question")->at("id").stringValue(),
              questionID);
    // The question must be visible in three places with one id: the journal, the question route
    // and the agent's record.
    EXPECT_EQ(f.run(f.core->agents()).at(agent).pendingQuestionId, questionID);
    EXPECT_EQ(f.route("POST", "/v0/agents/" + agent + "/question/" + questionID + "/answer", answer),
              (mock_response::Json{200, R"({"ok":true})"}));
    f.settle();
    // Position 5 and not 4, because another event lies between the question and the reply.
    EXPECT_EQ(*f.payload(5).objectAt("message")->at("content").arrayValue()->front().stringAt("text"),
              "HAPPY-APPROVAL-RESULT: " + decision);
    EXPECT_FALSE(f.run(f.core->agents()).at(agent).pendingQuestionId);
    EXPECT_EQ(f.types().back(), "run.finished");
  }
}

TEST(HappyMockScenarios, StreamsAnAbortableTurnUntilAborted) {
  CoreFixture f;
  const std::string agent = f.createAgent();
  f.route("POST", "/v0/agents/" + agent + "/abort");  // before the turn: dropped by it
  f.route("POST", "/v0/agents/" + agent + "/send", R"({"id":"m1","text":"HAPPY-ABORT please"})");
  f.settle();
  const auto deltas = [&] {
    const std::vector<std::string> types = f.types();
    return std::count(types.begin(), types.end(), "message.delta");
  };
  // Settles after each step, so that the turn can run and begin its next wait before the clock
  // moves again; three steps give three deltas.
  for (int i = 0; i < 3; ++i) {
    f.clock->advance(100ms);
    f.settle();
  }
  EXPECT_EQ(deltas(), 3);
  f.route("POST", "/v0/agents/" + agent + "/abort");
  // The turn notices the abort when its current wait ends, so one more step is needed before the
  // run can finish.
  f.clock->advance(100ms);
  f.settle();
  EXPECT_EQ(deltas(), 4);  // one more after the abort
  EXPECT_EQ(f.types().back(), "run.finished");
  EXPECT_EQ(*f.payload(f.journal().size() - 1).objectAt("run")->at("status").stringValue(), "aborted");
}

TEST(HappyMockScenarios, ASlowStreamPausesOnlyTheNextTurn) {
  CoreFixture f;
  const std::string agent = f.createAgent();
  // The delay is in seconds, as the steps below show: the first delta comes at once, the second at
  // exactly 1,000 ms and not at 999, the third a second later.
  f.run(f.core->setNextTurnDeltaDelay(1.0));
  f.route("POST", "/v0/agents/" + agent + "/send", R"({"id":"m1","text":"HAPPY-TURN-7"})");
  f.settle();
  const auto deltas = [&] {
    const std::vector<std::string> types = f.types();
    return std::count(types.begin(), types.end(), "message.delta");
  };
  EXPECT_EQ(deltas(), 1);
  f.clock->advance(999ms);
  f.settle();
  EXPECT_EQ(deltas(), 1);
  f.clock->advance(1ms);
  f.settle();
  EXPECT_EQ(deltas(), 2);
  f.clock->advance(1s);
  f.settle();
  EXPECT_EQ(deltas(), 3);
  f.route("POST", "/v0/agents/" + agent + "/send", R"({"id":"m2","text":"HAPPY-TURN-7"})");
  f.settle();
  // The second turn brings all three of its deltas without a step of the clock, so the delay was
  // used up by the first.
  EXPECT_EQ(deltas(), 6);
}

// Over the socket: one request per connection, heartbeats on a silent stream,
// and the control directory's markers, each acted on once.
TEST(HappyMockDaemon, ServesStreamsAndSweepsItsControlDirectory) {
  char pattern[] = "/tmp/hm-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  std::filesystem::create_directories(dir + "/control");
  // Written before the daemon starts, to show that a marker already lying there is acted on;
  // notes.txt is not a marker and must survive.
  std::ofstream(dir + "/control/cursor-gap.ok") << "1";
  std::ofstream(dir + "/control/notes.txt") << "kept";
  boost::asio::io_context ioc;
  auto clock = std::make_shared<support::ManualClock>(kNow, support::Instant{});
  // A plain file at the socket path stands for the remains of an earlier run. The start has to
  // cope with it, since binding a Unix socket to an existing path fails.
  std::ofstream(dir + "/h.sock") << "left over";
  HappyMockOptions options{dir + "/h.sock", "t", 5, dir + "/control", 0, 0, clock};
  auto daemon = support::testing::runToEnd(ioc, HappyMockDaemon::start(ioc.get_executor(), options));
  const auto settle = [&] {
    while (support::testing::pump(ioc) > 0) {
    }
  };
  settle();
  EXPECT_FALSE(std::filesystem::exists(dir + "/control/cursor-gap.ok"));  // swept at start
  EXPECT_TRUE(std::filesystem::exists(dir + "/control/notes.txt"));
  std::ofstream(dir + "/control/auth-401.ok") << "1";
  // The sweep waits on the manual clock, so a marker added after the start is picked up once 250
  // ms have passed there.
  clock->advance(250ms);
  settle();
  EXPECT_FALSE(std::filesystem::exists(dir + "/control/auth-401.ok"));
  EXPECT_EQ(support::testing::runToEnd(ioc, daemon->core()->route("GET", "/v0/config", {}, {{"authorization", "Bearer t"}}, "")),
            MockResponse(mock_response::Json{401, R"({"error":"unauthorized"})"}));
  // The gap marker swept at the start still waits here, because no stream has been opened until
  // now.
  const HappyMockCore::Subscription gapped = support::testing::runToEnd(ioc, daemon->core()->subscribe(std::nullopt));
  EXPECT_EQ((*AgentJSON::parse(gapped.helloJSON))["gap"]->boolValue(), true);
  daemon->stop();
  // Lets the work that stop set off finish before the check that the socket file is gone.
  settle();
  EXPECT_FALSE(std::filesystem::exists(dir + "/h.sock"));
  std::filesystem::remove_all(dir);
}

}  // namespace happy_mock_daemon_test
}  // namespace varn::happy::testing
