// The HTTPS mailbox supervisor against the test relay on loopback: consumer
// registration in both scopes (prepare then activate, the 404 fallback, 409,
// retries and their pace), consumer targets and the read layout they lead
// to, the operation loop with a fake admission (claims in turn per id, the
// admission cap, failures, supersession) and the supervisor's own order and
// cancellation. Every backoff runs on a manual clock of its own, moved only
// by the tests; the relay client's clock stays still.
#include "connector/mailbox/mailbox_supervisor.h"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <variant>

#include "connector/engine/relay_service_clients.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/mailbox/operation_road.h"
#include "connector/mailbox/read_mailbox.h"
#include "connector/mailbox/supervisor_engine.h"
#include "connector/mailbox/tests/operation_relay_fixture.h"
#include "net/callback_completion.h"
#include "relay/relay_read_channel.h"

namespace varn::connector {
namespace mailbox_supervisor_test {

using namespace std::chrono_literals;
using mailbox_testing::connectorID;
using mailbox_testing::OperationRelayFixture;
using observability::LogLevel;
using observability::LogRecord;
using relay::RelayReadLane;
using relay::testing::TestRelay;
using support::Task;
using support::Uuid;
using Registration = HTTPConsumerRegistration;
using Target = relay::RelayOperationChannel::ConsumerTarget;
using Gate = net::CallbackCompletion<std::monostate>;

const std::string base = "/operation/v1/" + connectorID;

std::string lower(const Uuid& id) { return support::toLowercase(id.text()); }

std::string field(const LogRecord& record, const std::string& key) {
  const auto found = record.fields.find(key);
  if (found == record.fields.end()) return "<none>";
  return std::get<observability::PublicValue>(found->second).text;
}

class TestLogging final : public EngineLogging {
 public:
  explicit TestLogging(support::ManualClock& clock) : clock_(clock) {}
  support::Clock& clock() const override { return clock_; }
  support::Date now() const override { return clock_.now(); }
  void log(LogLevel level, std::string_view category, std::string message, std::optional<std::string> event,
           observability::LogFields fields, std::optional<std::string> corr,
           std::optional<std::int64_t> durationMs) const override {
    LogRecord record;
    record.ts = clock_.now();
    record.level = level;
    record.category = std::string(category);
    record.message = std::move(message);
    record.corr = std::move(corr);
    record.event = std::move(event);
    record.durationMs = durationMs;
    record.fields = std::move(fields);
    sink->write(record);
  }
  void logCaught(std::string_view, const std::exception_ptr&) const override {
    log(LogLevel::error, "test", "caught", std::string("caughtError"), {}, std::nullopt, std::nullopt);
  }
  std::shared_ptr<engine_fakes::RecordingLogSink> sink = std::make_shared<engine_fakes::RecordingLogSink>();

 private:
  support::ManualClock& clock_;
};

// The engine face: lane loops that record their lane and end at once (or,
// held, run until cancelled), and pool stops that are counted.
class FakeEngine final : public SupervisorEngine {
 public:
  FakeEngine(support::ManualClock& clock, std::shared_ptr<relay::RelaySessions> sessions)
      : logging_(clock), sessions_(std::move(sessions)) {}
  EngineLogging& logging() override { return logging_; }
  Uuid httpConsumer() override { return consumer; }
  double random() override { return draw; }
  std::shared_ptr<relay::RelaySessions> relaySessions() override { return sessions_; }
  Task<void> runHTTPReads(HTTPReadCloud cloud) override {
    lanes.push_back(cloud.channel->lane());
    if (holdReads) {
      auto forever = std::make_shared<Gate>();
      co_await forever->wait();
    }
  }
  Task<void> stopActionPools() override {
    ++poolStops;
    co_return;
  }
  const engine_fakes::RecordingLogSink& log() const { return *logging_.sink; }

  Uuid consumer = Uuid::random();
  double draw = 0;
  bool holdReads = false;
  std::vector<RelayReadLane> lanes;
  int poolStops = 0;

