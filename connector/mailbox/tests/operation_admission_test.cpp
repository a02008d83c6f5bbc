// Operation admission against the test relay and the real git operation
// registry: who is served, the routing of every kind of claim, the read work
// chosen for a fresh read, the registry's resume and cancel, the upload pool,
// the time limit, and the claim whose `after` has no following sequence.

#include "connector/mailbox/operation_admission.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "connector/engine/tests/engine_fakes.h"
#include "connector/mailbox/tests/admission_fakes.h"
#include "connector/mailbox/tests/operation_relay_fixture.h"
#include "connector/model/data_plane_replies.h"
#include "connector/model/git_facts_wire.h"
#include "relay/relay_transport_error.h"
#include "support/tests/expect_raises.h"

namespace varn::connector {
namespace operation_admission_test {

namespace wire = pairing::BusinessOperationWire;
using namespace std::chrono_literals;
using admission_fakes::FakeAdmissionEngine;
using engine_fakes::FakeCloudTransport;
using admission_fakes::RecordingActions;
using admission_fakes::RecordingReads;
using mailbox_testing::OperationRelayFixture;
using relay::testing::TestRelay;
using support::Bytes;
using support::Task;
using support::Uuid;

Bytes request(const Uuid& id, const std::string& body) { return wire::encode(wire::RequestCommand{id, support::toBytes(body)}); }
Bytes action(const Uuid& id, const std::string& body) { return wire::encode(wire::ActionCommand{id, support::toBytes(body)}); }
std::string gitFacts(Ecosystem eco, const Uuid& id) {
  return support::toString(GitFactsWire::encodeUplink(eco, "machine", "/work/p", id.text(), std::nullopt, 5000));
}
wire::Event event(const Uuid& id, std::uint32_t seq, wire::Update update) { return wire::Event{id, seq, std::move(update)}; }
const wire::Update rejectedUnavailable = wire::RejectedUpdate{wire::Failure::unavailable};
const wire::Update failedUnavailable = wire::FailedUpdate{wire::Failure::unavailable};

// The data the events carry, joined.
std::string dataOf(const std::vector<wire::Event>& events) {
  std::string out;
  for (const auto& e : events) {
    if (const auto* data = std::get_if<wire::DataUpdate>(&e.update)) out += support::toString(data->chunk);
  }
  return out;
}

struct AdmissionTest : OperationRelayFixture {
  std::shared_ptr<FakeAdmissionEngine> face = std::make_shared<FakeAdmissionEngine>(clock);
  std::shared_ptr<RecordingActions> actions = std::make_shared<RecordingActions>();
  std::shared_ptr<RecordingReads> reads = std::make_shared<RecordingReads>();
  std::shared_ptr<FakeCloudTransport> cloud = std::make_shared<FakeCloudTransport>();
  std::shared_ptr<HTTPOperationAdmission> admission;

  AdmissionTest() {
    face->key = mailbox_testing::sessionKey;
    face->registry = registry;
    face->uploads = std::make_shared<HTTPActionTasks>(ioc.get_executor(), 2);
    cloud->connector = mailbox_testing::connectorID;
    admission = std::make_shared<HTTPOperationAdmission>(face, actions, reads);
  }
  ~AdmissionTest() override {
    auto pool = face->uploads;
    await<bool>([pool]() -> Task<bool> {
      co_await pool->stop();
      co_return true;
    });
  }

  void admit(const OperationClaim& claim) {
    auto to = admission;
    auto over = channel;
    auto transport = cloud;
    await<bool>([to, claim, over, transport]() -> Task<bool> {
      co_await to->admitHTTPOperation(claim, over, transport);
      co_return true;
    });
  }

  // Lets every task run out (the registry's deliveries, the pool's works).
  void settle() {
    for (int round = 0; round < 20; ++round) {
      ioc.restart();
      ioc.run_for(5ms);
    }
  }

  OperationClaim uploadAndClaim(const Uuid& operation, const Bytes& payload) {
    auto made = channel;
    await<std::int64_t>([made, operation, payload]() -> Task<std::int64_t> {
      co_return co_await made->upload(payload, cipher(operation), operation, mailbox_testing::device,
                                      mailbox_testing::fingerprint, "device-token");
    });
    const auto claim = await<std::optional<OperationClaim>>([made]() -> Task<std::optional<OperationClaim>> {
      co_return co_await made->claim(Uuid::random(), mailbox_testing::connectorToken);
    });
    EXPECT_TRUE(claim && claim->uploadParts);
    return claim.value_or(OperationClaim{});
  }

