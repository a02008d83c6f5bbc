// The herdr client against the scripted herdr: ids, tolerant results, split
// and merged lines, events, time-outs, herdr closing with requests waiting,
// and the bounds.

#include <gtest/gtest.h>

#include "bridges/herdr/bridge/herdr_client.h"
#include "bridges/herdr/bridge/tests/herdr_test_support.h"
#include "support/json_library.h"

namespace varn::herdr {
namespace herdr_client_test {

using namespace herdr_test_support;
using support::Json;

// The io context, the clock and the scripted herdr come from the base, which is constructed first,
// so the client's initializer can use them.
struct Client : Harness {
  std::shared_ptr<HerdrClient> client = HerdrClient::make(ioc.get_executor(), HerdrClient::UnixSocket{herdr.socketPath()}, clock);
  std::vector<HerdrWireTapFrame> frames;
  Client() {
    client->setOnWireFrame([this](const HerdrWireTapFrame& frame) { frames.push_back(frame); });
  }
  // Runs a request that has to fail and returns its HerdrError for comparison. A request that
  // succeeds throws a runtime_error instead, which fails the test, and other exception types pass
  // through.
  HerdrError failure(support::Task<Json> task) {
    try {
      await(std::move(task));
    } catch (const HerdrError& error) {
      return error;
    }
    throw std::runtime_error("no failure");
  }
};

TEST(HerdrClient, RequestIdsAndTolerantResults) {
  Client c;
  // Never connected: refused at once, nothing written or tapped.
  EXPECT_EQ(c.failure(c.client->request("agent.list", Json::object(), 8s)), HerdrError::notConnected());
  EXPECT_TRUE(c.frames.empty());
  c.client->connect();
  c.herdr.setAgents({R"({"terminal_id":"t1","pane_id":"p1","agent_status":"working","title":"One"})",
                     R"({"pane_id":"p2"})", R"({"terminal_id":"t3"})"});
  const auto agents = c.await(c.client->listAgents());
  ASSERT_EQ(agents.size(), 3u);
  // The three agents show the fallbacks: a missing terminal id or status reads "?", and a missing
  // title becomes the terminal id when there is one ("t3"), else "(untitled)".
  EXPECT_EQ(agents[0], (HerdrAgent{"t1", "One", "working", "p1"}));
  EXPECT_EQ(agents[1], (HerdrAgent{"?", "(untitled)", "?", "p2"}));
  EXPECT_EQ(agents[2], (HerdrAgent{"t3", "t3", "?", "?"}));
  c.herdr.setPaneText("p1", "$ ls");
  EXPECT_EQ(c.await(c.client->readPane("p1", 40)), "$ ls");
  c.await(c.client->sendText("p1", "echo hi\n"));
  EXPECT_EQ(c.herdr.typed(), (std::vector<std::pair<std::string, std::string>>{{"p1", "echo hi\n"}}));
  // An error object fails the request, and the next id goes on counting.
  c.herdr.setHandler([](const testing::HerdrRequest& request) -> std::optional<std::string> {
    if (request.method == "oops") return R"({"error":{"code":1}})";
    // An error that is no object does not count as a failure: this answer still succeeds with its
    // result of 1.
    if (request.method == "stringy") return R"({"error":"just text","result":1})";
    return std::nullopt;
  });
  EXPECT_EQ(c.failure(c.client->request("oops", Json::object(), 8s)), HerdrError::rpc("rpc error"));
  EXPECT_EQ(c.await(c.client->request("stringy", Json::object(), 8s)).value("result", 0), 1);
  std::vector<std::string> ids;
  for (const auto& request : c.herdr.requests()) ids.push_back(request.id);
  // The refused first request used up "vt-1" although nothing was written. The five that followed
  // (list, read, send, oops, stringy) therefore carry "vt-2" to "vt-6".
  EXPECT_EQ(ids, (std::vector<std::string>{"vt-2", "vt-3", "vt-4", "vt-5", "vt-6"}));
  // Compared as text, so the key order matters as well as the values; the 40 is the line count
  // passed to readPane above.
  EXPECT_EQ(c.herdr.requestsOf("pane.read").front().params, R"({"lines":40,"pane_id":"p1","source":"visible"})");
  ASSERT_FALSE(c.frames.empty());
  // The first tapped frame is the request, seen before the answer to it.
  EXPECT_EQ(c.frames.front().direction, HerdrWireTapFrame::Direction::outbound);
}

TEST(HerdrClient, TheTypedReadersTakeEveryShapeHerdrAnswers) {
  // The agent list may be missing from the result (no agents), be the result itself, or stand
  // under "agents" with no result around it. An entry with just an "id" still counts as an agent.
  EXPECT_TRUE(HerdrClient::agentsOf(support::parseJson(R"({"id":"x","result":{}})")).empty());
  EXPECT_EQ(HerdrClient::agentsOf(support::parseJson(R"({"id":"x","result":[{"id":"a"}]})")).size(), 1u);
  EXPECT_EQ(HerdrClient::agentsOf(support::parseJson(R"({"agents":[{"id":"a"},{"id":"b"}]})")).size(), 2u);
  try {
    HerdrClient::agentsOf(support::parseJson(R"({"id":"x","result":5})"));
    FAIL();
  } catch (const HerdrError& error) {
    // A result of the wrong type is reported with the message's top-level keys, joined by commas.
    EXPECT_EQ(error, HerdrError::malformed("agent.list keys: id,result"));
  }
  // The text nested under "read" wins over the one beside it, so this gives "a" and not "b".
  EXPECT_EQ(HerdrClient::paneTextOf(support::parseJson(R"({"result":{"read":{"text":"a"},"text":"b"}})")), "a");
  EXPECT_EQ(HerdrClient::paneTextOf(support::parseJson(R"({"result":{"content":"c"}})")), "c");
  EXPECT_EQ(HerdrClient::paneTextOf(support::parseJson(R"({"text":"d"})")), "d");
  EXPECT_THROW(HerdrClient::paneTextOf(support::parseJson(R"({"result":{}})")), HerdrError);
}

TEST(HerdrClient, LinesSplitAndMergedAndEvents) {
  Client c;
  c.client->connect();
  std::vector<Json> events;
  c.client->setEventHandler([&](const Json& event) { events.push_back(event); });
  // With the answers held back, both requests stay waiting and the test writes each response byte
  // itself.
  c.herdr.holdAnswers(true);
  auto first = c.start(c.client->request("a", Json::object(), 8s));
  auto second = c.start(c.client->request("b", Json::object(), 8s));
  c.runUntil([&] { return c.herdr.requests().size() == 2; });
  // One response cut in two writes, then a second response, an event with a
  // numeric id, noise and an unknown id merged into one write.
  c.herdr.pushRaw(R"({"id":"vt-1","res)");
  c.settle();
  EXPECT_FALSE(first.isDone());
  c.herdr.pushRaw(R"(ult":1})" "\n" R"({"id":"vt-2","result":2})" "\n" R"({"id":7,"event":"x"})" "\n"
                  "not json\n\n" R"({"id":"vt-99","result":0})" "\n");
  // Both requests get their own result although the second response shares its write with the
  // event and the noise: neither a bad line nor an unknown id disturbs the lines around it.
  EXPECT_EQ(c.valueOf(first).value("result", 0), 1);
  EXPECT_EQ(c.valueOf(second).value("result", 0), 2);
  c.runUntil([&] { return !events.empty(); });
  EXPECT_EQ(events.front().value("event", ""), "x");
}