 private:
  TestLogging logging_;
  std::shared_ptr<relay::RelaySessions> sessions_;
};

// Admission that records each claim and holds it until released; a held
// admission that is cancelled winds down for a second on `windDown` first.
class FakeAdmission final : public HTTPOperationAdmitting {
 public:
  Task<void> admitHTTPOperation(OperationClaim claim, std::shared_ptr<const relay::RelayOperationChannel> channel,
                                std::shared_ptr<CloudRelayTransporting> cloud) override {
    (void)channel;
    (void)cloud;
    auto gate = std::make_shared<Gate>();
    const std::size_t index = started.size();
    started.push_back(claim.id);
    gates.push_back(gate);
    ++running;
    std::exception_ptr ended;
    try {
      if (hold) co_await gate->wait();
    } catch (...) {
      ended = std::current_exception();
    }
    if (ended && windDown) {
      co_await boost::asio::this_coro::reset_cancellation_state();
      co_await windDown->sleep(1s);
    }
    --running;
    finished.push_back(index);
    if (ended) std::rethrow_exception(ended);
    if (throws) throw std::runtime_error("the body does not open");
  }
  void release(std::size_t index) {
    gates.at(index)->claim(std::monostate{});
    gates.at(index)->deliver();
  }

  bool hold = true;
  bool throws = false;
  support::ManualClock* windDown = nullptr;
  std::vector<Uuid> started;
  std::vector<std::size_t> finished;  // indices into `started`
  int running = 0;

 private:
  std::vector<std::shared_ptr<Gate>> gates;
};

struct SupervisorTest : OperationRelayFixture {
  // The clock of every backoff; the relay client's `clock` never moves.
  std::shared_ptr<support::ManualClock> backoff = std::make_shared<support::ManualClock>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(*backoff, sessions);
  std::shared_ptr<FakeAdmission> admission = std::make_shared<FakeAdmission>();
  std::shared_ptr<engine_fakes::FakeCloudTransport> cloud = [this] {
    auto made = std::make_shared<engine_fakes::FakeCloudTransport>();
    made->origin = relay.origin();
    made->connector = connectorID;
    return made;
  }();
  HTTPSMailboxSupervisor supervisor{engine, admission};

  std::vector<std::function<void()>> cancellers;

  ~SupervisorTest() override {
    for (auto& cancel : cancellers) cancel();
    for (int round = 0; round < 50; ++round) {
      ioc.restart();
      ioc.run_for(2ms);
    }
  }

  // Real I/O (the clocks stay) until `done`, for at most 120 s of wall time
  // (a hang).
  bool drive(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      ioc.run_for(2ms);
    }
    return done();
  }
  void pump() {
    for (int round = 0; round < 10; ++round) {
      ioc.restart();
      ioc.run_for(2ms);
    }
  }

  template <class T>
  support::TaskHandle<T> start(std::function<Task<T>()> make) {
    auto handle = support::spawn(ioc.get_executor(), std::move(make));
    cancellers.push_back([handle] { handle.cancel(); });
    return handle;
  }
  template <class T>
  T outcome(const support::TaskHandle<T>& handle) {
    EXPECT_TRUE(drive([&] { return handle.isDone(); }));
    return await<T>([handle]() -> Task<T> { co_return co_await handle.value(); });
  }

  support::TaskHandle<Registration> registration(bool readScope) {
    return start<Registration>([this, readScope]() -> Task<Registration> {
      co_return co_await supervisor.registerConsumer(channel, cloud, readScope);
    });
  }

  // Answers the requests `matches` picks with `replies` in order, then lets
  // the relay answer them.
  void answer(std::function<bool(const TestRelay::Request&)> matches, std::vector<TestRelay::ScriptedReply> replies) {
    auto queue = std::make_shared<std::deque<TestRelay::ScriptedReply>>(replies.begin(), replies.end());
    auto mutex = std::make_shared<std::mutex>();
    relay.script([matches, queue, mutex](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      if (!matches(request)) return std::nullopt;
      std::lock_guard lock(*mutex);
      if (queue->empty()) return std::nullopt;
      TestRelay::ScriptedReply reply = queue->front();
      queue->pop_front();
      return reply;
    });
  }
  static std::function<bool(const TestRelay::Request&)> route(std::string method, std::string path) {
    return [method, path](const TestRelay::Request& request) {
      return request.method == method && request.path == path;
    };
  }
  static std::vector<TestRelay::ScriptedReply> statuses(std::vector<int> codes) {
    std::vector<TestRelay::ScriptedReply> replies;
    for (const int code : codes) replies.push_back(TestRelay::ScriptedReply{code});
    return replies;
  }
  std::size_t count(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& request : relay.requestsTo(path)) n += request.method == method && request.path == path;
    return n;
  }

