/*
 * Drives the daemon host connection end to end against a scripted daemon, on an event loop and a
 * clock that moves only when a test advances it. Most tests build one fixture that seeds a
 * workspace and an agent, wires a host to the daemon and records each state and fatal report; the
 * remaining ones assemble a connection from files or call its translation helpers directly. Events
 * go from the daemon through the host into the store, and commands travel back the same way. Tests
 * arm a fault marker before the drop that makes it matter, then advance the clock through the
 * reconnect delay and wait for a condition.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "bridges/happy/agent-socket/agent_socket_host_connection.h"
#include "bridges/happy/agent-socket/tests/agent_socket_test_support.h"
#include "domain/prepared_image_payload.h"
#include "host-testing/contract_scenarios.h"
#include "support/tests/expect_raises.h"
#include "support/text.h"
#include "store/tests/tolm_store_fixture.h"

namespace varn::happy {
namespace agent_socket_host_test {

using namespace agent_socket_test_support;
using namespace domain;
using namespace std::chrono_literals;
using support::Task;
using FatalReason = AgentSocketHostConnection::FatalReason;
namespace cs = host_testing::ContractScenarios;

// A store attached to the daemon host on the scripted daemon, on one
// io_context and one manual clock.
struct HostedDaemon : store::testing::StoreFixture {
  // Built from the base fixture's loop and clock, which exist by then because bases are
  // constructed before members. It is declared ahead of the host, so the host is destroyed first.
  DaemonFixture d{ioc, clock};
  std::shared_ptr<AgentSocketHostConnection> host;
  // Shared with the host's callbacks, which may outlive this fixture's members.
  std::shared_ptr<std::vector<FatalReason>> fatalReports = std::make_shared<std::vector<FatalReason>>();
  std::shared_ptr<std::vector<ConnectionState>> stateReports = std::make_shared<std::vector<ConnectionState>>();
  // The two references give tests plain access to the shared vectors. They bind to what the
  // pointers above hold, so they must stay declared after them.
  std::vector<FatalReason>& fatal = *fatalReports;
  std::vector<ConnectionState>& states = *stateReports;
  std::string agentID;

  // The token reaches only the host's bridge. Seeding and agent creation use the fixture's default
  // bridge, so a test can pass "wrong" and still start with a workspace and an agent in the
  // daemon.
  explicit HostedDaemon(std::string token = "secret-token") {
    d.startDaemon();
    d.run(d.daemon->seedWorkspace("w1", "Work"));
    agentID = d.run(d.bridge()->createAgent("w1", "Agent")).id;
    host = AgentSocketHostConnection::make(d.bridge(std::move(token)),
                                           [reports = fatalReports](FatalReason r) { reports->push_back(r); });
    // Registering reports the current state at once, which is why the recorded states begin with
    // idle before any connect.
    host->setOnStateChange([reports = stateReports](ConnectionState s) { reports->push_back(s); });
  }
  // Teardown needs a running loop, so it happens here, while the loop, the clock and the daemon
  // still exist. The store lets go before the host disconnects. A test may already have
  // disconnected the host itself, so the second disconnect has to be harmless.
  ~HostedDaemon() {
    d.run(store->detach());
    d.run(host->disconnect());
  }

  // Waits for two things because they can come at different moments: the host being online, and
  // the store holding the seeded agent. Tests that go on to address the agent depend on the
  // second.
  void attach() {
    d.run(store->attach(*HostSession::of(host)));
    d.until([&] { return host->state() == ConnectionState::online && storeHas(agentID); });
  }
  bool storeHas(const std::string& id) {
    const TolmSnapshot s = d.run(store->snapshot());
    return std::any_of(s.agents.begin(), s.agents.end(), [&](const AgentSummary& a) { return a.id == id; });
  }
  // Runs a scenario to its end, moving the clock in 10 ms steps.
  template <class T>
  T drive(Task<T> task) {
    // Each step lets ready work finish before it moves the clock, so a scenario that needs no time
    // leaves the clock alone. The bound is 2000 steps of 10 ms, or 20 s of manual time, after
    // which the loop stops even if the task is still waiting.
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    for (int step = 0; step < 2000 && !handle.isDone(); ++step) {
      d.settle();
      if (handle.isDone()) break;
      clock->advance(10ms);
    }
    d.settle();
    return support::testing::finishedValue(ioc, handle);
  }
  // Builds the payload of a message.created event for the seeded agent, with one text part. The id
  // is pasted in unescaped, so it must not contain quotes or backslashes.
  std::string message(const std::string& id, std::int64_t createdAt) const {
    return R"({"agentId":")" + agentID + R"(","message":{"id":")" + id + R"(","role":"assistant","createdAt":)" +
           std::to_string(createdAt) + R"(,"content":[{"type":"text","text":"hi"}]}})";
  }
  // The events are captured by value because the action runs after this call has returned. They
  // live in the closure, not in the coroutine, so the action must outlive the task it starts. Each
  // event is awaited before the next, which keeps the order given.
  cs::Action emitting(std::vector<std::pair<std::string, std::string>> events) {
    return [this, events]() -> Task<void> {
      for (const auto& [type, payload] : events) co_await d.daemon->emitTestEvent(type, payload);
    };
  }
  // Counts by id prefix, so one test can run several scenarios on one store as long as their
  // prefixes stay distinct: "m-o" matches m-o1, m-o2 and m-o3 but not m-dup or m-r1.
  cs::Count messagesWith(std::string prefix) {
    return [this, prefix]() -> Task<std::int64_t> {
      const TolmSnapshot s = co_await store->snapshot();
      co_return std::count_if(s.messages.begin(), s.messages.end(),
                              [&](const ChatMessage& m) { return m.id.starts_with(prefix); });
    };
  }
  // The count is cumulative over the daemon's recorded request heads, so callers must allow for
  // requests made earlier in the test.
  std::size_t requestsTo(std::string_view fragment) const {
    const std::vector<std::string> heads = d.daemon->heads();
    return std::count_if(heads.begin(), heads.end(), [&](const std::string& h) { return h.find(fragment) != std::string::npos; });
  }
};

TEST(AgentSocketHostConnection, AssemblesOnlyWithASocketAndALoadableToken) {
  DaemonFixture f;
  const std::string token = f.dir.path + "/token";
  int asked = 0;
  // The probe counts the call and then answers false through the comma operator. The token file
  // does not exist yet either.
  const auto missing = AgentSocketHostConnection::makeIfPresent(
      f.ioc.get_executor(), f.socketPath, token, [&](const std::string&) { return ++asked, false; });
  EXPECT_FALSE(missing.connection);
  // The notice names both paths and does not say which of the two was the obstacle.
  EXPECT_EQ(missing.skipped, "happy agent daemon 未检出（socket " + f.socketPath + " 或 token " + token +
                                 " 缺席/不可读）——桥未装配");
  // A token of blanks counts as no token. The probe below answers true, so the blank content is
  // what leaves the connection unassembled. The temporary stream closes at the end of its
  // statement, so the text is on disk before the file is read.
  std::ofstream(token) << "   ";
  ::chmod(token.c_str(), 0600);
  const auto empty = AgentSocketHostConnection::makeIfPresent(f.ioc.get_executor(), f.socketPath, token,
                                                              [](const std::string&) { return true; });
  EXPECT_TRUE(empty.skipped);
  // Reopening truncates the file but keeps its 0600 mode, so only the content differs from the
  // refused case.
  std::ofstream(token) << "secret-token";
  const auto made = AgentSocketHostConnection::makeIfPresent(f.ioc.get_executor(), f.socketPath, token,
                                                             [](const std::string&) { return true; });
  ASSERT_TRUE(made.connection);
  EXPECT_FALSE(made.skipped);
  EXPECT_EQ(made.connection->descriptor().id, "happy-agent-socket");
  EXPECT_EQ(made.connection->descriptor().name, "Happy");
  EXPECT_TRUE(made.connection->capabilities().isEmpty());
  std::vector<ConnectionState> told;
  made.connection->setOnStateChange([&](ConnectionState s) { told.push_back(s); });
  // The handler was told idle during registration, without the loop having run.
  EXPECT_EQ(told, std::vector<ConnectionState>{ConnectionState::idle});
}

// The daemon bridge keeps every guarantee of the host contract against the
// conversation store.
TEST(AgentSocketHostConnection, KeepsTheHostContractAgainstTheScriptedDaemon) {
  HostedDaemon h;
  h.attach();
  h.drive(cs::duplicatesAreAbsorbed(*h.clock, "happy", h.emitting({{"message.created", h.message("m-dup", 1000)}}),
                                    h.messagesWith("m-dup")));
  // The events arrive with creation times 3000, 1000 and 2000, and all three must end up in the
  // store.
  h.drive(cs::outOfOrderArrivalConverges(*h.clock, "happy",
                                         h.emitting({{"message.created", h.message("m-o3", 3000)},
                                                     {"message.created", h.message("m-o1", 1000)},
                                                     {"message.created", h.message("m-o2", 2000)}}),
                                         h.messagesWith("m-o"), 3));

  // A drop: the host goes offline and the daemon moves on; attaching again
  // resumes the journal from the host's cursor.
  cs::Action drop = [&h]() -> Task<void> {
    // The disconnect is awaited first, so both messages are emitted while the host is not
    // listening. They can reach the store only after the reattach.
    co_await h.host->disconnect();
    co_await h.d.daemon->emitTestEvent("message.created", h.message("m-r1", 4000));
    co_await h.d.daemon->emitTestEvent("message.created", h.message("m-r2", 5000));
  };
  // Asks the store, not the host, so the drop must also have travelled that far.
  cs::Check offline = [&h]() -> Task<bool> {
    const ConnectionState state = co_await h.store->connectionState();
    co_return state == ConnectionState::offline;
  };
  cs::Action reconnect = [&h]() -> Task<void> { co_await h.store->attach(*HostSession::of(h.host)); };
  h.drive(cs::connectionDropRecoversViaResync(*h.clock, "happy", drop, offline, reconnect, h.messagesWith("m-r"), 2));

  // A reset of the daemon's numbering (a gap): the fresh snapshot brings an
  // agent made meanwhile.
  cs::Action reset = [&h]() -> Task<void> {
    // The marker is set before the connections drop, so that the next stream attempt meets the
    // gap.
    h.d.signal("cursor-gap.ok");
    h.d.daemon->dropConnections();
    const std::shared_ptr<AgentSocketBridge> bridge = h.d.bridge();  // outlives its call
    auto creating = bridge->createAgent("w1", "Later");
    (void)co_await std::move(creating);
  };
  cs::Count agents = [&h]() -> Task<std::int64_t> {
    const TolmSnapshot s = co_await h.store->snapshot();
    co_return static_cast<std::int64_t>(s.agents.size());
  };
  h.drive(cs::generationResetReconciles(*h.clock, "happy", reset, agents, 3));  // the project, Agent, Later

  // An answer to a permission request reaches the daemon once.
  const DomainCommand ask = SendMessageCommand{h.agentID, "HAPPY-APPROVAL-REQUEST now", {}, "ask-1"};
  (void)h.d.run(h.store->submit(ask));
  // The request arrives through the event stream some time after the submit, and front() below
  // needs a non-empty list.
  h.d.until([&] { return !h.d.run(h.store->snapshot()).permissions.empty(); });
  const std::string requestID = h.d.run(h.store->snapshot()).permissions.front().id;
  // Every call submits the same answer and returns the total of answer requests so far, so a
  // repeat that got through to the daemon would show as a higher number. The space after "/answer"
  // matches the end of the request path.
  cs::Submit answer = [&h, requestID]() -> Task<std::int64_t> {
    const DomainCommand command = RespondToPermissionCommand{requestID, "approve"};
    co_await h.store->submit(command);
    co_return static_cast<std::int64_t>(h.requestsTo("/answer "));
  };
  h.drive(cs::commandIdempotencyOrTypedUnsupported("happy", true, answer));
  EXPECT_TRUE(h.fatal.empty());
}

TEST(AgentSocketHostConnection, ConnectsThroughLegalStatesAndReportsARejectedTokenOnce) {
  HostedDaemon h("wrong");
  EXPECT_THROW(h.d.run(h.host->connect()), AgentBridgeError);
  EXPECT_EQ(h.host->state(), ConnectionState::offline);
  // The second refusal repeats the connecting and offline states but adds no second fatal report.
  EXPECT_THROW(h.d.run(h.host->connect()), AgentBridgeError);
  EXPECT_EQ(h.fatal, std::vector<FatalReason>{FatalReason::bootstrapAuthRejected});
  EXPECT_EQ(h.states, (std::vector<ConnectionState>{ConnectionState::idle, ConnectionState::connecting,
                                                     ConnectionState::offline, ConnectionState::connecting,
                                                     ConnectionState::offline}));
  // A bootstrap without connect reports the steps the table asks for.
  HostedDaemon g;
  (void)g.d.run(g.host->bootstrap());
  // The online state is awaited instead of being assumed when bootstrap returns, since it depends
  // on the stream.
  g.d.until([&] { return g.host->state() == ConnectionState::online; });
  EXPECT_EQ(g.states, (std::vector<ConnectionState>{ConnectionState::idle, ConnectionState::connecting,
                                                     ConnectionState::online}));
  for (std::size_t i = 1; i < g.states.size(); ++i) EXPECT_TRUE(canTransition(g.states[i - 1], g.states[i]));
  // Disconnecting a connection that never connected stays within the table too.
  HostedDaemon idle;
  // Starts from idle with no connect before it; the state must still end as offline.
  idle.d.run(idle.host->disconnect());
  for (std::size_t i = 1; i < idle.states.size(); ++i) EXPECT_TRUE(canTransition(idle.states[i - 1], idle.states[i]));
  EXPECT_EQ(idle.host->state(), ConnectionState::offline);
}

// The daemon goes away: the stream waits between attempts (degraded), the
// store's own connect fails (offline), and the stream's next wait must not
// report the host online on its way back to degraded: a daemon that is down
// is never online.
TEST(AgentSocketHostConnection, ADaemonThatIsDownIsNeverReportedOnline) {
  HostedDaemon h;
  h.attach();
  h.d.daemon->stop();
  h.d.until([&] { return h.host->state() == ConnectionState::degraded; });
  EXPECT_THROW(h.d.run(h.host->connect()), AgentBridgeError);
  EXPECT_EQ(h.host->state(), ConnectionState::offline);
  // Marks the end of the history so far, so that only reports made after the failed connect are
  // searched for online.
  const std::size_t down = h.states.size();
  // Two seconds span the first three reconnect waits of 250 ms, 500 ms and 1 s, 1.75 s together.
  h.d.advance(2s, 50ms);  // the stream's next attempts fail as well
  // Without at least one new report the range below would be empty and the search for online would
  // pass without testing anything.
  h.d.until([&] { return h.states.size() > down; });
  const std::vector<ConnectionState> after(h.states.begin() + static_cast<std::ptrdiff_t>(down), h.states.end());
  EXPECT_EQ(std::count(after.begin(), after.end(), ConnectionState::online), 0);
  for (std::size_t i = 1; i < h.states.size(); ++i) EXPECT_TRUE(canTransition(h.states[i - 1], h.states[i]));
}

// Every fault of the daemon is survived: a dropped socket (reconnect with
// backoff, resume from the cursor), a gap (a fresh snapshot), one rejection,
// a slow stream; the daemon's draining notice degrades the host.
TEST(AgentSocketHostConnection, SurvivesEveryFaultMarker) {
  HostedDaemon h;
  h.attach();
  // The temporary closure holds the prefix that its coroutine reads. It lives to the end of the
  // full expression, by which time run has returned the value; keeping the task for later would
  // leave it reading a destroyed closure.
  const auto count = [&](std::string prefix) { return h.d.run(h.messagesWith(std::move(prefix))()); };
  const auto recovered = [&] { return h.host->state() == ConnectionState::online; };

  h.d.signal("sock-drop.ok");
  // Degraded is awaited before the emit, so the event falls into the time without a stream and has
  // to come back through the resume.
  h.d.until([&] { return h.host->state() == ConnectionState::degraded; });
  h.d.run(h.d.daemon->emitTestEvent("message.created", h.message("f-drop", 1000)));
  h.d.advance(250ms, 50ms);
  h.d.until([&] { return recovered() && count("f-drop") == 1; });

  h.d.signal("cursor-gap.ok");
  h.d.signal("sock-drop.ok");
  h.d.run(h.d.daemon->emitTestEvent("message.created", h.message("f-gap", 2000)));
  h.d.advance(250ms, 50ms);
  // Being online is not enough here, because the host may not yet have noticed the drop. The
  // bootstrap count shows that a snapshot was fetched; it runs from the daemon's start, so the 3
  // includes earlier requests.
  h.d.until([&] { return recovered() && h.requestsTo("GET /v0/bootstrap/desktop") >= 3; });
  h.d.run(h.d.daemon->emitTestEvent("message.created", h.message("f-after-gap", 3000)));
  h.d.until([&] { return count("f-after-gap") == 1; });

  // Two markers work together: the drop forces a new attempt, and the one-shot rejection meets it.
  // The delay then doubles from 250 ms to 500 ms.
  h.d.signal("auth-401.ok");
  h.d.signal("sock-drop.ok");
  h.d.advance(250ms, 50ms);  // the rejected attempt
  h.d.advance(500ms, 50ms);  // the next one
  h.d.until(recovered);
  EXPECT_TRUE(h.fatal.empty());

  // A slow stream: the next turn's reply arrives in pieces a second apart.
  h.d.signal("slow-stream.ok");
  const DomainCommand send = SendMessageCommand{h.agentID, "HAPPY-TURN-7 go", {}, "slow-1"};
  (void)h.d.run(h.store->submit(send));
  // Reads the store afresh on each call and returns the first text part of the daemon's reply. An
  // empty string means that no reply text has arrived yet.
  const auto replyText = [&]() -> std::string {
    const TolmSnapshot s = h.d.run(h.store->snapshot());
    for (const ChatMessage& m : s.messages) {
      if (m.id.starts_with("mockmsg") && !m.parts.empty() && m.parts[0].asText()) return m.parts[0].asText()->content;
    }
    return {};
  };
  const std::string full = testing::HappyMockScenarios::turnReply(7);
  h.d.until([&] { return !replyText().empty(); });
  // Pieces are 18 graphemes long: 18 at once, 36 after one second, and the whole reply after two.
  EXPECT_EQ(support::graphemeCount(replyText()), 18u);
  h.d.advance(1s, 250ms);
  EXPECT_EQ(support::graphemeCount(replyText()), 36u);
  h.d.advance(1s, 250ms);
  h.d.until([&] { return replyText() == full; });

  // Placed last because it leaves the host degraded, while the steps above wait for it to be
  // online.
  h.d.run(h.d.daemon->emitTestEvent("daemon.draining", "{}"));
  h.d.until([&] { return h.host->state() == ConnectionState::degraded; });
  for (std::size_t i = 1; i < h.states.size(); ++i) EXPECT_TRUE(canTransition(h.states[i - 1], h.states[i]));
}

// A token rewritten on disk to one the daemon refuses: three rejections in a
// row end the stream, the host goes offline, subscribers' streams end, and the
// owner hears of it once.
TEST(AgentSocketHostConnection, ThreeRejectionsOfTheStreamAreFatal) {
  store::testing::StoreFixture s;
  DaemonFixture d(s.ioc, s.clock);
  d.startDaemon();
  const std::string tokenPath = d.dir.path + "/token";
  std::ofstream(tokenPath) << "secret-token";
  ::chmod(tokenPath.c_str(), 0600);
  std::vector<FatalReason> fatal;
  auto outcome = AgentSocketHostConnection::makeIfPresent(s.ioc.get_executor(), d.socketPath, tokenPath, {},
                                                          [&](FatalReason r) { fatal.push_back(r); }, d.clock);
  ASSERT_TRUE(outcome.connection);
  auto host = outcome.connection;
  std::vector<ConnectionState> states;
  host->setOnStateChange([&](ConnectionState state) { states.push_back(state); });
  (void)d.run(host->bootstrap());
  // The task shares ownership of the stream, so the stream stays valid for as long as the task
  // reads from it.
  auto subscriber = std::make_shared<support::AsyncStream<SyncEvent>>(host->events());
  bool ended = false;
  support::spawn(s.ioc.get_executor(), [subscriber, &ended]() -> Task<void> {
    // The events themselves are discarded; what matters is that next() finally yields nothing,
    // which sets the flag.
    while (co_await subscriber->next()) {
    }
    ended = true;
  });
  d.until([&] { return host->state() == ConnectionState::online; });
  // The running host picks up the new content, so the token is read again for later attempts. The
  // rewrite must come before the drop, or the first reconnect could still present the accepted
  // token.
  std::ofstream(tokenPath, std::ios::trunc) << "changed-token";
  d.daemon->dropConnections();
  // Attempts fall 0.25 s, 0.75 s and 1.75 s after the drop, and each one is refused.
  d.advance(250ms, 50ms);  // the stream ended normally: the base delay
  d.advance(500ms, 50ms);  // the first rejection
  d.advance(1s, 50ms);     // the second; the third is fatal
  d.until([&] { return ended; });
  EXPECT_EQ(fatal, std::vector<FatalReason>{FatalReason::streamAuthRejected});
  EXPECT_EQ(host->state(), ConnectionState::offline);
  EXPECT_EQ(std::count(states.begin(), states.end(), ConnectionState::offline), 2);
}

TEST(AgentSocketHostConnection, CarriesCommandsAndMapsTheirFailures) {
  HostedDaemon h;
  h.attach();
  const CommandReceipt sent = h.d.run(h.host->send(SendMessageCommand{h.agentID, "hello", {}, "m1"}));
  // The receipt's id is built from the agent's id, not from the message id "m1".
  EXPECT_EQ(sent.commandID, "send-" + h.agentID);
  EXPECT_EQ(sent.state, ReceiptState::accepted);
  EXPECT_FALSE(sent.resolvedAt);
  // Exact equality holds because the manual clock does not move on its own.
  EXPECT_EQ(sent.submittedAt, h.clock->now());
  EXPECT_EQ(h.d.run(h.host->sendInterrupt(h.agentID, "t")).commandID, "interrupt-" + h.agentID);

  // Returns the typed error for a command that must fail. Another exception type passes through,
  // and a command that succeeds ends in the logic_error, so neither can be mistaken for the
  // expected failure.
  const auto failure = [&](DomainCommand command) {
    try {
      (void)h.d.run(h.host->send(std::move(command)));
    } catch (const AgentSocketFaceError& error) {
      return error;
    }
    throw std::logic_error("no error");
  };
  const AgentSocketFaceError attachments = failure(SendMessageCommand{
      h.agentID, "x", {PreparedImagePayload{PreparedImageReference{}}}, "m2"});
  EXPECT_EQ(attachments.description(), "agent-socket attachments unsupported");
  const AgentSocketFaceError unknown = failure(RespondToPermissionCommand{"nope", "approve"});
  EXPECT_EQ(unknown.description(), "agent-socket question unknown/not pending: nope");
  // This refusal comes from the daemon, and its status and body are kept in the error text.
  const AgentSocketFaceError missing = failure(SendMessageCommand{"no-such-agent", "x", {}, "m3"});
  EXPECT_EQ(missing.description(), R"(agent-socket http 404: {"error":"agent not found"})");
  EXPECT_EQ(missing.status(), 404);
  // An exception of a foreign type is reported as unreachable with its type name; its own text,
  // "x", does not appear.
  EXPECT_EQ(AgentSocketHostConnection::faceError(std::make_exception_ptr(std::out_of_range("x"))).description(),
            "agent-socket unreachable: transport failure: std::out_of_range");

  // Thread creation: local mode in a known workspace; refusals as results.
  AgentSocketThreadCreation& creation = h.host->threadCreation();
  // One selection is changed step by step, so each case inherits the fields set before it.
  ThreadSelection selection;
  selection.projectID = "w1";
  const HostCreationResult created = h.d.run(creation.create("op", selection));
  ASSERT_TRUE(std::holds_alternative<HostCreationCreated>(created));
  EXPECT_EQ(std::get<HostCreationCreated>(created).key.hostID, "happy-agent-socket");
  // A refusal by the daemon comes back as a result value, whereas the two invalid selections after
  // it are thrown.
  selection.projectID = "missing";
  EXPECT_EQ(h.d.run(creation.create("op", selection)), HostCreationResult(HostCreationFailed{"daemon-http-400", {}}));
  selection.projectID = "";
  EXPECT_RAISES(ThreadCreationError::invalidSelection, (void)h.d.run(creation.create("op", selection)));
  // The project id is still empty here, yet the error is unsupported, so the mode is judged before
  // the project.
  selection.mode = ThreadWorkMode::worktree;
  EXPECT_RAISES(ThreadCreationError::unsupported, (void)h.d.run(creation.create("op", selection)));
  const AgentSocketThreadCreation::Catalog catalog = h.d.run(creation.catalog());
  EXPECT_EQ(catalog.workspaces.size(), 1u);
  EXPECT_EQ(catalog.models.front().modelID, "mock-1");
  // The "op" passed here was used for a successful creation above, but it can be neither cancelled
  // nor looked up afterwards.
  EXPECT_EQ(h.d.run(creation.cancel("op", "r")), HostCreationCancellationResult::unsupported);
  EXPECT_EQ(h.d.run(creation.lookup("op", std::nullopt)), HostCreationResult(HostCreationUnknown{}));
}

TEST(AgentSocketHostConnection, TranslatesUpsertsIntoPartEvents) {
  ChatMessage before;
  before.id = "m";
  before.parts = {MessagePart::text("a"), MessagePart::toolCall(ToolCallPart("c", "bash", "bash", "", {}, ToolCallState::running, {}, {}, {}, {})),
                  MessagePart::text("same")};
  // The copy is independent, so changing the tool call in place leaves the earlier version as it
  // was.
  ChatMessage after = before;
  after.parts[0] = MessagePart::text("ab", true);
  after.parts[1].asToolCall()->state = ToolCallState::done;
  after.parts.push_back(MessagePart::status("new"));
  const std::vector<SyncEvent> events = AgentSocketHostConnection::partEvents(before, after);
  // Parts are compared by index. Index 2 is equal on both sides and yields nothing, which leaves a
  // text change, a state change and an append.
  ASSERT_EQ(events.size(), 3u);
  // Although "ab" merely extends "a", the delta replaces the whole text and does not send just the
  // added "b".
  EXPECT_EQ(events[0], SyncEvent(sync_event::MessageDelta{"m", 0, TextDelta::replace("ab"), std::nullopt}));
  EXPECT_EQ(events[1], SyncEvent(sync_event::PartStateChanged{"m", 1, ToolCallState::done, std::nullopt}));
  EXPECT_EQ(events[2], SyncEvent(sync_event::PartAppended{"m", MessagePart::status("new")}));
}

TEST(AgentSocketHostConnection, RemembersTheLast50000SentMessagesOnly) {
  const auto message = [](std::size_t i, const std::string& text) {
    ChatMessage m;
    m.id = "m" + std::to_string(i);
    m.parts = {MessagePart::text(text)};
    return m;
  };
  AgentSocketHostConnection::SentMessages sent;
  std::vector<SyncEvent> events;
  // The inclusive bound sends one message more than the limit, m0 to m50000, so m0 is pushed out
  // by the last.
  for (std::size_t i = 0; i <= AgentSocketHostConnection::kMaxSentMessages; ++i) sent.upsert(message(i, "a"), events);
  EXPECT_EQ(events.size(), AgentSocketHostConnection::kMaxSentMessages + 1) << "each new message sent whole";
  EXPECT_EQ(sent.size(), AgentSocketHostConnection::kMaxSentMessages);
  events.clear();
  // The oldest was forgotten: its next upsert is sent whole again.
  sent.upsert(message(0, "ab"), events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], SyncEvent(sync_event::MessageAppended{message(0, "ab")}));
  // The next oldest is still known (m0 came back and pushed m1 out, so m2 is diffed).
  events.clear();
  // Checked before m1, because bringing m1 back pushes out a further entry, which could be m2.
  sent.upsert(message(2, "ab"), events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], SyncEvent(sync_event::MessageDelta{"m2", 0, TextDelta::replace("ab"), std::nullopt}));
  events.clear();
  sent.upsert(message(1, "ab"), events);
  EXPECT_EQ(events, (std::vector<SyncEvent>{sync_event::MessageAppended{message(1, "ab")}}));
  sent.clear();
  EXPECT_EQ(sent.size(), 0u);
}

}  // namespace agent_socket_host_test
}  // namespace varn::happy
