// Snapshot passes against the scripted server: listings in both dialects with
// paging, statuses and permissions that fail or answer, a failing message
// listing, and the empty-listing retry.

#include <gtest/gtest.h>

#include "bridges/opencode/bridge/tests/opencode_test_support.h"
#include "bridges/opencode/wire/opencode_error.h"

namespace varn::opencode {
namespace opencode_snapshot_test {

using namespace opencode_test_support;
namespace se = domain::sync_event;

// A connected first-dialect server with three listed sessions. The status and permission listings
// also name sessions that are not listed, which a pass has to leave out. Tests override single
// routes after construction, and a later route for the same method and path takes the place of the
// earlier one.
struct V1Server : ServerFixture {
  V1Server() {
    server->actAsV1();
    server->route("GET", "session",
                  {200, "[" + sessionJSON("s1", "") + "," + sessionJSON("s2", "Two") + "," + sessionJSON("s3") + "]"});
    // Gives every session a listing that succeeds, because one failing listing fails the whole
    // pass; the next route then replaces the one for s1.
    for (const char* id : {"s1", "s2", "s3"}) server->route("GET", std::string("session/") + id + "/message", {200, "[]"});
    server->route("GET", "session/s1/message",
                  {200, R"([{"info":)" + messageJSON("msg_0009", "s1", "user") +
                            R"(,"parts":[{"id":"x","type":"text","text":"hi","messageID":"msg_0009","sessionID":"s1"}]},
                            {"info":)" + messageJSON("msg_0010", "s1", "assistant", R"(,"agent":"plan")") +
                            R"(,"parts":[]}])"});
    // s3 is missing here on purpose: a session absent from an answered status listing counts as
    // having no turn.
    server->route("GET", "session/status", {200, R"({"s1":{"type":"busy"},"s2":{"type":"idle"},"s9":{"type":"retry"}})"});
    server->route("GET", "permission",
                  {200, R"([{"id":"p1","sessionID":"s2","permission":"bash","patterns":["ls"]},
                            {"id":"p9","sessionID":"gone","permission":"bash","patterns":[]}])"});
    makeConnection();
    connect();
  }
};

TEST(OpenCodeSnapshot, AVOnePassReadsEverythingAndReconciles) {
  V1Server f;
  // Collects from before the pass starts, so the control events it sends are not missed.
  auto feed = Collector::start(f, f.connection->events());
  const domain::TolmSnapshot snapshot = f.await(f.connection->bootstrap());
  ASSERT_EQ(snapshot.agents.size(), 3u);
  EXPECT_EQ(snapshot.agents[0].title, "slug-s1");  // an empty title shows the slug
  EXPECT_EQ(snapshot.agents[0].openCodeAgent, "plan");
  EXPECT_EQ(snapshot.agents[1].title, "Two");
  EXPECT_EQ(snapshot.agents[0].updatedAt, support::Date::fromUnixSeconds(2.0));
  ASSERT_EQ(snapshot.messages.size(), 2u);
  // Of the listed sessions s1 alone is busy; s9 has a status but no session, so it gets no turn.
  ASSERT_EQ(snapshot.turns.size(), 1u);
  EXPECT_EQ(snapshot.turns[0].id, "octurn-s1-1");
  ASSERT_EQ(snapshot.permissions.size(), 1u);  // the one of a listed session
  EXPECT_EQ(snapshot.permissions[0].id, "p1");
  EXPECT_TRUE(snapshot.coverage.directory);
  // Coverage counts the sessions whose state is known, not those with a turn: s1 is busy, s2 idle
  // and s3 absent, which makes three.
  EXPECT_EQ(snapshot.coverage.turns.size(), 3u);
  EXPECT_EQ(snapshot.coverage.permissions.size(), 3u);
  EXPECT_EQ(snapshot.coverage.messages.size(), 3u);
  // The three listed sessions are reported in listing order, so index 0 is s1 and index 1 is s2.
  f.runUntil([&] { return feed->events.size() >= 3; });
  EXPECT_EQ(feed->events[0].as<se::ControlObserved>()->state.activeTurnIDs, domain::TextSet{"octurn-s1-1"});
  EXPECT_EQ(feed->events[1].as<se::ControlObserved>()->state.pendingPermissionIDs, domain::TextSet{"p1"});
  std::vector<std::string> phases;
  for (const auto& [event, fields] : f.diagnostics) {
    // Other diagnostics may be recorded too; the phases of the pass are picked out by event name.
    if (event == "ocSnapshot") phases.push_back(fields.at("phase"));
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"start", "sessions", "messages", "done"}));

  // The permission found by the pass can be answered.
  f.server->route("POST", "session/s2/permissions/p1", {200, "true"});
  // The caller gives no session, yet the route contains s2: the pass has to remember which session
  // p1 belongs to.
  const auto receipt = f.await(f.connection->respondToPermission("p1", "once"));
  EXPECT_EQ(receipt.state, domain::ReceiptState::accepted);
}