  // What is asleep on the backoff clock sleeps exactly `wait`.
  void expectSleep(support::Duration wait) {
    ASSERT_TRUE(drive([&] { return backoff->pendingSleepers() == 1; }));
    backoff->advance(wait - 1ms);
    EXPECT_EQ(backoff->pendingSleepers(), 1u) << "woke before " << wait.count();
    backoff->advance(1ms);
    EXPECT_EQ(backoff->pendingSleepers(), 0u) << "still asleep after " << wait.count();
  }

  static TestRelay::ScriptedReply claimOf(const Uuid& id) {
    return TestRelay::ScriptedReply{200,
                                    {{"X-Varn-Operation", lower(id)},
                                     {"X-Varn-Device", mailbox_testing::device},
                                     {"X-Varn-Device-Key", mailbox_testing::fingerprint},
                                     {"X-Varn-Lease", lower(Uuid::random())},
                                     {"X-Varn-After", "-1"},
                                     {"X-Varn-Cancelling", "0"}},
                                    support::toBytes("sealed request")};
  }
  support::TaskHandle<void> operations() {
    return start<void>([this]() -> Task<void> { co_await supervisor.runHTTPOperations(channel, cloud); });
  }
  std::size_t claims() const { return count("GET", base + "/claim"); }
};

// --- consumer registration ---------------------------------------------------

TEST_F(SupervisorTest, RegistrationPreparesThenActivatesWithTheConsumerHeadersAndAnswersByScopeAndConfirmation) {
  const struct {
    bool readScope;
    bool refuseSplit;
    Registration outcome;
  } cases[] = {{false, false, Registration::legacyTargets},
               {false, true, Registration::legacyBatch},
               {true, false, Registration::readScope},
               {true, true, Registration::readScope}};
  for (const auto& c : cases) {
    relay.clearRequests();
    relay.refuseSplit(c.refuseSplit);
    const std::string path = base + (c.readScope ? "/read-consumer" : "/consumer");
    EXPECT_EQ(outcome(registration(c.readScope)), c.outcome) << path;
    const auto requests = relay.requestsTo(path);
    ASSERT_EQ(requests.size(), 2u) << path;
    EXPECT_EQ(requests[0].method, "GET");
    const auto& put = requests[1];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.headers.find("X-Varn-Consumer"), lower(engine->consumer));
    for (const char* flag : {"X-Varn-Foreground-Read", "X-Varn-Priority-Read", "X-Varn-Pages-Read", "X-Varn-Home-Read"}) {
      EXPECT_EQ(put.headers.find(flag), "1") << flag;
    }
    // The first registration of a scope follows nobody; the next one follows
    // the consumer the relay reported (this one, registered a moment ago).
    const bool first = c.refuseSplit == false;
    EXPECT_EQ(put.headers.find("X-Varn-Previous-Consumer"), first ? "-" : lower(engine->consumer)) << path;
    EXPECT_EQ(put.headers.find("X-Varn-Consumer-Target"),
              c.readScope ? std::nullopt : std::optional<std::string_view>("consumer"));
    EXPECT_EQ(put.headers.find("X-Varn-Split-Read-Consumer"),
              c.readScope ? std::nullopt : std::optional<std::string_view>("1"));
  }
  EXPECT_TRUE(engine->log().records().empty());
}

