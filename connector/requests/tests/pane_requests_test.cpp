// herdr pane requests on the relay data path, over the reply's real road,
// against a scripted pane server.

#include <stdexcept>

#include "connector/engine/contracts/app_services.h"
#include "connector/push/push_desk.h"
#include "connector/model/data_plane_replies.h"
#include "connector/requests/pane_requests.h"
#include "connector/requests/tests/request_fixture.h"

namespace pane_requests_test {

using namespace request_fixture;

// Stands in for the pane server and notes what reaches it, so tests can tell a request refused
// beforehand from one that was served or failed. The fixture below installs it in the engine and
// calls the PaneRequests handlers with requests already decoded. Tests then compare three things:
// the replies sent to the device, the calls noted here, and the outcomes in the log.
class ScriptedPanes final : public HerdrPaneServing {
 public:
  support::Task<std::vector<domain::HerdrPaneListing>> listPanes() override {
    // Noted before the failure check, here and in the other two methods, so a call that fails
    // still shows up in the list.
    calls.push_back("list");
    if (failWith) std::rethrow_exception(failWith);
    co_return panes;
  }
  support::Task<std::string> readPane(std::string paneID, std::int64_t lines) override {
    calls.push_back("read:" + paneID + ":" + std::to_string(lines));
    if (failWith) std::rethrow_exception(failWith);
    co_return text;
  }
  support::Task<void> sendText(std::string paneID, std::string typed) override {
    calls.push_back("send:" + paneID + ":" + typed);
    if (failWith) std::rethrow_exception(failWith);
    // Nothing is awaited here; the co_return is what makes the body a coroutine that yields a
    // task.
    co_return;
  }
  // The order is agent ID, title, pane ID, as the list reply shows.
  std::vector<domain::HerdrPaneListing> panes{{"agent-1", "build", "%1"}};
  std::string text = "$ make\nok";
  // While set, all three methods throw it; null makes them succeed again.
  std::exception_ptr failWith;
  std::vector<std::string> calls;
};

struct PaneFixture : Fixture {
  explicit PaneFixture(bool journal = false, bool withServer = true) : Fixture(journal) {
    // The handlers are built before the server is installed and still reach it, so the server is
    // looked up after construction and not captured here. Without a server the engine is left as
    // it started.
    panes = std::make_unique<PaneRequests>(road->core(), *engineReplies, road->core(),
                                           road->core().messageDeliveryJournal(), installedPaneServer(road->core()));
    if (withServer) road->h->engine->setHerdrPaneServer(server);
  }
  void list() { road->run(panes->handlePaneList(contextOf(device()), {Ecosystem::herdr, "r-1"})); }
  void read(std::int64_t lines) {
    road->run(panes->handlePaneRead(contextOf(device()), {Ecosystem::herdr, "r-1", "%1", lines}));
  }
  // Takes the device and the request ID separately because typing once depends on the pair of
  // them.
  void send(Device& d, std::string requestID, std::string text = "ls\n") {
    road->run(panes->handlePaneSendText(contextOf(d), {Ecosystem::herdr, std::move(requestID), "%1", std::move(text)}));
  }
  // The logged outcome has its own words, apart from the reason on the wire: a missing server is
  // "noSource" here and "no_pane_server" in the reply. An index past the last event throws and
  // fails the test.
  std::string outcome(std::size_t index = 0) {
    return field(log().withEvent("serviceCompleted").at(index), "outcome");
  }
  std::shared_ptr<ScriptedPanes> server = std::make_shared<ScriptedPanes>();
  std::unique_ptr<PaneRequests> panes;
};

// Fits only requests with the ID "r-1", which list(), read() and most sends use.
std::string unavailable(const std::string& kind, const std::string& reason) {
  return R"({"eco":"herdr","kind":")" + kind + R"(","requestID":"r-1","result":{"availability":"unavailable","reason":")" +
         reason + R"("},"v":2})";
}

