// Request routing over the LAN road: every routed kind reaches its entry of
// the handler table, the drops and bad frames, and the answers routing gives
// itself, byte for byte.

#include <gtest/gtest.h>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/contracts/app_services.h"
#include "connector/engine/creation_bindings.h"
#include "connector/push/push_desk.h"
#include "connector/ingress/tests/ingress_road.h"

namespace request_routing_test {

using namespace ingress_road;
using observability::LogLevel;

// Used where a request id has to be a UUID. Log fields carry its first 12 characters,
// "6F1C2A9E-0B7".
const std::string uuid = "6F1C2A9E-0B7D-4C1E-9A55-1D2E3F405162";

struct RoutedCase {
  std::string plaintext;
  std::string entry;
};

TEST(RequestRouting, EveryHandedOnKindReachesItsEntry) {
  // The order matters to the checks below: the frames are numbered from 1, and threadCatalog is
  // the tenth row, which is why its log record is expected with seq 10. A row put in before it
  // shifts that number.
  const std::vector<RoutedCase> cases = {
      {R"({"command":{"case":"sendMessage","agentID":"a1","text":"hi","commandID":"c1"},"eco":"happy","v":1})",
       "handleCommandRequest"},
      {R"({"v":1,"kind":"threadCreate","eco":"paseo","operationID":"op1","selection":{"mode":"local"}})",
       "handleCreationRequest"},
      {R"({"v":1,"kind":"threadLookup","eco":"paseo","operationID":"op2"})", "handleLookupRequest"},
      {R"({"v":1,"kind":"historyPage","eco":"happy","requestID":"r1","agentID":"a1","request":{"agentID":"a1"}})",
       "handleHistoryPageRequest"},
      {R"({"v":1,"kind":"paneList","eco":"herdr","requestID":"r2"})", "handlePaneList"},
      {R"({"v":1,"kind":"pushCapability","action":"clear","version":1})", "handlePushCapability"},
      {R"({"v":1,"kind":"provisioningRequest","eco":"happy","grantType":"g","payloadB64":"AA=="})",
       "handleProvisioningRequest"},
      {R"({"v":1,"kind":"authDecision","requestID":"r3","decision":"approved"})", "handleAuthDecision"},
      {R"({"v":1,"kind":"authCredential","requestID":"r4","secret":"s"})", "handleAuthCredential"},
      {R"({"v":1,"kind":"threadCatalog","eco":"happy","requestID":")" + uuid + R"("})", "handleCatalogRequest"},
      {R"({"v":1,"kind":"gitDiffRequest","eco":"happy"})", "handleGitDiffRequest"},
      {R"({"v":1,"kind":"gitBranchCatalogRequest"})", "handleGitBranchCatalogRequest"},
      {R"({"v":1,"kind":"gitFacts","requestID":"x"})", "handleGitFactsRequest"},
      {R"({"v":1,"kind":"creationOptions","requestID":"y"})", "dispatchCreationOptionsRead"},
      {R"({"v":1,"kind":"providerStatus","requestID":"z"})", "handleProviderStatusRequest"},
      {R"({"v":1,"kind":"paseoPlanMode","eco":"paseo","requestID":")" + uuid + R"(","agentID":"a1"})",
       "dispatchPaseoPlanMode"},
  };
  IngressRoad road;
  road.start();
  // The providerStatus row needs a session that negotiated provider status; without it the frame
  // is counted as bad and never reaches the table, as the next test shows.
  Device& a = road.addDevice([](Session& s) { s.providerStatus = "1"; });
  std::uint32_t seq = 1;
  for (const RoutedCase& c : cases) {
    SCOPED_TRACE(c.plaintext);
    // Taken before each send, so that the check covers just this row's call and a kind that
    // reached two entries would fail the size check below.
    const std::size_t before = road.calls().size();
    road.sendSealed(a, c.plaintext, seq++);
    // sendSealed returns once ingress has taken the frame, and the handler may be called only
    // after that, so the call needs a wait of its own.
    road.road.waitUntil([&] { return road.calls().size() > before; });
    ASSERT_EQ(road.calls().size(), before + 1);
    EXPECT_EQ(road.calls().back().entry, c.entry);
  }
  // Each of the 16 requests is answered once by the recording table. Waiting for all the answers
  // also makes sure that no work is still under way when the counters and retained bytes are read.
  road.road.waitUntil([&] { return a.opened().size() == cases.size(); });
  EXPECT_EQ(road.stats().badFrames, 0);
  // Reads with a UUID request id are recorded on arrival.
  auto routed = road.harness().log->withEvent("readRequestRouted");
  // Two rows carry the UUID, threadCatalog and paseoPlanMode, but only the catalog read leaves
  // this record. The rows with ids such as "r1" or "x" leave none.
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].message, "read request reached Kiv routing");
  EXPECT_EQ(fieldOf(routed[0], "kind"), "threadCatalog");
  EXPECT_EQ(fieldOf(routed[0], "request"), uuid.substr(0, 12));
  EXPECT_EQ(fieldOf(routed[0], "seq"), "10");
  // The test never advances the harness clock, so no time passes between arrival and routing.
  EXPECT_EQ(fieldOf(routed[0], "ingressMs"), "0");
  // Every byte charged for a device has to be released after its answer; a remainder here means
  // that a frame or a reply is still accounted for.
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