TEST_F(SupervisorTest, A409EndsEitherScopeAndA404WhenPreparingTheReadScopeFallsBackAndOtherwiseRetries) {
  const struct {
    bool readScope;
    bool prepare;  // else activate
    int status;
    Registration outcome;
    const char* event;
    std::size_t prepares, activates;
  } cases[] = {
      {false, true, 409, Registration::stopped, "mailboxConsumerSuperseded", 1, 0},
      {false, false, 409, Registration::stopped, "mailboxConsumerSuperseded", 1, 1},
      {true, true, 409, Registration::stopped, "mailboxConsumerSuperseded", 1, 0},
      {true, false, 409, Registration::stopped, "mailboxConsumerSuperseded", 1, 1},
      {true, true, 404, Registration::unavailable, "readConsumerLegacyFallback", 1, 0},
      // A 404 anywhere else is an ordinary failure: the failed step alone is
      // repeated a second later.
      {true, false, 404, Registration::readScope, "mailboxConsumerRegistrationFailed", 1, 2},
      {false, true, 404, Registration::legacyTargets, "mailboxConsumerRegistrationFailed", 2, 1},
      {false, false, 503, Registration::legacyTargets, "mailboxConsumerRegistrationFailed", 1, 2},
  };
  for (const auto& c : cases) {
    relay.clearRequests();
    relay.clearScripts();
    const std::string path = base + (c.readScope ? "/read-consumer" : "/consumer");
    answer(route(c.prepare ? "GET" : "PUT", path), statuses({c.status}));
    const auto size = engine->log().records().size();
    const auto registered = registration(c.readScope);
    if (std::string(c.event) == "mailboxConsumerRegistrationFailed") expectSleep(1s);
    EXPECT_EQ(outcome(registered), c.outcome) << path << " " << c.status;
    EXPECT_EQ(count("GET", path), c.prepares) << path << " " << c.status;
    EXPECT_EQ(count("PUT", path), c.activates) << path << " " << c.status;
    const auto records = engine->log().records();
    ASSERT_EQ(records.size(), size + 1) << path << " " << c.status;
    const LogRecord& record = records.back();
    EXPECT_EQ(record.event, c.event);
    EXPECT_EQ(record.category, "relay.data");
    EXPECT_EQ(record.level, c.status == 404 && c.prepare && c.readScope ? LogLevel::info : LogLevel::warning);
    if (record.level == LogLevel::warning) {
      EXPECT_EQ(field(record, "scope"), c.readScope ? "read" : "write");
    }
  }
}

TEST_F(SupervisorTest, FailedRegistrationsBackOffToThirtySecondsAndWarnOnceAMinuteWithWhatTheyLeftOut) {
  answer(route("PUT", base + "/consumer"), statuses({503, 500, 429, 503, 401, 503, 503}));
  const auto registered = registration(false);
  for (const auto wait : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) expectSleep(wait);
  EXPECT_EQ(outcome(registered), Registration::legacyTargets);
  EXPECT_EQ(count("GET", base + "/consumer"), 1u);  // prepared once, activated eight times
  EXPECT_EQ(count("PUT", base + "/consumer"), 8u);
  // Failures at 0, 1, 3, 7, 15, 31 and 61 s: the warning at 0 s, then the
  // one at 61 s standing for the five between.
  const auto warnings = engine->log().withEvent("mailboxConsumerRegistrationFailed");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(field(warnings[0], "retryDelayMs"), "1000");
  EXPECT_EQ(field(warnings[0], "unreportedFailures"), "<none>");
  EXPECT_EQ(field(warnings[1], "retryDelayMs"), "30000");
  EXPECT_EQ(field(warnings[1], "unreportedFailures"), "5");
}

TEST_F(SupervisorTest, AFailedTokenSignatureIsAFailureWithoutARequestAndCancellationStopsWithoutARecord) {
  cloud->failSigning = true;
  const auto registered = registration(true);
  ASSERT_TRUE(drive([&] { return backoff->pendingSleepers() == 1; }));
  EXPECT_TRUE(relay.requests().empty());
  EXPECT_EQ(engine->log().count("mailboxConsumerRegistrationFailed"), 1u);
  cloud->failSigning = false;
  backoff->advance(1s);
  EXPECT_EQ(outcome(registered), Registration::readScope);

  // Cancelled in its pause: stopped, nothing more sent or written.
  relay.clearRequests();
  answer(route("GET", base + "/consumer"), statuses({503}));
  const auto pausing = registration(false);
  ASSERT_TRUE(drive([&] { return backoff->pendingSleepers() == 1; }));
  pausing.cancel();
  EXPECT_EQ(outcome(pausing), Registration::stopped);
  EXPECT_EQ(count("GET", base + "/consumer"), 1u);
  EXPECT_EQ(engine->log().count("mailboxConsumerRegistrationFailed"), 2u);
}

// --- consumer targets --------------------------------------------------------