TEST(PaneRequests, ServedRepliesCarryTheirResults) {
  PaneFixture f;
  f.list();
  f.read(40);
  f.send(f.device(), "r-1");
  EXPECT_EQ(f.replies(3),
            (std::vector<std::string>{
                R"({"eco":"herdr","kind":"paneListResponse","requestID":"r-1","result":{"availability":"ok","panes":[{"agentID":"agent-1","paneID":"%1","title":"build"}]},"v":2})",
                R"({"eco":"herdr","kind":"paneReadResponse","requestID":"r-1","result":{"availability":"ok","text":"$ make\nok"},"v":2})",
                R"({"eco":"herdr","kind":"paneSendTextResponse","requestID":"r-1","result":{"availability":"ok"},"v":2})"}));
  // The line count and the typed text, newline included, arrive at the server unchanged.
  EXPECT_EQ(f.server->calls, (std::vector<std::string>{"list", "read:%1:40", "send:%1:ls\n"}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(f.outcome(i), "ok");
}

TEST(PaneRequests, WithoutAServerOrWhenItFailsThePaneIsUnavailable) {
  {
    // No server is a warning per request, whereas the failing server in the next block is an error
    // per request. Each block has its own fixture, so the counts start from zero.
    PaneFixture f(false, false);
    f.list();
    f.read(40);
    f.send(f.device(), "r-1");
    EXPECT_EQ(f.replies(3), (std::vector<std::string>{unavailable("paneListResponse", "no_pane_server"),
                                                       unavailable("paneReadResponse", "no_pane_server"),
                                                       unavailable("paneSendTextResponse", "no_pane_server")}));
    const auto warnings = f.log().withEvent("creationUnsupported");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(field(warnings[2], "kind"), "paneSendText");
    EXPECT_EQ(f.outcome(), "noSource");
  }
  {
    PaneFixture f;
    f.server->failWith = std::make_exception_ptr(std::runtime_error("socket gone"));
    f.list();
    f.read(40);
    f.send(f.device(), "r-1");
    EXPECT_EQ(f.replies(3), (std::vector<std::string>{unavailable("paneListResponse", "daemon_unreachable"),
                                                       unavailable("paneReadResponse", "daemon_unreachable"),
                                                       unavailable("paneSendTextResponse", "daemon_unreachable")}));
    const auto errors = f.log().withEvent("creationError");
    ASSERT_EQ(errors.size(), 3u);
    // The exception's text goes to the log only; the device sees the fixed reason
    // "daemon_unreachable".
    EXPECT_EQ(errors[0].message, "creation sourcing failed: socket gone");
    EXPECT_EQ(field(errors[1], "kind"), "paneRead");
    EXPECT_EQ(f.outcome(), "bridgeError");
  }
}

TEST(PaneRequests, ReadsAskForOneTo2000Lines) {
  PaneFixture f;
  // The first three values lie outside the range and the last two are its ends, both included.
  for (std::int64_t lines :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2001}, std::int64_t{1}, std::int64_t{2000}}) {
    f.read(lines);
  }
  const auto replies = f.replies(5);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(replies[i], unavailable("paneReadResponse", "invalid_lines"));
  // The refused reads never reached the server.
  EXPECT_EQ(f.server->calls, (std::vector<std::string>{"read:%1:1", "read:%1:2000"}));
  EXPECT_EQ(f.outcome(0), "rejected");
}

TEST(PaneRequests, RepliesOverOneMebibyteAreTooLarge) {
  // The envelope's size without text, to reach the cap exactly.
  const std::size_t overhead =
      DataPlaneCodec::encodePaneRead(std::string(), std::nullopt, "r-1", Ecosystem::herdr).size();
  for (std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    PaneFixture f;
    // An 'x' needs no JSON escape, so each adds exactly one byte to the reply. With extra 0 the
    // reply is exactly at the cap, and with extra 1 it is one byte over.
    f.server->text = std::string(PaneRequests::replyCapBytes - overhead + extra, 'x');
    f.read(40);
    const auto replies = f.replies(1);
    if (extra == 0) {
      EXPECT_EQ(replies.at(0).size(), PaneRequests::replyCapBytes);
      EXPECT_EQ(f.outcome(), "ok");
    } else {
      // An oversized reply is replaced as a whole by a refusal; the text is not shortened to fit.
      EXPECT_EQ(replies.at(0), unavailable("paneReadResponse", "result_too_large"));
      EXPECT_EQ(f.outcome(), "rejected");
    }
  }
  PaneFixture f;
  // Each entry takes 68 bytes of JSON plus a comma, so 20000 of them come to about 1.38 million
  // bytes, above the 1048576 of a mebibyte.
  f.server->panes.assign(20000, domain::HerdrPaneListing{"agent-with-a-long-name", "a title", "%1"});
  f.list();
  EXPECT_EQ(f.replies(1).at(0), unavailable("paneListResponse", "result_too_large"));
}

TEST(PaneRequests, TextIsTypedOncePerDeviceAndRequestID) {
  // The journal is switched on because it is what remembers earlier sends.
  PaneFixture f(true);
  Device& first = f.device();
  Device& second = f.road->addDevice();
  f.send(first, "r-1");
  f.send(first, "r-1");
  f.send(second, "r-1");
  f.send(first, "r-2");
  // A failed send may have typed: a repeat gets the same answer, not a retry.
  f.server->failWith = std::make_exception_ptr(std::runtime_error("socket gone"));
  f.send(first, "r-3");
  // The server works again, so a retry would succeed and show up as a fifth call.
  f.server->failWith = nullptr;
  f.send(first, "r-3");
  // Six sends make four calls: r-1 from each device, r-2, and the failed r-3. Both repeats are
  // answered without typing.
  EXPECT_EQ(f.server->calls,
            (std::vector<std::string>{"send:%1:ls\n", "send:%1:ls\n", "send:%1:ls\n", "send:%1:ls\n"}));
  // These are the first device's replies alone, in the order r-1, r-1, r-2, r-3, r-3, so indexes 3
  // and 4 are the failed send and its repeat.
  const auto replies = f.replies(first, 5);
  EXPECT_EQ(replies.at(0), replies.at(1));
  EXPECT_EQ(replies.at(3), replies.at(4));
  EXPECT_NE(replies.at(4).find("daemon_unreachable"), std::string::npos);
}

}  // namespace pane_requests_test
