// The conversation store attached to the opencode connection on the scripted
// server, through the host contract scenarios.

#include <gtest/gtest.h>

#include <algorithm>

#include "bridges/opencode/bridge/tests/opencode_test_support.h"
#include "domain/connection_state.h"
#include "host-testing/contract_scenarios.h"
#include "store/tolm_store.h"

namespace varn::opencode {
namespace opencode_store_test {

using namespace opencode_test_support;
using domain::ConnectionState;
using support::Task;
namespace cs = host_testing::ContractScenarios;

// Puts a store on top of the connection and waits until its first snapshot has arrived. Sockets
// run on the real io_context while the store's timers follow a manual clock, so a task that needs
// both has to go through drive().
struct Stored : ServerFixture {
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});
  // Takes the clock declared above it, so the two members must keep this order.
  std::shared_ptr<store::TolmStore> store = store::TolmStore::make(ioc.get_executor(), clock, 600s);
  // Read afresh on each request for the listing, so a test can change what the server holds by
  // assigning to it.
  std::vector<std::string> transcript;  // the v1 message listing of s1

  Stored() {
    server->actAsV1();
    server->route("GET", "session", {200, "[" + sessionJSON("s1") + "," + sessionJSON("s2") + "]"});
    server->setHandler([this](const testing::ScriptedRequest& request) -> std::optional<testing::ScriptedResponse> {
      // Answers this one listing and leaves everything else to the routes.
      if (request.method != "GET" || request.path != "session/s1/message") return std::nullopt;
      std::string body = "[";
      // The body starts as "[", so its size is above 1 from the second entry on, and just those
      // get a comma in front.
      for (const auto& entry : transcript) body += (body.size() > 1 ? "," : "") + entry;
      return testing::ScriptedResponse{200, body + "]"};
    });
    server->route("GET", "session/s2/message", {200, "[]"});
    server->route("GET", "session/status", {200, "{}"});
    server->route("GET", "permission", {200, "[]"});
    makeConnection();
    drive(store->attach(*domain::HostSession::of(connection)));
    // The attach reads the first snapshot on its own; events of sessions the
    // bridge has not listed yet are not the store's.
    runUntil([&] { return server->openEventStreams("event") > 0 && drive(store->snapshot()).agents.size() == 2; });
  }
  // Detaches while the members and the fixture's io_context still exist, since a destructor's body
  // runs before they are destroyed.
  ~Stored() { drive(store->detach()); }

  // Runs a task to its end by turning the io_context and the manual clock in small alternating
  // steps. It is for calls from outside; code already running as a task awaits instead.
  template <class T>
  T drive(Task<T> task) {
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    // Measured in real time, as the manual clock moves with every round and says nothing about a
    // hang.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!handle.isDone() && std::chrono::steady_clock::now() < deadline) {
      // Every ready handler, socket work included, before the clock moves.
      ioc.restart();
      // Bounded, so that a round with idle sockets still returns and lets the clock move on by
      // 10ms; a task asleep on that clock would otherwise never wake.
      ioc.run_for(2ms);
      if (!handle.isDone()) clock->advance(10ms);
    }
    // Asks the task rather than the deadline, so one that finishes in the last round still counts.
    if (!handle.isDone()) throw std::runtime_error("the task did not finish in time");
    return valueOf(handle);
  }

  // The part id is "t-" plus the message id, so m-h gets t-m-h. The drop test below streams under
  // that same id, which makes the snapshot and the live updates speak of one part.
  static std::string entry(const std::string& id, const std::string& role, const std::string& text) {
    return R"({"info":)" + messageJSON(id, "s1", role) + R"(,"parts":[{"id":"t-)" + id +
           R"(","type":"text","text":")" + text + R"(","messageID":")" + id + R"(","sessionID":"s1"}]})";
  }
  cs::Action pushing(std::vector<std::string> events) {
    // The strings are captured by value because the action runs after this function has returned.
    return [this, events]() -> Task<void> {
      for (const auto& event : events) server->pushData("event", event);
      co_return;
    };
  }
  // Counts stored messages by id prefix. Repeats would be counted too, which is how a duplicate
  // shows up, and tests sharing one store need prefixes that do not overlap.
  cs::Count messagesWith(std::string prefix) {
    return [this, prefix]() -> Task<std::int64_t> {
      const domain::TolmSnapshot s = co_await store->snapshot();
      co_return std::count_if(s.messages.begin(), s.messages.end(),
                              [&](const domain::ChatMessage& m) { return m.id.starts_with(prefix); });
    };
  }
  static std::string messageEvent(const std::string& id, const std::string& role) {
    return eventJSON("message.updated", "{\"info\":" + messageJSON(id, "s1", role) + "}");
  }
};