TEST_F(SupervisorTest, TargetsRegisterByScopeAndRetryWithGrowingJitteredWaitsUntilRegisteredOrSuperseded) {
  engine->draw = 0.5;  // 125 ms of jitter
  const struct {
    Target target;
    bool readScope;
    std::vector<TestRelay::ScriptedReply> failures;
    bool registered;
    std::vector<support::Duration> waits;
    std::vector<std::string> retryStatuses;
    bool signingFails = false;
  } cases[] = {
      {Target::timeline(), true, {}, true, {}, {}},
      {Target::homeTimeline(), false, {}, true, {}, {}},
      {Target::read(RelayReadLane::pages), true, statuses({503, 503, 503}), true, {1s, 2s, 4s}, {"503", "503", "503"}},
      {Target::read(RelayReadLane::live), false, statuses({500, 502, 503, 504, 500, 503}), true,
       {1s, 2s, 4s, 8s, 15s, 15s}, {"500", "502", "503", "504", "500", "503"}},
      // A failure without an HTTP status: the token could not be signed.
      {Target::read(RelayReadLane::home), true, {}, true, {1s}, {"transport"}, true},
      {Target::timeline(), true, statuses({409}), false, {}, {}},
      {Target::read(RelayReadLane::catalog), false, statuses({503, 409}), false, {1s}, {"503"}},
  };
  for (const auto& c : cases) {
    relay.clearRequests();
    relay.clearScripts();
    const std::string name = c.target.name();
    const std::string path = c.readScope ? base + "/read-consumer/" + name : base + "/consumer";
    answer(route("PUT", path), c.failures);
    const auto before = engine->log().records().size();
    const Target target = c.target;
    const bool readScope = c.readScope;
    cloud->failSigning = c.signingFails;
    const auto registering = start<bool>([this, target, readScope]() -> Task<bool> {
      co_return co_await supervisor.registerConsumerTarget(target, channel, cloud, readScope);
    });
    if (c.signingFails) {
      ASSERT_TRUE(drive([&] { return backoff->pendingSleepers() == 1; }));
      cloud->failSigning = false;
    }
    for (const auto wait : c.waits) expectSleep(wait + 125ms);
    EXPECT_EQ(outcome(registering), c.registered) << name;
    const auto requests = relay.requestsTo(path);
    ASSERT_EQ(requests.size(), c.waits.size() + (c.signingFails ? 0 : 1)) << name;
    EXPECT_EQ(requests.back().headers.find("X-Varn-Consumer"), lower(engine->consumer));
    EXPECT_EQ(requests.back().headers.find("X-Varn-Pages-Read"), "1");
    EXPECT_EQ(requests.back().headers.find("X-Varn-Consumer-Target"),
              c.readScope ? std::nullopt : std::optional<std::string_view>(name));
    std::vector<LogRecord> records = engine->log().records();
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(records.size(), c.retryStatuses.size() + (c.registered ? 1 : 0)) << name;
    for (std::size_t i = 0; i < c.retryStatuses.size(); ++i) {
      EXPECT_EQ(records[i].event, "consumerTargetRetry");
      EXPECT_EQ(field(records[i], "target"), name);
      EXPECT_EQ(field(records[i], "status"), c.retryStatuses[i]);
    }
    if (c.registered) {
      EXPECT_EQ(records.back().event, "consumerTargetReady");
      EXPECT_EQ(field(records.back(), "target"), name);
    }
    if (!c.retryStatuses.empty() && c.retryStatuses.front() == "503") {
      EXPECT_EQ(field(records.front(), "failureCode"), "httpServiceUnavailable");
    }
  }
  EXPECT_EQ(relay.targets(base).count("timeline"), 1u);

  // Cancelled in its pause: false, nothing more sent or written.
  relay.clearRequests();
  relay.clearScripts();
  answer(route("PUT", base + "/read-consumer/options"), statuses({503}));
  const auto pausing = start<bool>([this]() -> Task<bool> {
    const Target options = Target::read(RelayReadLane::options);
    co_return co_await supervisor.registerConsumerTarget(options, channel, cloud, true);
  });
  ASSERT_TRUE(drive([&] { return backoff->pendingSleepers() == 1; }));
  const auto records = engine->log().records().size();
  pausing.cancel();
  EXPECT_FALSE(outcome(pausing));
  EXPECT_EQ(relay.requestsTo(base + "/read-consumer/options").size(), 1u);
  EXPECT_EQ(engine->log().records().size(), records);
}

// --- the read side -----------------------------------------------------------