  void occupyUploads(int count) {
    auto pool = face->uploads;
    // A day on the test's clock: longer than any test runs it.
    support::ManualClock* held = clock.get();
    for (int i = 0; i < count; ++i) {
      const bool started = await<bool>([pool, held, i]() -> Task<bool> {
        // Named before the co_await: g++ 12 destroys a lambda converted to a
        // std::function temporary inside a co_await's arguments twice.
        HTTPActionTasks::Work work = [held] { return held->sleep(24h); };
        co_return co_await pool->start("busy-" + std::to_string(i), false, false, std::move(work));
      });
      ASSERT_TRUE(started);
    }
  }

  std::shared_ptr<OrgStateStore> orgStateWith(const std::vector<OrgStateEntry>& entries) {
    const auto folder = std::filesystem::temp_directory_path() / ("admission-" + Uuid::random().text());
    folders.push_back(folder);
    auto store = std::make_shared<OrgStateStore>(folder.string());
    for (const auto& entry : entries) store->set(entry);
    return store;
  }
  std::vector<std::filesystem::path> folders;
  void TearDown() override {
    for (const auto& folder : folders) std::filesystem::remove_all(folder);
  }
};

TEST_F(AdmissionTest, NoEventsAndNoRecordForADeviceNoLongerAuthorizedOrWithoutAKey) {
  const struct {
    const char* name;
    std::function<void(FakeAdmissionEngine&)> setUp;
  } cases[] = {
      {"revoked", [](FakeAdmissionEngine& f) { f.revokedFingerprint = mailbox_testing::fingerprint; }},
      {"refusing hellos", [](FakeAdmissionEngine& f) { f.authorized = false; }},
      {"no pairing key", [](FakeAdmissionEngine& f) { f.key.reset(); }},
  };
  for (const auto& c : cases) {
    face->revokedFingerprint.clear();
    face->authorized = true;
    face->key = mailbox_testing::sessionKey;
    c.setUp(*face);
    const Uuid a = Uuid::random(), r = Uuid::random();
    admit(submitAndClaim(a, action(a, R"({"kind":"command"})")));
    admit(submitAndClaim(r, request(r, R"({"v":2,"kind":"orgStateRead"})")));
    settle();
    EXPECT_TRUE(publishes(a).empty()) << c.name;
    EXPECT_TRUE(publishes(r).empty()) << c.name;
    EXPECT_EQ(actions->count(), 0u) << c.name;
    EXPECT_TRUE(reads->asks.empty()) << c.name;
    EXPECT_TRUE(face->records().empty()) << c.name;
  }
  // A ledger that cannot be read is thrown (the loop logs it).
  face->keyFails = true;
  const Uuid op = Uuid::random();
  EXPECT_THROW(admit(submitAndClaim(op, action(op, "x"))), std::runtime_error);
}

TEST_F(AdmissionTest, AnInlineActionGoesToActionAdmissionWithItsPayload) {
  const Uuid op = Uuid::random();
  const auto claim = submitAndClaim(op, action(op, R"({"kind":"command"})"));
  admit(claim);
  ASSERT_EQ(actions->count(), 1u);
  EXPECT_EQ(actions->calls[0].claim, claim);
  EXPECT_EQ(support::toString(actions->calls[0].payload), R"({"kind":"command"})");
  EXPECT_TRUE(publishes(op).empty());
}

TEST_F(AdmissionTest, AReadInTheInteractiveOrControlClassIsRejectedAtZero) {
  for (const auto& [interactive, control] : {std::pair{true, false}, std::pair{true, true}}) {
    const Uuid op = Uuid::random();
    admit(submitAndClaim(op, request(op, R"({"v":2,"kind":"orgStateRead"})"), interactive, control));
    EXPECT_EQ(deviceReads(op, std::nullopt), (std::vector{event(op, 0, rejectedUnavailable)}));
  }
  EXPECT_TRUE(reads->asks.empty());
}

TEST_F(AdmissionTest, ClaimsAdmissionCannotCarryAreThrownWithoutEvents) {
  const struct {
    const char* name;
    Bytes (*plaintext)(const Uuid&);
  } cases[] = {
      {"action for another request", [](const Uuid&) { return action(Uuid::random(), "x"); }},
      {"read for another request", [](const Uuid&) { return request(Uuid::random(), "x"); }},
      {"acknowledge", [](const Uuid& op) { return wire::encode(wire::AcknowledgeCommand{op, 3}); }},
      {"resume", [](const Uuid& op) { return wire::encode(wire::ResumeCommand{op, Uuid::random(), 2}); }},
      {"cancel", [](const Uuid& op) { return wire::encode(wire::CancelCommand{op}); }},
  };
  std::vector<Uuid> operations;
  for (const auto& c : cases) {
    const Uuid op = operations.emplace_back(Uuid::random());
    EXPECT_RAISES(relay::RelayTransportError::invalidResponse, admit(submitAndClaim(op, c.plaintext(op)))) << c.name;
  }
  // A body that does not open, and one that is no command.
  const Uuid op = operations.emplace_back(Uuid::random());
  auto claim = submitAndClaim(op, request(op, "x"));
  claim.ciphertext = cipher(Uuid::random()).sealRequest(request(op, "x"));
  EXPECT_ANY_THROW(admit(claim));
  claim.ciphertext = cipher(op).sealRequest(support::toBytes("not a command"));
  EXPECT_ANY_THROW(admit(claim));
  settle();
  for (const auto& id : operations) EXPECT_TRUE(publishes(id).empty());
  EXPECT_EQ(actions->count(), 0u);
}

TEST_F(AdmissionTest, AFreshArchiveReadIsAnsweredByTheArchiveWorkAndNoLaterMakerIsAsked) {
  const std::vector<OrgStateEntry> entries{
      {{"companion:dev-9", "agent-1"}, true, 11, "dev-9"},
      {{"companion:dev-9", "agent-2"}, false, 12, "dev-9"},
  };
  face->orgState = orgStateWith(entries);
  const Uuid op = Uuid::random();
  admit(submitAndClaim(op, request(op, R"({"v":2,"kind":"orgStateRead"})")));
  const auto events = deviceReads(op, std::nullopt);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), event(op, 0, wire::AcceptedUpdate{}));
  EXPECT_TRUE(std::holds_alternative<wire::CompletedUpdate>(events.back().update));
  EXPECT_EQ(dataOf(events), support::toString(DataPlaneCodec::encodeOrgStateSnapshot(entries)));
  EXPECT_TRUE(reads->asks.empty());
  EXPECT_TRUE(face->gitWorks().empty());
}