TEST(RequestRouting, DropsAndBadFramesLeaveTheTableAlone) {
  IngressRoad road;
  // Two of the frames below share seq 5 with the first one. What a repeated seq does depends on
  // the kind: the second creationOptions is dropped, while gitFacts is served all the same.
  Device& a = road.startWithDevice();  // no provider status negotiated
  road.sendSealed(a, R"({"v":1,"kind":"creationOptions","requestID":"y"})", 5);
  road.sendSealed(a, R"({"v":1,"kind":"creationOptions","requestID":"y2"})", 5);  // duplicate seq: dropped
  road.sendSealed(a, R"({"v":1,"kind":"gitFacts","requestID":"g"})", 5);          // duplicate, served
  road.sendSealed(a, R"({"v":1,"kind":"providerStatus","requestID":"z"})", 6);
  road.sendSealed(a, R"({"v":1,"kind":"paseoPlanMode","eco":"paseo","agentID":"a1"})", 7);  // no request id
  // Neither this frame nor the paseoPlanMode before it reaches the table, and neither counts as
  // bad: the three bad frames are providerStatus, the text that is not JSON and the unknown kind.
  road.sendSealed(a, R"({"v":1,"kind":"turnInterrupt","eco":"happy","agentID":"a","turnID":"t"})", 8);
  road.sendSealed(a, "not json", 9);
  road.sendSealed(a, R"({"v":1,"kind":"noSuchKind","eco":"paseo"})", 10);
  // Nothing can be waited for where the expected result is that nothing happens, so the road is
  // run until it has no ready work before the absence is checked.
  road.road.settle();
  EXPECT_EQ(road.entries(), (std::vector<std::string>{"dispatchCreationOptionsRead", "handleGitFactsRequest"}));
  EXPECT_EQ(road.stats().badFrames, 3);
  std::vector<std::string> messages;
  for (const auto& record : road.harness().log->withEvent("badFrame")) messages.push_back(record.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"providerStatus frame without negotiated ps",
                                                "device request decode failed", "device request decode failed"}));
  // Only the two decode failures leave a completion; the providerStatus refusal is a badFrame
  // record alone. Text that is not JSON has no kind to name, so its service is "frame" and its eco
  // is absent. The unknown kind is still read far enough to give "noSuchKind" and "paseo".
  std::vector<std::pair<std::string, std::string>> completed;
  for (const auto& record : road.harness().log->withEvent("serviceCompleted")) {
    completed.emplace_back(fieldOf(record, "service"), fieldOf(record, "eco"));
    EXPECT_EQ(fieldOf(record, "outcome"), "badRequest");
  }
  EXPECT_EQ(completed, (std::vector<std::pair<std::string, std::string>>{{"frame", "<absent>"},
                                                                         {"noSuchKind", "paseo"}}));
}

TEST(RequestRouting, RequestsOfAClosedSessionAreDroppedWithoutATrace) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  // The header names the connection of a session that is still registered. What does not fit is
  // the random UUID passed along with the frame, which is not that session's generation, so the
  // connID alone must not be enough to get a request served.
  const pairing::RelayFrameHeader header = dataHeaderOf(a.session.connID);
  // The whole log is counted, not one event, so that a record of any kind written for the dropped
  // requests fails the test.
  const std::size_t records = road.harness().log->records().size();
  road.road.run(road.ingress().routeDecrypted(header, bytesOf(R"({"v":1,"kind":"gitFacts"})"), support::Uuid::random(),
                                              road.road.generation(), pairing::SeqGapEventInOrder{},
                                              road.core().clock().monotonicNow(), std::nullopt));
  // A command the ingress decoded goes by its own road: likewise.
  auto decoded = std::make_shared<DataPlaneCodec::request::Command>();
  decoded->eco = Ecosystem::paseo;
  decoded->command = domain::SendMessageCommand{"a1", "hello", {}, "m-1"};
  // The payload is empty and the command comes already decoded, so this call does not pass through
  // the decoding the first one needs. The session check has to hold on this path as well.
  road.road.run(road.ingress().routeDecrypted(header, {}, support::Uuid::random(), road.road.generation(),
                                              pairing::SeqGapEventInOrder{}, road.core().clock().monotonicNow(),
                                              std::nullopt, nullptr, {}, decoded));
  EXPECT_TRUE(road.calls().empty());
  EXPECT_EQ(road.harness().log->records().size(), records);
}