TEST(HerdrClient, TimeOutsAndClosesEndWaitingRequests) {
  Client c;
  c.client->connect();
  c.herdr.holdAnswers(true);
  auto late = c.start(c.client->listAgents());
  c.runUntil([&] { return c.herdr.requests().size() == 1; });
  // The time-out follows the test's clock, so advancing it by 8 s expires the request without a
  // real wait. The error then names the method that timed out.
  c.clock->advance(8s);
  try {
    c.valueOf(late);
    FAIL();
  } catch (const HerdrError& error) {
    EXPECT_EQ(error, HerdrError::rpc("timeout: agent.list"));
  }
  // herdr closes with requests waiting: they fail at once.
  bool told = false;
  c.client->setOnDisconnect([&] { told = true; });
  auto waiting = c.start(c.client->readPane("p", 1));
  auto other = c.start(c.client->sessionSnapshot());
  // Three, because the scripted herdr still counts the agent.list that timed out. Waiting for the
  // count makes sure both new requests have arrived before the connections are closed.
  c.runUntil([&] { return c.herdr.requests().size() == 3; });
  c.herdr.closeConnections();
  c.runUntil([&] { return waiting.isDone() && other.isDone(); });
  EXPECT_THROW(c.valueOf(waiting), HerdrError);
  EXPECT_TRUE(told);
  EXPECT_FALSE(c.client->isConnected());
  // A second client's own disconnect also fails its waiting requests at once.
  auto second = HerdrClient::make(c.ioc.get_executor(), HerdrClient::UnixSocket{c.herdr.socketPath()}, c.clock);
  second->connect();
  auto pending = c.start(second->listAgents());
  // The scripted herdr counts requests over all its connections, so the second client's first
  // request is the fourth.
  c.runUntil([&] { return c.herdr.requests().size() == 4; });
  second->disconnect();
  c.runUntil([&] { return pending.isDone(); });
  try {
    c.valueOf(pending);
    FAIL();
  } catch (const HerdrError& error) {
    // Requests cut short by the client's own disconnect fail with the same error as a request made
    // before connecting.
    EXPECT_EQ(error, HerdrError::notConnected());
  }
}