TEST_F(AdmissionTest, FreshReadsAreOfferedToTheReadWorksInOrderAndGitFactsLast) {
  const std::string fp = mailbox_testing::fingerprint;
  const auto everyMaker = [&](const Uuid& op) {
    return std::vector<std::string>{"paseoPlan:" + fp,        "paseoThinking",          "paseoServiceTier",
                                    "paseoSessionModel:" + fp, "workspaceFiles:" + op.text(), "gitDiff:" + op.text() + ":0"};
  };
  {  // The first maker that yields a work answers; none after it is asked.
    reads->answering = "paseoServiceTier";
    const Uuid op = Uuid::random();
    admit(submitAndClaim(op, request(op, R"({"v":1,"eco":"paseo","kind":"paseoServiceTier"})")));
    EXPECT_EQ(dataOf(deviceReads(op, std::nullopt)), "read work answer");
    const auto makers = everyMaker(op);
    EXPECT_EQ(reads->asks, (std::vector<std::string>(makers.begin(), makers.begin() + 3)));
    EXPECT_TRUE(face->gitWorks().empty());
  }
  reads->answering.clear();
  {  // Git facts of happy: the lane's work, for the claim's lease, within the capped budget.
    reads->asks.clear();
    face->budget = 300000;
    const Uuid op = Uuid::random();
    const auto claim = submitAndClaim(op, request(op, gitFacts(Ecosystem::happy, op)));
    admit(claim);
    EXPECT_EQ(dataOf(deviceReads(op, std::nullopt)), "git facts answer");
    EXPECT_EQ(reads->asks, everyMaker(op));
    ASSERT_EQ(face->gitWorks().size(), 1u);
    const auto work = face->gitWorks()[0];
    EXPECT_EQ(support::toString(work.data), gitFacts(Ecosystem::happy, op));
    EXPECT_EQ(work.connID, claim.lease);
    EXPECT_EQ(work.generation, op);
    EXPECT_EQ(work.limit, 120000ms);
  }
  {  // Git facts of herdr: logged and handed to the registry without work.
    const Uuid op = Uuid::random();
    admit(submitAndClaim(op, request(op, gitFacts(Ecosystem::herdr, op))));
    EXPECT_EQ(deviceReads(op, std::nullopt), (std::vector{event(op, 0, rejectedUnavailable)}));
    EXPECT_EQ(face->gitWorks().size(), 1u);
    const auto records = face->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].event, "gitOperationRejected");
    EXPECT_EQ(records[0].corr, op.text().substr(0, 12));
    EXPECT_EQ(records[0].fields.at("request"), observability::public_(op.text().substr(0, 12)));
  }
}