// Both kinds are recognised, so they are not bad frames: each leaves one warning with the outcome
// "unsupportedTransport" and without an eco. The device gets no answer and the handler table sees
// no call.
TEST(RequestRouting, PushControlAndHostSetupAreRecordedAsUnsupportedTransport) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  road.sendSealed(a, R"({"kind":"pushControl","v":1,"action":"clear","version":2})", 1);
  road.sendSealed(a, R"({"kind":"hostSetupMutation","id":")" + uuid + R"(","payload":"eyJ9"})", 2);
  road.road.settle();
  std::vector<std::string> services;
  for (const auto& record : road.harness().log->withEvent("serviceCompleted")) {
    services.push_back(fieldOf(record, "service"));
    EXPECT_EQ(fieldOf(record, "outcome"), "unsupportedTransport");
    EXPECT_EQ(record.level, LogLevel::warning);
    EXPECT_EQ(fieldOf(record, "eco"), "<absent>");
  }
  EXPECT_EQ(services, (std::vector<std::string>{"pushControl", "hostSetupMutation"}));
  EXPECT_TRUE(a.opened().empty());
  EXPECT_TRUE(road.calls().empty());
}

// --- the answers routing gives itself ---------------------------------------------------------

class StatusSource final : public IdleCreationSource {
 public:
  // Answers for the operation it was asked about unless answerFor names another, which lets a test
  // give routing an answer that belongs to a different operation.
  support::Task<domain::ThreadCreationStatus> creationStatus(std::string operationID) override {
    domain::ThreadCreationStatus status;
    status.operationID = answerFor.value_or(operationID);
    status.phase = domain::ThreadCreationStatus::Phase::completed;
    status.revision = 3;
    co_return status;
  }
  support::Task<CreationConfigurationWire::Outcome> confirmCreationConfiguration(std::string, std::string,
                                                                                  domain::ThreadSelection) override {
    // The co_return below makes this a coroutine, so the exception goes into the task and comes
    // out where the task is awaited, not at the call itself.
    if (throwOnConfirm) throw std::runtime_error("nope");
    co_return CreationConfigurationWire::Outcome::confirmed;
  }
  std::optional<std::string> answerFor;
  bool throwOnConfirm = false;
};

// Six requests go through one device in turn, and the source changes between them. Each answer is
// compared as a whole text, so its key order, its version number and the members it leaves out are
// all fixed by this test.
TEST(RoutingAnswers, CreationStatusAndConfigurationAnswerByteExact) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  auto source = std::make_shared<StatusSource>();
  const std::string status = R"({"v":1,"kind":"threadCreationStatus","eco":"paseo","operationID":"op-1"})";
  const std::string configuration =
      R"({"v":1,"kind":"threadCreationConfiguration","eco":"paseo","operationID":"op-2","agentID":"ag","selection":{"mode":"local"}})";
  // No creation source: the fallback status and "unavailable".
  road.sendSealed(a, status, 1);
  road.sendSealed(a, configuration, 2);
  // The source is registered for paseo only after the first two requests were sent and settled;
  // sent later, they would find it and their expected fallbacks would be wrong.
  road.core().creation().with([&](CreationBox& box) { box.creationRegistrations[Ecosystem::paseo].source = source; });
  road.sendSealed(a, status, 3);
  source->answerFor = "other";  // an answer for another operation keeps the fallback
  road.sendSealed(a, status, 4);
  road.sendSealed(a, configuration, 5);
  // An exception from the source gives the device the same "unavailable" as having no source at
  // all, and the request is still answered.
  source->throwOnConfirm = true;
  road.sendSealed(a, configuration, 6);
  road.road.waitUntil([&] { return a.opened().size() == 6; });
  // The fallback has phase "unknown" and no revision, and it names the operation that was asked
  // about. It is expected both without a source and when the source answers for "other" in place
  // of "op-1". The requests carry v 1 and the answers v 2.
  const std::string fallback =
      R"({"eco":"paseo","kind":"threadCreationStatusResponse","operationID":"op-1","status":{"operationID":"op-1","phase":"unknown","supportsIdempotentStart":false},"v":2})";
  const std::string unavailable =
      R"({"agentID":"ag","eco":"paseo","kind":"threadCreationConfigurationResponse","operationID":"op-2","outcome":"unavailable","v":2})";
  EXPECT_EQ(a.opened()[0], fallback);
  EXPECT_EQ(a.opened()[1], unavailable);
  // With a matching operation the source's own phase and its revision 3 get through.
  EXPECT_EQ(a.opened()[2],
            R"({"eco":"paseo","kind":"threadCreationStatusResponse","operationID":"op-1","status":{"operationID":"op-1","phase":"completed","revision":3,"supportsIdempotentStart":false},"v":2})");
  EXPECT_EQ(a.opened()[3], fallback);
  EXPECT_EQ(a.opened()[4],
            R"({"agentID":"ag","eco":"paseo","kind":"threadCreationConfigurationResponse","operationID":"op-2","outcome":"confirmed","v":2})");
  EXPECT_EQ(a.opened()[5], unavailable);
  // These answers leave no service completion, not even those that fell back or met an exception.
  EXPECT_EQ(road.harness().log->count("serviceCompleted"), 0u);
  EXPECT_TRUE(road.calls().empty());
}