struct ReadSideTest : SupervisorTest {
  // The read side over a write registration that ended with `write`.
  void readSide(Registration write) {
    const auto writeRegistration =
        support::spawn(ioc.get_executor(), [write]() -> Task<Registration> { co_return write; });
    const auto reading = start<void>([this, writeRegistration]() -> Task<void> {
      co_await supervisor.runHTTPReadMailboxes(channel, cloud, writeRegistration);
    });
    ASSERT_TRUE(drive([&] { return reading.isDone(); }));
  }
  std::set<RelayReadLane> lanesRead() const { return {engine->lanes.begin(), engine->lanes.end()}; }
  std::vector<std::string> targetPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : relay.requestsTo(base + "/")) {
      if (request.method != "PUT") continue;
      const auto target = request.headers.find("X-Varn-Consumer-Target");
      if (request.path.starts_with(base + "/read-consumer/")) {
        paths.push_back(request.path.substr(base.size() + 15));
      } else if (target && *target != "consumer") {
        paths.push_back("write:" + std::string(*target));
      }
    }
    return paths;
  }
};

TEST_F(ReadSideTest, TheReadOutcomeOrTheWriteOneItFallsBackToLaysTheLanesOut) {
  const std::set<RelayReadLane> all(relay::allReadLanes.begin(), relay::allReadLanes.end());
  const struct {
    bool readScopeOffered;
    Registration write;
    std::set<RelayReadLane> lanes;
    std::size_t targets;
    bool underWriteConsumer;
  } cases[] = {
      {true, Registration::stopped, all, 13, false},
      {false, Registration::legacyTargets, all, 13, true},
      {false, Registration::legacyBatch, all, 0, false},
      {false, Registration::stopped, {}, 0, false},
  };
  for (const auto& c : cases) {
    relay.clearRequests();
    relay.clearScripts();
    engine->lanes.clear();
    if (!c.readScopeOffered) answer(route("GET", base + "/read-consumer"), statuses({404}));
    readSide(c.write);
    EXPECT_EQ(lanesRead(), c.lanes) << support::rawValue(c.write);
    EXPECT_EQ(engine->lanes.size(), c.lanes.size());
    const auto paths = targetPaths();
    EXPECT_EQ(paths.size(), c.targets) << support::rawValue(c.write);
    for (const auto& path : paths) EXPECT_EQ(path.starts_with("write:"), c.underWriteConsumer) << path;
    if (c.targets == 0) continue;
    // A group's publisher target comes before its lanes' targets.
    const std::string prefix = c.underWriteConsumer ? "write:" : "";
    const auto position = [&](const std::string& name) {
      return std::find(paths.begin(), paths.end(), prefix + name) - paths.begin();
    };
    for (const char* lane : {"catalog", "history", "live", "transcript"}) EXPECT_LT(position("timeline"), position(lane));
    EXPECT_LT(position("home-timeline"), position("home"));
  }
}

TEST_F(ReadSideTest, ASupersededReadScopeReadsNothingAndASupersededTargetKeepsOnlyItsOwnUnitOff) {
  const auto without = [](std::initializer_list<RelayReadLane> off) {
    std::set<RelayReadLane> lanes(relay::allReadLanes.begin(), relay::allReadLanes.end());
    for (const auto lane : off) lanes.erase(lane);
    return lanes;
  };
  const struct {
    std::string path;
    std::set<RelayReadLane> lanes;
  } cases[] = {
      {"/read-consumer", {}},
      {"/read-consumer/timeline",
       without({RelayReadLane::catalog, RelayReadLane::history, RelayReadLane::live, RelayReadLane::transcript})},
      {"/read-consumer/home-timeline", without({RelayReadLane::home})},
      {"/read-consumer/pages", without({RelayReadLane::pages})},
      {"/read-consumer/live", without({RelayReadLane::live})},
  };
  for (const auto& c : cases) {
    relay.clearRequests();
    relay.clearScripts();
    engine->lanes.clear();
    answer(route("PUT", base + c.path), statuses({409}));
    readSide(Registration::legacyTargets);
    EXPECT_EQ(lanesRead(), c.lanes) << c.path;
  }
}

// --- the operation loop ------------------------------------------------------