// The scenarios run one after another on the same store, so each uses its own prefix and starts
// from what the one before left behind.
TEST(OpenCodeStore, TheContractScenariosHoldAgainstTheConnection) {
  Stored s;
  s.drive(cs::duplicatesAreAbsorbed(*s.clock, "opencode", s.pushing({Stored::messageEvent("m-dup", "user")}),
                                    s.messagesWith("m-dup")));
  // Sent in the order 3, 1, 2; all three have to be stored in the end.
  s.drive(cs::outOfOrderArrivalConverges(
      *s.clock, "opencode",
      s.pushing({Stored::messageEvent("m-o3", "assistant"), Stored::messageEvent("m-o1", "user"),
                 Stored::messageEvent("m-o2", "assistant")}),
      s.messagesWith("m-o"), 3));

  // The event stream drops while the server moves on; the store goes
  // offline, and attaching again (the owner's decision) resyncs it.
  cs::Action drop = [&s]() -> Task<void> {
    // Set before the stream drops, so that any later read already finds both messages. They are
    // never pushed as events, so the resync's snapshot is their one way into the store.
    s.transcript = {Stored::entry("m-r1", "user", "one"), Stored::entry("m-r2", "assistant", "two")};
    s.server->dropEvents();
    co_return;
  };
  cs::Check offline = [&s]() -> Task<bool> {
    const ConnectionState state = co_await s.store->connectionState();
    co_return state == ConnectionState::offline;
  };
  cs::Action reconnect = [&s]() -> Task<void> { co_await s.store->attach(*domain::HostSession::of(s.connection)); };
  s.drive(cs::connectionDropRecoversViaResync(*s.clock, "opencode", drop, offline, reconnect, s.messagesWith("m-r"), 2));

  // A reset: the server's sessions change under the bridge; the next full
  // read brings the store level.
  cs::Action reset = [&s]() -> Task<void> {
    s.server->route("GET", "session", {200, "[" + sessionJSON("s1") + "," + sessionJSON("s2") + "," + sessionJSON("s3") + "]"});
    // The new session needs a message listing as well, or the full read would fail.
    s.server->route("GET", "session/s3/message", {200, "[]"});
    s.server->dropEvents();
    // Attaching waits until the connection has noticed the drop. The wait sleeps on the manual
    // clock, which drive() advances while this task is pending.
    const ConnectionState expected = ConnectionState::offline;
    while (s.connection->state() != expected) co_await s.clock->sleep(10ms);
    co_await s.store->attach(*domain::HostSession::of(s.connection));
  };
  cs::Count agents = [&s]() -> Task<std::int64_t> {
    const domain::TolmSnapshot snapshot = co_await s.store->snapshot();
    co_return static_cast<std::int64_t>(snapshot.agents.size());
  };
  // The two sessions listed at the start plus s3.
  s.drive(cs::generationResetReconciles(*s.clock, "opencode", reset, agents, 3));

  // The same prompt twice reaches the server once.
  s.server->route("POST", "session/s1/message", {200, "{}"});
  // Returns the number of requests the server has seen so far, so a second submit of the same
  // command has to leave it at 1.
  cs::Submit prompt = [&s]() -> Task<std::int64_t> {
    // The last field, "c-1", is the same on each run, which marks both submits as one prompt.
    const domain::DomainCommand command = domain::SendMessageCommand{"s1", "hello", {}, "c-1"};
    co_await s.store->submit(command);
    co_return static_cast<std::int64_t>(s.server->requestsTo("POST", "session/s1/message").size());
  };
  s.drive(cs::commandIdempotencyOrTypedUnsupported("opencode", true, prompt));
}

