// The cloud relay's presence and terminal loops on the manual clock: the
// backoff over its table, long-lived connections, the engine state, tokens,
// cancellation.

#include <gtest/gtest.h>

#include <deque>

#include "connector/engine/tests/engine_fakes.h"

namespace cloud_loops_test {

using namespace engine_fakes;
using namespace varn;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One connection attempt as the test scripts it: acknowledged or not, how
// long it stays up, and whether it then fails or ends normally.
struct Attempt {
  bool acknowledged = false;
  support::Duration lasts{};
  // Together with the zero duration this default makes an unscripted attempt fail at the instant
  // it starts.
  bool fails = true;
};

// Attempts not scripted fail at once.
struct Script {
  // The clock may be null here, but it must be set before the first play, which reads it at once.
  explicit Script(std::shared_ptr<support::ManualClock> clock) : clock(std::move(clock)) {}

  // Plays the next scripted attempt. Start and token are recorded before anything can throw, so
  // failed attempts count too. The arguments are taken by value because the coroutine may sleep
  // long after its caller's variables are gone.
  support::Task<void> play(std::string token, std::function<void()> acknowledged) {
    starts.push_back(clock->monotonicNow());
    tokens.push_back(std::move(token));
    // Copied out and popped before the sleep, so that the queue may change while this attempt is
    // still up.
    Attempt attempt;
    if (!attempts.empty()) {
      attempt = attempts.front();
      attempts.pop_front();
    }
    // The terminal passes an empty function, and calling an empty std::function would throw.
    if (attempt.acknowledged && acknowledged) acknowledged();
    // An attempt of zero length skips the sleep and ends without any clock time passing.
    if (attempt.lasts > support::Duration::zero()) co_await clock->sleep(attempt.lasts);
    if (attempt.fails) throw std::runtime_error("connection failed");
  }

  // Seconds between consecutive attempt starts, in whole milliseconds.
  std::vector<std::int64_t> gapsMs() const {
    // A gap runs from start to start, so it holds the attempt's lifetime plus the wait after it:
    // 12 s up and a 1 s wait give 13000. With fewer than two starts the result is empty.
    std::vector<std::int64_t> out;
    for (std::size_t i = 1; i < starts.size(); ++i) {
      out.push_back(std::chrono::duration_cast<milliseconds>(starts[i] - starts[i - 1]).count());
    }
    return out;
  }