TEST(HerdrClient, SocketsThatCannotBeUsed) {
  Harness h;
  auto missing = HerdrClient::make(h.ioc.get_executor(), HerdrClient::UnixSocket{"/nonexistent/herdr.sock"});
  EXPECT_THROW(missing->connect(), HerdrError);
  // One slash and 102 letters make 103 characters, which the client has to refuse as malformed;
  // the missing file above fails with a HerdrError too.
  auto tooLong = HerdrClient::make(h.ioc.get_executor(), HerdrClient::UnixSocket{"/" + std::string(102, 'x')});
  try {
    tooLong->connect();
    FAIL();
  } catch (const HerdrError& error) {
    EXPECT_EQ(error, HerdrError::malformed("socket path too long"));
  }
  auto named = HerdrClient::make(h.ioc.get_executor(), HerdrClient::Tcp{"localhost", 1});
  EXPECT_THROW(named->connect(), HerdrError);  // names are never looked up
}

TEST(HerdrClient, AnOverlongLineEndsTheConnection) {
  Client c;
  c.client->connect();
  c.herdr.holdAnswers(true);
  auto waiting = c.start(c.client->listAgents());
  c.runUntil([&] { return c.herdr.requests().size() == 1; });
  const std::string chunk(1024 * 1024, 'x');
  // The chunks hold no line feed, so they add up to one unfinished line. Because of the "<=" the
  // total passes the limit even when that is a multiple of the chunk: a limit of 4 MiB would take
  // five chunks of 1 MiB.
  for (std::size_t sent = 0; sent <= HerdrClient::maxLineBytes; sent += chunk.size()) c.herdr.pushRaw(chunk);
  c.runUntil([&] { return waiting.isDone(); });
  // The waiting request must fail here without the clock being advanced, so it is the broken
  // connection that ends it and not its time-out.
  EXPECT_THROW(c.valueOf(waiting), HerdrError);
  EXPECT_FALSE(c.client->isConnected());
}

}  // namespace herdr_client_test
}  // namespace varn::herdr