TEST_F(AdmissionTest, AResumedReadIsServedFromItsJobAfterTheClaimsCursor) {
  reads->answering = "paseoThinking";
  const Uuid op = Uuid::random();
  auto claim = submitAndClaim(op, request(op, R"({"kind":"paseoThinking"})"));
  admit(claim);
  const auto first = deviceReads(op, std::nullopt);
  ASSERT_GE(first.size(), 3u);
  reads->asks.clear();
  relay.clearRequests();
  claim.after = 0;
  admit(claim);
  settle();
  // The job's events after 0 go out again, from 1; no read work is asked.
  const auto again = publishes(op);
  ASSERT_FALSE(again.empty());
  EXPECT_NE(again.front().path.find("/events/" + support::toLowercase(op.text()) + "/1"), std::string::npos);
  EXPECT_EQ(deviceReads(op, 0), std::vector<wire::Event>(first.begin() + 1, first.end()));
  EXPECT_TRUE(reads->asks.empty());

  // A job the registry does not know: the resume is unavailable after the cursor.
  const Uuid unknown = Uuid::random();
  auto resumed = submitAndClaim(unknown, request(unknown, R"({"kind":"paseoThinking"})"));
  resumed.after = 3;
  admit(resumed);
  EXPECT_EQ(deviceReads(unknown, 3), (std::vector{event(unknown, 4, failedUnavailable)}));
}

TEST_F(AdmissionTest, TheCancelPathRefusesWhatTheRegistryLacksAndReplaysACompletedJobWithoutACancel) {
  reads->answering = "paseoThinking";
  const std::string thinking = R"({"kind":"paseoThinking"})";
  // A completed job: 0 accepted ... completed.
  const auto completedJob = [&](const Uuid& op) {
    const auto claim = submitAndClaim(op, request(op, thinking));
    admit(claim);
    return std::pair{claim, deviceReads(op, std::nullopt)};
  };
  const Uuid done = Uuid::random();
  const auto [claim, recorded] = completedJob(done);
  ASSERT_GE(recorded.size(), 3u);
  const Uuid other = Uuid::random();
  const auto [otherClaim, otherRecorded] = completedJob(other);
  const std::uint32_t highest = *otherRecorded.back().seq;

  const struct {
    const char* name;
    bool known;
    std::optional<std::uint32_t> after;
    wire::Update expected;  // at after + 1
  } cases[] = {
      {"no job, first claim", false, std::nullopt, rejectedUnavailable},
      {"no job, resumed after 3", false, 3, failedUnavailable},
      {"a cursor above the job's highest offered", true, highest + 1, failedUnavailable},
  };
  for (const auto& c : cases) {
    const Uuid op = c.known ? other : Uuid::random();
    auto cancelling = c.known ? otherClaim : submitAndClaim(op, request(op, thinking));
    cancelling.cancelling = true;
    cancelling.after = c.after;
    admit(cancelling);
    const std::uint32_t next = c.after ? *c.after + 1 : 0;
    EXPECT_EQ(deviceReads(op, c.after), (std::vector{event(op, next, c.expected)})) << c.name;
  }

  // The completed job, cancelled after 0: what it recorded after 0 again,
  // ending in its completion, not a cancellation.
  reads->asks.clear();
  relay.clearRequests();
  auto cancelling = claim;
  cancelling.cancelling = true;
  cancelling.after = 0;
  admit(cancelling);
  settle();
  EXPECT_FALSE(publishes(done).empty());
  EXPECT_EQ(deviceReads(done, 0), std::vector<wire::Event>(recorded.begin() + 1, recorded.end()));
  EXPECT_TRUE(reads->asks.empty());
}