  std::shared_ptr<support::ManualClock> clock;
  std::deque<Attempt> attempts;
  std::vector<support::Instant> starts;
  std::vector<std::string> tokens;
};

class ScriptedPresence final : public RelayPresence {
 public:
  explicit ScriptedPresence(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  support::Task<void> heartbeat(std::string connectorID, std::string token,
                                std::function<void()> acknowledged) override {
    connectorIDs.push_back(std::move(connectorID));
    co_await script_->play(std::move(token), std::move(acknowledged));
  }
  void close() override { ++closes; }
  std::vector<std::string> connectorIDs;
  int closes = 0;

 private:
  std::shared_ptr<Script> script_;
};

// Carries nothing: the session factory in Cloud ignores the socket and plays the script instead.
class ScriptedSocket final : public RelayTerminalSocket {};

// Opening always succeeds; the sessions' run plays the script.
class ScriptedTerminal final : public RelayTerminalChannel {
 public:
  support::Task<std::shared_ptr<RelayTerminalSocket>> openKiv(std::string token) override {
    // The terminal's tokens are kept here, at opening, since the sessions' run receives none.
    tokens.push_back(std::move(token));
    if (failOpen) throw std::runtime_error("cannot open");
    co_return std::make_shared<ScriptedSocket>();
  }
  std::vector<std::string> tokens;
  bool failOpen = false;
};

class ScriptedSessions final : public ConnectorTerminalSessions {
 public:
  explicit ScriptedSessions(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  support::Task<void> run() override {
    // Both stay empty, so the terminal script records blank tokens, and an attempt marked
    // acknowledged has no effect there.
    std::string token;
    std::function<void()> acknowledged;
    co_await script_->play(std::move(token), std::move(acknowledged));
  }

 private:
  std::shared_ptr<Script> script_;
};

class Channel final : public RelayOperationChannel {
 public:
  explicit Channel(RelayOperationPurpose purpose) : purpose(purpose) {}
  RelayOperationPurpose purpose;
};

class Clients final : public RelayClientMaking {
 public:
  std::shared_ptr<RelayOperationChannel> operationChannel(const std::string& origin, const std::string& connectorID,
                                                          RelayOperationPurpose purpose,
                                                          std::optional<std::string> resumeProof) override {
    // The fake serves only fresh channels for a named connector; a resume proof or an empty
    // connector id is answered as a bad URL.
    if (resumeProof || connectorID.empty()) support::raise(RelayTransportError::badURL, origin);
    // Clearing pairingChannel makes only the pairing purpose fail, so the other channels can still
    // be built.
    if (purpose == RelayOperationPurpose::pairing && !pairingChannel) support::raise(RelayTransportError::badURL, origin);
    return std::make_shared<Channel>(purpose);
  }
  bool pairingChannel = true;
  std::shared_ptr<RelayPresence> presence(const std::string& origin) override {
    // Recorded before the check, so a refused request is counted as well. One entry after many
    // reconnects means the client was built once and reused.
    origins.push_back(origin);
    if (!presenceClient) support::raise(RelayTransportError::badURL, origin);
    return presenceClient;
  }
  std::shared_ptr<RelayTerminalChannel> terminalChannel(const std::string& origin, const std::string&) override {
    if (!terminalClient) support::raise(RelayTransportError::badURL, origin);
    return terminalClient;
  }
  support::Task<void> revokeDevicePairing(std::string origin, std::string connectorID, std::string device,
                                          std::string token) override {
    (void)origin;
    (void)connectorID;
    (void)token;
    support::raise(RelayTransportError::badURL, device);
    // Never reached, but it makes this function a coroutine: the error then comes out of the
    // awaited task and not out of the call itself.
    co_return;
  }
  std::shared_ptr<ScriptedPresence> presenceClient;
  std::shared_ptr<ScriptedTerminal> terminalClient;
  std::vector<std::string> origins;
};

// The mailbox work: registers, then serves until cancelled.
class Mailboxes final : public HTTPSRelayOperations {
 public:
  // Stays pending until it is cancelled, and counts itself in registering for that time, so a test
  // can see whether a registration is still alive.
  support::Task<HTTPConsumerRegistration> registerHTTPConsumer(std::shared_ptr<RelayOperationChannel> channel,
                                                               std::shared_ptr<CloudRelayTransporting>,
                                                               bool readScope) override {
    // The cast holds because the channels in these tests are made by Clients, which creates no
    // other type.
    purposes->push_back(static_cast<Channel&>(*channel).purpose);
    readScopes->push_back(readScope);
    ++*registering;
    auto [stream, input] = support::makeAsyncStream<int>();
    // The exception is kept so that the counter goes down first on every way out, and is then
    // thrown on, so the cancellation still reaches whoever awaits the registration.
    std::exception_ptr ended;
    try {
      (void)co_await stream.next();  // a registration that never answers
    } catch (...) {
      ended = std::current_exception();
    }
    --*registering;
    if (ended) std::rethrow_exception(ended);
    co_return HTTPConsumerRegistration::readScope;
  }
  support::Task<void> runMailboxes(std::shared_ptr<RelayOperationChannel>, std::shared_ptr<CloudRelayTransporting>,
                                   support::TaskHandle<HTTPConsumerRegistration> registration) override {
    // Counts the work from its start until the wind-down is over, so working can still be 1 when
    // registering is already 0.
    ++*working;
    std::exception_ptr ended;
    try {
      (void)co_await registration.value();
    } catch (...) {
      ended = std::current_exception();
    }
    // The wind-down stands outside the handler because C++ does not allow co_await inside a catch
    // block.
    if (ended && windDown->clock) {
      // Work slow to honour its cancellation: it winds down on the clock.
      co_await boost::asio::this_coro::reset_cancellation_state();
      // The reset above has to come first: a cancelled Asio coroutine would otherwise throw again
      // at its next co_await, and the sleep would end before it began.
      co_await windDown->clock->sleep(windDown->lasts);
    }
    --*working;
    if (ended) std::rethrow_exception(ended);
  }
  struct WindDown {
    std::shared_ptr<support::ManualClock> clock;  // none: the work ends at once
    support::Duration lasts{};
  };
  // This and the members below are shared pointers because the engine gets a copy of the object.
  // The copy points to the same counters and settings, so the test can read them, and can still
  // change the wind-down after the harness is built.
  std::shared_ptr<WindDown> windDown = std::make_shared<WindDown>();
  std::shared_ptr<std::atomic<int>> working = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<RelayOperationPurpose>> purposes = std::make_shared<std::vector<RelayOperationPurpose>>();
  std::shared_ptr<std::vector<bool>> readScopes = std::make_shared<std::vector<bool>>();
  std::shared_ptr<std::atomic<int>> registering = std::make_shared<std::atomic<int>>(0);
};

struct Cloud {
  // Wires the fakes into a harness. The options must be complete before the Harness is made, as
  // they are moved into it; the scripts can get their clock only afterwards, because the harness
  // owns it. A test starts the engine itself, so it can add its script first.
  explicit Cloud(bool presence = true, bool terminal = true) {
    options.transport = transport;
    options.relayClients = clients;
    // The capture holds the shared pointer itself rather than this, and each call hands out a
    // fresh copy of the same Mailboxes.
    options.httpsOperations = [mailboxes = mailboxes](EngineCore&, const HTTPActionPools&) {
      return std::make_unique<Mailboxes>(*mailboxes);
    };
    // A client left null makes the request for it throw, which is how a test leaves one loop out.
    if (presence) clients->presenceClient = std::make_shared<ScriptedPresence>(presenceScript);
    if (terminal) clients->terminalClient = std::make_shared<ScriptedTerminal>();
    options.terminalSessions = [script = terminalScript](EngineCore&, std::shared_ptr<RelayTerminalSocket>) {
      return std::make_shared<ScriptedSessions>(script);
    };
    h = std::make_unique<Harness>(std::move(options));
    presenceScript->clock = h->clock;
    terminalScript->clock = h->clock;
    // Without jitter the waits are exact and the gaps can be compared for equality.
    h->jitter = 0;
  }
  // Runs the clock on in steps (quarter seconds: the scripts' delays are whole ones).
  void runFor(support::Duration total, support::Duration step = milliseconds(250)) {
    // A total that is no multiple of the step overruns: 600 ms in steps of 250 advances 750.
    for (support::Duration done{}; done < total; done += step) h->advance(step);
  }