TEST_F(SupervisorTest, ClaimsAreAdmittedAtOnceInTurnPerOperationIdWithANewTokenForEveryClaim) {
  const Uuid first = Uuid::random(), other = Uuid::random();
  answer(route("GET", base + "/claim"),
         {TestRelay::ScriptedReply{204}, claimOf(first), claimOf(first), claimOf(other)});
  const auto loop = operations();
  ASSERT_TRUE(drive([&] { return admission->started.size() == 2 && claims() >= 5; }));
  // The second claim of `first` waits for the first one's admission.
  EXPECT_EQ(admission->started, (std::vector<Uuid>{first, other}));
  std::set<std::string> tokens;
  for (const auto& request : relay.requestsTo(base + "/claim")) {
    EXPECT_EQ(request.headers.find("X-Varn-Consumer"), lower(engine->consumer));
    tokens.insert(std::string(request.headers.find("Authorization").value_or("")));
  }
  EXPECT_EQ(tokens.size(), relay.requestsTo(base + "/claim").size());
  admission->release(1);
  pump();
  EXPECT_EQ(admission->started.size(), 2u);
  admission->release(0);
  ASSERT_TRUE(drive([&] { return admission->started.size() == 3; }));
  EXPECT_EQ(admission->started[2], first);
  EXPECT_TRUE(engine->log().records().empty());
  loop.cancel();
  ASSERT_TRUE(drive([&] { return loop.isDone(); }));
}

TEST_F(SupervisorTest, AtMostSixteenAdmissionsRunAndTheClaimsBeyondWaitInTheirOrder) {
  std::vector<TestRelay::ScriptedReply> replies;
  std::vector<Uuid> ids;
  for (int i = 0; i < 19; ++i) {
    ids.push_back(Uuid::random());
    replies.push_back(claimOf(ids.back()));
  }
  answer(route("GET", base + "/claim"), replies);
  const auto loop = operations();
  ASSERT_TRUE(drive([&] { return claims() >= 20 && admission->started.size() == 16; }));
  pump();
  EXPECT_EQ(admission->running, 16);
  EXPECT_EQ(admission->started, std::vector<Uuid>(ids.begin(), ids.begin() + 16));
  admission->release(3);
  ASSERT_TRUE(drive([&] { return admission->started.size() == 17; }));
  admission->release(0);
  admission->release(1);
  ASSERT_TRUE(drive([&] { return admission->started.size() == 19; }));
  EXPECT_EQ(admission->started, ids);
  EXPECT_EQ(admission->running, 16);
  loop.cancel();
  ASSERT_TRUE(drive([&] { return loop.isDone(); }));
  EXPECT_EQ(admission->running, 0);
}

TEST_F(SupervisorTest, FailedClaimsAndTokenSignaturesBackOffAndAFailedAdmissionIsWarnedAndPassedBy) {
  admission->hold = false;
  admission->throws = true;
  answer(route("GET", base + "/claim"), statuses({503, 429, 500}));
  const auto loop = operations();
  for (const auto wait : {1s, 2s, 4s}) expectSleep(wait);
  ASSERT_TRUE(drive([&] { return claims() >= 4; }));
  auto warnings = engine->log().withEvent("operationHTTPFailed");
  ASSERT_EQ(warnings.size(), 1u);  // once a minute at most
  EXPECT_EQ(field(warnings[0], "retryDelayMs"), "1000");

  // A claim that went through starts the pace again at 1 s; a token that
  // cannot be signed sends nothing.
  cloud->failSigning = true;
  const auto sent = claims();
  ASSERT_TRUE(drive([&] { return backoff->pendingSleepers() == 1; }));
  EXPECT_EQ(claims(), sent);
  cloud->failSigning = false;
  relay.clearScripts();
  const Uuid id = Uuid::random();
  answer(route("GET", base + "/claim"), {claimOf(id)});
  backoff->advance(1s);
  ASSERT_TRUE(drive([&] { return engine->log().count("operationHTTPAdmissionFailed") == 1; }));
  EXPECT_EQ(admission->started, std::vector<Uuid>{id});
  EXPECT_EQ(engine->log().count("operationHTTPFailed"), 1u);

  // Cancelled in a pause: no further claim, no record.
  relay.clearScripts();
  answer(route("GET", base + "/claim"), statuses({503}));
  ASSERT_TRUE(drive([&] { return backoff->pendingSleepers() == 1; }));
  const auto records = engine->log().records().size();
  const auto before = claims();
  loop.cancel();
  ASSERT_TRUE(drive([&] { return loop.isDone(); }));
  EXPECT_EQ(claims(), before);
  EXPECT_EQ(engine->log().records().size(), records);
  EXPECT_EQ(engine->poolStops, 0);
}