TEST_F(AdmissionTest, AClaimAfterTheLastSequenceIsRefusedBeforeAnythingRuns) {
  const struct {
    const char* name;
    bool read;
    bool cancelling;
  } cases[] = {{"action", false, false}, {"resumed read", true, false}, {"cancelling read", true, true}};
  std::vector<Uuid> operations;
  for (const auto& c : cases) {
    const Uuid op = operations.emplace_back(Uuid::random());
    auto claim = submitAndClaim(op, c.read ? request(op, R"({"kind":"paseoThinking"})") : action(op, "x"));
    claim.after = mailbox_testing::largestSequence;
    claim.cancelling = c.cancelling;
    EXPECT_RAISES(relay::RelayTransportError::invalidResponse, admit(claim)) << c.name;
  }
  const Uuid uploaded = operations.emplace_back(Uuid::random());
  auto upload = uploadAndClaim(uploaded, support::toBytes("body"));
  upload.after = mailbox_testing::largestSequence;
  EXPECT_THROW(admit(upload), relay::RelayError);
  settle();
  EXPECT_EQ(actions->count(), 0u);
  EXPECT_TRUE(reads->asks.empty());
  for (const auto& id : operations) EXPECT_TRUE(publishes(id).empty());
}

TEST_F(AdmissionTest, AnUploadedBodyIsDownloadedInThePoolAndHandedToActionAdmissionUnchanged) {
  const Uuid op = Uuid::random();
  const Bytes body = support::toBytes(std::string(50000, 'u'));
  admit(uploadAndClaim(op, body));
  runUntil([&] { return actions->count() == 1; });
  EXPECT_EQ(actions->calls[0].payload, body);
  EXPECT_EQ(actions->calls[0].claim.id, op);
}

TEST_F(AdmissionTest, AFullUploadPoolRefusesAFirstClaimAsBusyAndAResumedOneQuietly) {
  occupyUploads(2);
  const Uuid op = Uuid::random();
  auto claim = uploadAndClaim(op, support::toBytes("body"));
  admit(claim);
  EXPECT_EQ(deviceReads(op, std::nullopt), (std::vector{event(op, 0, wire::RejectedUpdate{wire::Failure::busy})}));
  relay.clearRequests();
  claim.after = 5;
  admit(claim);
  settle();
  EXPECT_TRUE(publishes(op).empty());
  EXPECT_EQ(actions->count(), 0u);
}

TEST_F(AdmissionTest, AFailedUploadIsOneUnavailableEventNumberedFromTheClaim) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> after;
    bool downloadFails;
    bool signingFails;
    bool admissionFails;
    wire::Event (*expected)(const Uuid&);
  } cases[] = {
      {"download, first claim", std::nullopt, true, false, false,
       [](const Uuid& op) { return event(op, 0, rejectedUnavailable); }},
      {"download, after 7", 7, true, false, false, [](const Uuid& op) { return event(op, 8, failedUnavailable); }},
      {"token", 2, false, true, false, [](const Uuid& op) { return event(op, 3, failedUnavailable); }},
      {"action admission", std::nullopt, false, false, true,
       [](const Uuid& op) { return event(op, 0, rejectedUnavailable); }},
  };
  for (const auto& c : cases) {
    const Uuid op = Uuid::random();
    auto claim = uploadAndClaim(op, support::toBytes("body"));
    claim.after = c.after;
    relay.clearScripts();
    if (c.downloadFails) {
      relay.script([](const TestRelay::Request& r) -> std::optional<TestRelay::ScriptedReply> {
        if (r.method == "GET" && r.path.find("/parts/") != std::string::npos) return TestRelay::ScriptedReply{404};
        return std::nullopt;
      });
    }
    actions->fails = c.admissionFails;
    // The download's token fails; the publish's own tokens are signed after it.
    cloud->failSigning = c.signingFails;
    admit(claim);
    if (c.signingFails) {
      runUntil([&] { return cloud->signingFailures.load() > 0; });
      cloud->failSigning = false;
    }
    EXPECT_EQ(deviceReads(op, c.after), (std::vector{c.expected(op)})) << c.name;
  }
}

TEST(OperationReadLimit, TheGitReadBudgetCappedAt120Seconds) {
  EXPECT_EQ(operationReadLimit(std::nullopt), 120s);
  EXPECT_EQ(operationReadLimit(300000), 120000ms);
  EXPECT_EQ(operationReadLimit(120000), 120s);
  EXPECT_EQ(operationReadLimit(5000), 5000ms);
}

}  // namespace operation_admission_test
}  // namespace varn::connector