  std::shared_ptr<FakeCloudTransport> transport = std::make_shared<FakeCloudTransport>();
  std::shared_ptr<Clients> clients = std::make_shared<Clients>();
  std::shared_ptr<Mailboxes> mailboxes = std::make_shared<Mailboxes>();
  std::shared_ptr<Script> presenceScript = std::make_shared<Script>(nullptr);
  std::shared_ptr<Script> terminalScript = std::make_shared<Script>(nullptr);
  Harness::Options options;
  // Declared last and so destroyed first, while the fakes above are still there.
  std::unique_ptr<Harness> h;
};

TEST(CloudLoops, QuickFailuresDoubleTheWaitUpToFifteenSeconds) {
  Cloud cloud;
  cloud.h->engine->start();
  // The seven waits add up to 60 s, so 80 s leave room for all of them and a further attempt at 75
  // s.
  cloud.runFor(seconds(80));
  const std::vector<std::int64_t> expected = {1000, 2000, 4000, 8000, 15000, 15000, 15000};
  auto gaps = cloud.presenceScript->gapsMs();
  // Cuts off later gaps. Were there too few, it would fill up with zeros, and the comparison would
  // fail rather than read past the end.
  gaps.resize(expected.size());
  EXPECT_EQ(gaps, expected);
  gaps = cloud.terminalScript->gapsMs();
  gaps.resize(expected.size());
  EXPECT_EQ(gaps, expected);
  // Every attempt signs a token of its own; presence names the connector.
  const auto& tokens = cloud.presenceScript->tokens;
  // A set drops duplicates, so equal sizes mean that no token was used twice.
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), tokens.size());
  EXPECT_EQ(cloud.clients->presenceClient->connectorIDs.front(), "connector-1");
  EXPECT_EQ(cloud.clients->origins, std::vector<std::string>{cloud.transport->origin});
  // Nothing is scripted here, so each start fails and writes one record.
  EXPECT_EQ(cloud.h->log->count("presenceReconnecting"), cloud.presenceScript->starts.size());
  // No record carries a token.
  for (const auto& record : cloud.h->log->records()) EXPECT_EQ(record.jsonLine().find("token-"), std::string::npos);
  cloud.h->stop();
}

TEST(CloudLoops, TheJitterAddsUpToAQuarterSecond) {
  for (const double jitter : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(jitter);
    Cloud cloud(true, false);
    cloud.h->jitter = jitter;
    cloud.h->engine->start();
    // Steps of 5 ms, because a wait of 1125 ms does not fall on the usual grid of 250.
    cloud.runFor(seconds(4), milliseconds(5));
    // The factor scales 250 ms: 0.5 adds 125. It is added to each wait and does not grow with it.
    const std::int64_t extra = jitter == 0 ? 0 : (jitter == 1 ? 250 : 125);
    // At full jitter the first two waits take 1.25 + 2.25 = 3.5 s, which fits into the 4 s run.
    ASSERT_GE(cloud.presenceScript->gapsMs().size(), 2u);
    EXPECT_EQ(cloud.presenceScript->gapsMs()[0], 1000 + extra);
    EXPECT_EQ(cloud.presenceScript->gapsMs()[1], 2000 + extra);
    cloud.h->stop();
  }
}

TEST(CloudLoops, ALongLivedPresenceStartsTheSequenceAgainAndDrivesTheState) {
  Cloud cloud(true, false);
  // The starts fall at 0, 1, 14, 16 and 23 s. The second attempt ends at 13 s and waits only 1 s,
  // where a short one would have waited 2. The fifth is unscripted and fails at once.
  cloud.presenceScript->attempts = {
      {false, {}, true},          // fails at once: waits 1 s, t = 2
      {true, seconds(12), true},  // up 12 s, then fails: 1 s, t = 2
      {false, {}, true},          // waits 2 s
      {true, seconds(3), false},  // ends normally after 3 s: short, waits 4 s, state kept
  };
  cloud.h->engine->start();
  // Lets the first attempt run and fail while the clock stands at zero.
  cloud.h->poll();
  EXPECT_EQ(cloud.h->engine->state(), EngineState::idle);
  cloud.h->advance(seconds(1));
  EXPECT_EQ(cloud.h->engine->state(), EngineState::connected);  // acknowledged
  cloud.h->advance(seconds(12));
  EXPECT_EQ(cloud.h->engine->state(), EngineState::idle);  // failed
  // From 13 s to 16.5 s: past the failure at 14 s and into the connection that starts at 16 s.
  cloud.runFor(seconds(3) + milliseconds(500));
  EXPECT_EQ(cloud.h->engine->state(), EngineState::connected);
  cloud.runFor(seconds(3));
  EXPECT_EQ(cloud.h->engine->state(), EngineState::connected);  // a normal end keeps the state
  // Ends at 24.5 s, after the fifth start at 23 s and before its wait of 1 s or more could matter
  // to the first four gaps.
  cloud.runFor(seconds(5));
  auto gaps = cloud.presenceScript->gapsMs();
  gaps.resize(4);
  EXPECT_EQ(gaps, (std::vector<std::int64_t>{1000, 13000, 2000, 7000}));
  // Five attempts: the normal end wrote no record, the four failures did.
  ASSERT_EQ(cloud.presenceScript->starts.size(), 5u);
  EXPECT_EQ(cloud.h->log->count("presenceReconnecting"), 4u);
  cloud.h->stop();
}

TEST(CloudLoops, ATerminalUpThirteenSecondsCountsAsShortAndLeavesTheStateAlone) {
  Cloud cloud(false, true);
  // The starts fall at 0, 1, 16, 32 and 34 s: 1 + 13 up + 2 waiting gives 16, and 16 + 15 up + 1
  // waiting gives 32. Presence counts 12 s as long-lived, so the two loops do not share one limit.
  cloud.terminalScript->attempts = {
      {false, {}, true},          // waits 1 s, t = 2
      {false, seconds(13), true}, // short under 15 s: waits 2 s, t = 4
      {false, seconds(15), true}, // long-lived: waits 1 s, t = 2
      {false, {}, true},          // waits 2 s
  };
  cloud.h->engine->start();
  cloud.runFor(seconds(40));
  auto gaps = cloud.terminalScript->gapsMs();
  gaps.resize(4);
  EXPECT_EQ(gaps, (std::vector<std::int64_t>{1000, 15000, 16000, 2000}));
  // The terminal connected several times and the state never followed; no presence loop runs here
  // that could have moved it.
  EXPECT_EQ(cloud.h->engine->state(), EngineState::idle);
  EXPECT_GT(cloud.h->log->count("terminalReconnecting"), 3u);
  EXPECT_EQ(cloud.h->log->count("presenceReconnecting"), 0u);
  cloud.h->stop();
}

TEST(CloudLoops, SigningFailuresBackOffLikeQuickFailures) {
  Cloud cloud(true, false);
  cloud.transport->failSigning = true;
  cloud.h->engine->start();
  cloud.runFor(seconds(40));
  // The token is signed before the connection is tried, so the presence client is never called.
  EXPECT_TRUE(cloud.presenceScript->starts.empty());
  // 1 + 2 + 4 + 8 + 15 = 30 s: six failed attempts within 40 s.
  EXPECT_EQ(cloud.h->log->count("presenceReconnecting"), 6u);
  cloud.h->stop();
}

TEST(CloudLoops, StopDuringTheWaitClosesThePresenceWithoutAnotherAttempt) {
  Cloud cloud;
  cloud.h->engine->start();
  // Halfway into the first wait of 1 s, so stop meets both loops asleep.
  cloud.h->advance(milliseconds(500));  // the first attempts failed; both loops wait
  ASSERT_EQ(cloud.presenceScript->starts.size(), 1u);
  cloud.h->stop();
  EXPECT_EQ(cloud.clients->presenceClient->closes, 1);
  // Far beyond the moment the next attempt was due, so a loop that had survived the stop would
  // show up as a second start.
  cloud.runFor(seconds(5));
  EXPECT_EQ(cloud.presenceScript->starts.size(), 1u);
  EXPECT_EQ(cloud.terminalScript->starts.size(), 1u);
  EXPECT_EQ(cloud.h->log->count("engineStopStraggler"), 0u);
}

TEST(CloudLoops, TheCloudTasksStartInOrderAndAClientThatCannotBeBuiltLeavesOnlyItsTaskOut) {
  struct Case {
    const char* name;
    bool presence;
    bool terminal;
    bool pairing;
    bool relayClients;
    std::vector<std::string> tasks;
  };
  const std::vector<Case> cases = {
      {"everything", true, true, true, true,
       {"httpMailboxes", "resumablePairing", "cloudRevocations", "hostPresence", "terminal"}},
      {"no presence", false, true, true, true, {"httpMailboxes", "resumablePairing", "cloudRevocations", "terminal"}},
      {"no terminal channel", true, false, true, true,
       {"httpMailboxes", "resumablePairing", "cloudRevocations", "hostPresence"}},
      {"no pairing channel", true, true, false, true,
       {"httpMailboxes", "cloudRevocations", "hostPresence", "terminal"}},
      {"no relay client at all", true, true, true, false, {"cloudRevocations"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cloud cloud(c.presence, c.terminal);
    cloud.clients->pairingChannel = c.pairing;
    // Builds the harness anew from the transport alone. The first one was never started, so it can
    // simply be replaced.
    if (!c.relayClients) {
      Harness::Options options;
      options.transport = cloud.transport;
      cloud.h = std::make_unique<Harness>(std::move(options));
    }
    cloud.h->engine->start();
    std::vector<std::string> tasks;
    for (const auto& name : taskNames(cloud.h->core())) {
      // This task does not belong to the cloud relay and is filtered out; the order of the
      // remaining names is kept and compared.
      if (name != "agentConfigCatalogAnnouncement") tasks.push_back(name);
    }
    EXPECT_EQ(tasks, c.tasks);
    // The cloud relay never runs the leg loops.
    for (const auto& name : taskNames(cloud.h->core())) EXPECT_NE(name, "connectorLegLoop");
    cloud.h->stop();
  }
}

TEST(CloudLoops, TheMailboxRegistrationEndsWithItsTaskAtStop) {
  Cloud cloud;
  cloud.h->engine->start();
  cloud.h->poll();
  // One registration only, made on the operation channel and without the read scope.
  EXPECT_EQ(*cloud.mailboxes->purposes, std::vector<RelayOperationPurpose>{RelayOperationPurpose::operation});
  EXPECT_EQ(*cloud.mailboxes->readScopes, std::vector<bool>{false});
  EXPECT_EQ(cloud.mailboxes->registering->load(), 1);
  EXPECT_EQ(cloud.h->pairing->cloudTasksRunning.load(), 2);
  cloud.h->stop();
  cloud.h->poll();
  EXPECT_EQ(cloud.mailboxes->registering->load(), 0);
  EXPECT_EQ(cloud.h->pairing->cloudTasksRunning.load(), 0);
  EXPECT_EQ(cloud.h->log->count("engineStopStraggler"), 0u);
}

TEST(CloudLoops, StopCancelsTheMailboxRegistrationAtOnceWhileTheWorkWindsDown) {
  Cloud cloud;
  // Set after the engine was built; it still takes effect because the engine's copy of the
  // mailboxes shares this object.
  cloud.mailboxes->windDown->clock = cloud.h->clock;
  cloud.mailboxes->windDown->lasts = seconds(3);
  cloud.h->engine->start();
  cloud.h->poll();
  ASSERT_EQ(cloud.mailboxes->registering->load(), 1);
  ASSERT_EQ(cloud.mailboxes->working->load(), 1);

  bool stopped = false;
  // Stop is spawned instead of awaited through the harness, since the test has to look at the
  // counters while it is still pending. The coroutine refers to local variables, so it must finish
  // before the test returns.
  support::spawn(cloud.h->ioc.get_executor(), [&]() -> support::Task<void> {
    co_await cloud.h->engine->stop();
    stopped = true;
  });
  cloud.h->poll();
  // The registration ended with the stop, before any time passed; the work
  // still winds down, and stop waits for it.
  EXPECT_EQ(cloud.mailboxes->registering->load(), 0);
  EXPECT_EQ(cloud.mailboxes->working->load(), 1);
  EXPECT_FALSE(stopped);
  // Just short of the 3 s wind-down; the 100 ms further down complete it exactly.
  cloud.h->advance(milliseconds(2'900));
  EXPECT_EQ(cloud.mailboxes->working->load(), 1);
  EXPECT_FALSE(stopped);
  cloud.h->advance(milliseconds(100));
  EXPECT_EQ(cloud.mailboxes->working->load(), 0);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(cloud.h->log->count("engineStopStraggler"), 0u);
}

}  // namespace cloud_loops_test