TEST_F(SupervisorTest, A409OnAClaimCancelsTheRunningAdmissionsStopsBothPoolsOnceAndWaitsForTheWorks) {
  admission->windDown = backoff.get();
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  answer(route("GET", base + "/claim"), {claimOf(a), claimOf(b), claimOf(c), TestRelay::ScriptedReply{409}});
  const auto loop = operations();
  ASSERT_TRUE(drive([&] { return admission->started.size() == 3 && engine->poolStops == 1; }));
  pump();
  EXPECT_FALSE(loop.isDone());  // the three works wind down on the clock
  EXPECT_EQ(admission->running, 3);
  EXPECT_EQ(engine->log().count("operationConsumerSuperseded"), 1u);
  backoff->advance(1s);
  ASSERT_TRUE(drive([&] { return loop.isDone(); }));
  EXPECT_EQ(admission->running, 0);
  EXPECT_EQ(claims(), 4u);
  EXPECT_EQ(engine->poolStops, 1);
  EXPECT_EQ(engine->log().count("operationHTTPAdmissionFailed"), 0u);
}

// --- the supervisor ----------------------------------------------------------

struct SupervisorRunTest : SupervisorTest {
  std::shared_ptr<RelayOperationChannel> engineChannel = std::make_shared<RelayServiceOperationChannel>(
      relay::RelayOperationChannel(sessions, relay.origin(), connectorID, relay::RelayOperationChannel::Purpose::operation));
  support::TaskHandle<Registration> writeRegistration;
  support::TaskHandle<void> supervising;

  // As the engine runs it: the write registration in a task of its own, the
  // mailboxes over it.
  void run() {
    writeRegistration = start<Registration>([this]() -> Task<Registration> {
      co_return co_await supervisor.registerHTTPConsumer(engineChannel, cloud, false);
    });
    const auto registered = writeRegistration;
    supervising = start<void>([this, registered]() -> Task<void> {
      co_await supervisor.runMailboxes(engineChannel, cloud, registered);
    });
  }
};

TEST_F(SupervisorRunTest, TheOperationLoopRunsOnlyAfterASuccessfulWriteRegistrationAndReadsRunRegardless) {
  const struct {
    std::vector<int> writeActivation;
    bool claims;
  } cases[] = {{{}, true}, {{409}, false}};
  for (const auto& c : cases) {
    relay.clearRequests();
    relay.clearScripts();
    engine->lanes.clear();
    answer(route("PUT", base + "/consumer"), statuses(c.writeActivation));
    run();
    ASSERT_TRUE(drive([&] { return engine->lanes.size() == 11 && writeRegistration.isDone(); }));
    if (c.claims) {
      ASSERT_TRUE(drive([&] { return claims() > 0; }));
      EXPECT_EQ(engine->log().count("mailboxConsumerSuperseded"), 0u);
      EXPECT_FALSE(supervising.isDone());
      supervising.cancel();
      writeRegistration.cancel();
    } else {
      ASSERT_TRUE(drive([&] { return engine->log().count("mailboxConsumerSuperseded") == 1; }));
      pump();
      EXPECT_EQ(claims(), 0u);
      EXPECT_EQ(engine->log().count("mailboxConsumerSuperseded"), 1u);
    }
    // The lanes here end at once: the supervisor ends with the loop.
    ASSERT_TRUE(drive([&] { return supervising.isDone(); }));
  }
}

TEST_F(SupervisorRunTest, CancelledWhileTheWriteRegistrationPausesNothingMoreRunsAndItEndsWithTheReadSide) {
  engine->holdReads = true;
  answer(route("GET", base + "/consumer"), statuses({503}));
  run();
  ASSERT_TRUE(drive([&] { return engine->lanes.size() == 11 && backoff->pendingSleepers() == 1; }));
  // The engine cancels the supervisor's task and, through its handler, the
  // registration.
  supervising.cancel();
  writeRegistration.cancel();
  ASSERT_TRUE(drive([&] { return supervising.isDone() && writeRegistration.isDone(); }));
  EXPECT_EQ(outcome(writeRegistration), Registration::stopped);
  EXPECT_EQ(claims(), 0u);
  EXPECT_EQ(count("GET", base + "/consumer"), 1u);
  EXPECT_EQ(engine->log().count("mailboxConsumerRegistrationFailed"), 1u);
}

}  // namespace mailbox_supervisor_test
}  // namespace varn::connector