// The pane requests are answered by the handler table and not by routing: both entries are
// recorded, in the order sent, and the two answers are those of the recording table.
TEST(RoutingAnswers, PaneReadsAndSendsGoToTheHandlerTable) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  road.sendSealed(a, R"({"v":1,"kind":"paneRead","eco":"herdr","requestID":"r1","paneID":"p1","lines":5})", 1);
  road.sendSealed(a, R"({"v":1,"kind":"paneSendText","eco":"herdr","requestID":"r2","paneID":"p1","text":"ls"})", 2);
  road.road.waitUntil([&] { return a.opened().size() == 2; });
  EXPECT_EQ(road.entries(), (std::vector<std::string>{"handlePaneRead", "handlePaneSendText"}));
}

class MemoryOrgStore final : public OrgStateStoring {
 public:
  void set(const OrgStateEntry& entry) override { entries.push_back(entry); }
  // The arguments are ignored and everything stored is returned, so this store cannot be used to
  // test filtering or paging.
  std::vector<OrgStateEntry> page(const std::string&, const std::string&, const std::optional<std::string>&,
                                  std::size_t) override {
    return entries;
  }
  std::vector<OrgStateEntry> entries;
};

TEST(RoutingAnswers, AppAndOrganisationStateAreStoredAndNeverAnswered) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  road.sendSealed(a, R"({"v":1,"kind":"appStateChanged","state":"foreground"})", 1);
  road.sendSealed(a, R"({"v":1,"kind":"appStateChanged","state":"background"})", 2);
  const std::string org =
      R"({"kind":"orgStateSet","v":2,"key":{"hostID":"h","agentID":"a"},"archived":true,"updatedAt":5,"deviceID":"d"})";
  // Sent before a store exists, this frame is logged as missing its store and completes as
  // "noSource". It is not kept for later: once the store is set, only the second sending of the
  // same frame arrives in it, hence one entry.
  road.sendSealed(a, org, 3);
  auto store = std::make_shared<MemoryOrgStore>();
  road.core().setters().setOrgStateStore(store);
  road.sendSealed(a, org, 4);
  road.road.settle();
  // The push desk holds one state for each connection, and the later "background" has replaced
  // "foreground".
  EXPECT_EQ(road.core().push().appStates().at(a.session.connID), "background");
  EXPECT_EQ(store->entries.size(), 1u);
  auto missing = road.harness().log->withEvent("orgStateStoreMissing");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].message, "orgStateSet received but no org state store configured");
  std::vector<std::pair<std::string, std::string>> completed;
  for (const auto& record : road.harness().log->withEvent("serviceCompleted")) {
    completed.emplace_back(fieldOf(record, "service"), fieldOf(record, "outcome"));
  }
  // Unlike the creation answers, these requests leave a completion each, four in the order sent,
  // although the device hears nothing back.
  EXPECT_EQ(completed, (std::vector<std::pair<std::string, std::string>>{{"appStateChanged", "ok"},
                                                                         {"appStateChanged", "ok"},
                                                                         {"orgStateSet", "noSource"},
                                                                         {"orgStateSet", "ok"}}));
  EXPECT_TRUE(a.opened().empty());
  EXPECT_TRUE(road.calls().empty());
}

}  // namespace request_routing_test