TEST(OpenCodeStore, AReplayedPromptReplyEndsUpWholeInTheStore) {
  // The reply a language model would give, replayed from fixtures/ by the
  // scripted server.
  Stored s;
  // All lines are queued at once; the test then waits for the outcome and not for single steps.
  for (const auto& line : testing::ScriptedOpenCodeServer::fixtureLines("prompt_reply_v1.jsonl", "s1")) {
    s.server->pushData("event", line);
  }
  const auto reply = [&s]() -> std::optional<domain::ChatMessage> {
    const domain::TolmSnapshot snapshot = s.drive(s.store->snapshot());
    for (const auto& message : snapshot.messages) {
      // Matches the finished message alone, so the wait below does not end on a half-streamed
      // reply.
      if (message.id == "msg_0002" && message.state == domain::MessageState::done) return message;
    }
    return std::nullopt;
  };
  s.runUntil([&] { return reply().has_value(); });
  const domain::ChatMessage message = *reply();
  ASSERT_EQ(message.parts.size(), 3u);
  EXPECT_EQ(message.parts[0], domain::MessagePart::text("The file needs one line.", true));
  EXPECT_EQ(message.parts[1], domain::MessagePart::text("I will add the greeting. Done."));
  ASSERT_NE(message.parts[2].asFileEdit(), nullptr);
  EXPECT_EQ(message.parts[2].asFileEdit()->path, "hello.txt");
  // The status listing was empty at the attach, so the turn opened by the replay is the first one
  // of s1.
  EXPECT_EQ(message.turnID, "octurn-s1-1");
  const domain::TolmSnapshot snapshot = s.drive(s.store->snapshot());
  ASSERT_EQ(snapshot.permissions.size(), 1u);
  EXPECT_EQ(snapshot.permissions[0].id, "per_0001");
}

// The event stream drops in the middle of a reply. The resync's snapshot
// brings the reply as the server holds it by then, and the part's next
// update is taken against that, not against the text streamed before the
// drop.
TEST(OpenCodeStore, AReplyStreamedAcrossADropIsStoredAsTheServerHasIt) {
  Stored s;
  // Each update carries the full text so far, and the reducer works out the delta: after "Hello",
  // "Hello wor" becomes an append of " wor".
  const auto textPart = [](const std::string& text) {
    return eventJSON("message.part.updated", "{\"sessionID\":\"s1\",\"part\":" +
                                                 partJSON("t-m-h", "m-h", "s1", "text", ",\"text\":\"" + text + "\"") +
                                                 "}");
  };
  const auto stored = [&s]() -> std::optional<domain::MessagePart> {
    const domain::TolmSnapshot snapshot = s.drive(s.store->snapshot());
    for (const auto& message : snapshot.messages) {
      // Insists on a single part: if the resync added the text a second time, nothing would match
      // and the waits below would fail.
      if (message.id == "m-h" && message.parts.size() == 1) return message.parts[0];
    }
    return std::nullopt;
  };
  s.server->pushData("event", Stored::messageEvent("m-h", "assistant"));
  s.server->pushData("event", textPart("Hello"));
  s.server->pushData("event", textPart("Hello wor"));
  s.runUntil([&] { return stored() == domain::MessagePart::text("Hello wor"); });

  // While the stream is down the reply grows by "ld", which no event ever delivers.
  s.transcript = {Stored::entry("m-h", "assistant", "Hello world")};
  s.server->dropEvents();
  // Attaching follows once the connection is known to be offline, so the attach starts a new pass.
  s.runUntil([&] { return s.connection->state() == ConnectionState::offline; });
  s.drive(s.store->attach(*domain::HostSession::of(s.connection)));
  s.runUntil([&] { return stored() == domain::MessagePart::text("Hello world"); });
  // The part's last update, delivered again after the reconnection.
  s.server->pushData("event", textPart("Hello world"));
  // The repeated update should leave no trace to wait for. This message follows it on the same
  // stream, so once it is stored, the update has been dealt with.
  s.server->pushData("event", Stored::messageEvent("m-marker", "user"));
  // The temporary made by messagesWith lives until the end of this full expression, so the prefix
  // it captured outlasts the driven task.
  s.runUntil([&] { return s.drive(s.messagesWith("m-marker")()) == 1; });
  // Measured against the old "Hello wor", the repeat would append "ld" again and give "Hello
  // worldld".
  EXPECT_EQ(stored(), domain::MessagePart::text("Hello world"));
  // Checks that the next real growth starts from the snapshot too: "!" is appended, where the
  // older text would give "ld!".
  s.server->pushData("event", textPart("Hello world!"));
  s.server->pushData("event", Stored::messageEvent("m-marker-2", "user"));
  // The longer prefix is needed because "m-marker" now matches both markers.
  s.runUntil([&] { return s.drive(s.messagesWith("m-marker-2")()) == 1; });
  EXPECT_EQ(stored(), domain::MessagePart::text("Hello world!"));
}

}  // namespace opencode_store_test
}  // namespace varn::opencode