TEST(OpenCodeSnapshot, AFailingMessageListingFailsThePass) {
  V1Server f;
  f.server->route("GET", "session/s2/message", {500, "{}"});
  try {
    f.await(f.connection->bootstrap());
    // Reached when the pass ends without throwing, which would mean that the missing messages of
    // s2 were passed over in silence.
    FAIL();
  } catch (const OpenCodeError& error) {
    EXPECT_EQ(error, OpenCodeError::http(500));
  }
  EXPECT_EQ(f.diagnostics.back().second.at("phase"), "error");
}

TEST(OpenCodeSnapshot, UnavailableStatusesAndPermissionsOnlyNarrowCoverage) {
  V1Server f;
  f.server->route("GET", "session/status", {404, "{}"});
  auto feed = Collector::start(f, f.connection->events());
  const auto snapshot = f.await(f.connection->bootstrap());
  EXPECT_TRUE(snapshot.turns.empty());
  // An empty turn list alone would read as "no turns"; the empty coverage tells a reader that they
  // are unknown.
  EXPECT_TRUE(snapshot.coverage.turns.empty());
  EXPECT_EQ(snapshot.coverage.permissions.size(), 3u);
  f.runUntil([&] { return feed->events.size() >= 3; });
  // The permissions were still read, so control is reported with the turns left unset.
  EXPECT_FALSE(feed->events[0].as<se::ControlObserved>()->state.activeTurnIDs);

  f.server->route("GET", "permission", {500, "{}"});
  auto quiet = Collector::start(f, f.connection->events());
  const auto blind = f.await(f.connection->bootstrap());
  EXPECT_TRUE(blind.permissions.empty());
  // An event that must not come cannot be waited for, so the pending work is run out before the
  // check.
  f.settle();
  EXPECT_TRUE(quiet->events.empty());  // nothing known about control: nothing said
}

TEST(OpenCodeSnapshot, AnEmptyListingAfterSessionsIsReadOnceMore) {
  V1Server f;
  f.await(f.connection->bootstrap());
  f.server->route("GET", "session", {200, "[]"});
  // Forgets the requests of the first pass, so the count below belongs to the second one alone.
  f.server->clearRequests();
  const auto snapshot = f.await(f.connection->bootstrap());
  EXPECT_TRUE(snapshot.agents.empty());
  // The pass before found three sessions, so an empty answer is doubted and read again before it
  // is accepted.
  EXPECT_EQ(f.server->requestsTo("GET", "session").size(), 2u);
  f.server->clearRequests();
  f.await(f.connection->bootstrap());
  // By now the last accepted listing is empty, so another empty one is no surprise and one read is
  // enough.
  EXPECT_EQ(f.server->requestsTo("GET", "session").size(), 1u);
}

TEST(OpenCodeSnapshot, VTwoListingsArePagedToTheirCeiling) {
  ServerFixture f;
  f.server->actAsV2();
  // Requests that get nullopt here fall through to the routes set below.
  f.server->setHandler([](const testing::ScriptedRequest& request) -> std::optional<testing::ScriptedResponse> {
    if (request.path == "api/session" && request.method == "GET") {
      // The first page points to cursor "b"; the second has no "next", which ends the listing with
      // two sessions.
      if (request.query("cursor") == "b") return testing::ScriptedResponse{200, R"({"data":[)" + sessionJSON("s2") + R"(],"cursor":{"previous":"a"}})"};
      return testing::ScriptedResponse{200, R"({"data":[)" + sessionJSON("s1") + R"(],"cursor":{"next":"b"}})"};
    }
    if (request.path == "api/session/s1/message") {  // never ends
      return testing::ScriptedResponse{200, R"({"data":[{"type":"user","id":"u","time":{"created":1},"text":"x"}],"cursor":{"next":"n"}})"};
    }
    // A system entry yields no chat message, so s2 adds nothing to the total.
    if (request.path == "api/session/s2/message") return testing::ScriptedResponse{200, R"({"data":[{"type":"system","id":"z","time":{"created":1}}]})"};
    return std::nullopt;
  });
  f.server->route("GET", "api/session/active", {200, R"({"data":{}})"});
  f.server->route("GET", "api/permission/request", {200, R"({"data":[]})"});
  f.makeConnection();
  f.connect();
  const auto snapshot = f.await(f.connection->bootstrap());
  ASSERT_EQ(snapshot.agents.size(), 2u);
  EXPECT_EQ(f.server->requestsTo("GET", "api/session/s1/message").size(), 50u);
  EXPECT_EQ(snapshot.coverage.messages, domain::TextSet{"s2"});  // s1 capped
  // One message from each of the 50 pages read for s1. They share the id "u" and are still counted
  // singly, so the pass does not merge repeats.
  EXPECT_EQ(snapshot.messages.size(), 50u);
  EXPECT_EQ(snapshot.coverage.turns.size(), 2u);  // known and empty
}

}  // namespace opencode_snapshot_test
}  // namespace varn::opencode
