// The control server over an engine made with the production parts (its
// pairing, page cache, lane, request handlers and services) and an in-memory
// key store, asked through the real socket as a local tool asks it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "connector/control/control_socket_listener.h"
#include "connector/control/control_socket_server.h"
#include "connector/control/tests/control_test_support.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/handlers/handler_parts.h"
#include "connector/handlers/pairing_faces.h"
#include "connector/keys/in_memory_device_key_store.h"
#include "connector/lane/core/lane_read_budget.h"
#include "crypto/key_agreement.h"
#include "support/json_codec.h"

namespace control_server_test {

using namespace varn;
using namespace varn::connector;
using control_test_support::exchange;
using control_test_support::fileText;
using control_test_support::TempFolder;
using engine_fakes::Harness;

// Fills in the makers on top of the harness's defaults. The pairing, lane and ingress makers all
// take the same `options.slots`, which is how a test can later read what they put there, as the
// read budget test does through `h.slots.readBudget`.
engine_fakes::Harness::Options productionParts(std::shared_ptr<InMemoryDeviceKeyStore> keys) {
  Harness::Options options;
  options.pairing = pairingMaker(options.slots);
  options.keyStore = std::move(keys);
  options.hostPageCache = hostPageCacheMaker();
  options.laneReads = laneReadsMaker(options.slots);
  options.requestHandlers = requestHandlersMaker();
  options.ingress = ingressMaker(options.slots);
  return options;
}

// Decodes the payload of an answer that should have succeeded. A refusal fails the test with its
// code and message, but the function still returns: an absent payload gives a default `T`, so the
// caller's later checks run instead of reading an empty optional.
template <class T>
T payloadOf(const ControlResponse& response) {
  EXPECT_TRUE(response.ok) << response.code.value_or("") << ": " << response.message.value_or("");
  if (!response.payload) return T{};
  return support::decodeJsonText<T>(std::string(response.payload->begin(), response.payload->end()));
}

// Each call generates a new key pair, so two devices given the same name are still different
// records. The default time has a fraction on purpose: the device list is expected to give whole
// seconds, 1'700'000'000 for 1'700'000'000.75.
DeviceRecord device(std::string name, double pairedAtUnix = 1'700'000'000.75) {
  return DeviceRecord(crypto::x25519GenerateKeyPair().publicKey, std::move(name),
                      support::Date::fromUnixSeconds(pairedAtUnix));
}

// An updater whose summary shows how often it was asked to check. The count starts at 0 and only
// `checkForUpdates` raises it, so an answer of "checked 1" proves that exactly one check ran, and
// a status request that wrongly started a check would read "checked 2".
class FakeUpdater final : public CompanionUpdateHandling {
 public:
  support::Task<void> checkForUpdates() override {
    ++checks;
    co_return;
  }
  support::Task<std::string> updateStatusSummary() override { co_return "checked " + std::to_string(checks.load()); }
  std::atomic<int> checks{0};
};

// The production parts, then what `adjust` changes of them.
Harness::Options adjusted(Harness::Options options, const std::function<void(Harness::Options&)>& adjust) {
  // Served passes an empty function when a test has nothing to change, and calling an empty
  // std::function would throw. This helper exists because the options must be final before the
  // harness is built from them, inside the constructor's initializer list.
  if (adjust) adjust(options);
  return options;
}

// One control socket in its own temporary folder, with the harness and key store behind it.
// Construction starts the socket but not the engine, so a test can ask before `startEngine` and
// see what is answered then. Whatever a test's callbacks capture by reference must be declared
// before the Served object, so that it outlives the server that calls them.
struct Served {
  explicit Served(std::function<void(ControlSocketServer::Wiring&)> adjust = nullptr,
                  const std::function<void(Harness::Options&)>& parts = nullptr)
      : keys(std::make_shared<InMemoryDeviceKeyStore>()), h(adjusted(productionParts(keys), parts)) {
    ControlSocketServer::Wiring wiring;
    wiring.discovery = h.discovery;
    wiring.socketPath = folder.socket();
    wiring.keyStore = keys;
    wiring.bridging = h.bridging;
    wiring.buildVersion = "1.2.3";
    // The server's audit lines are appended under `auditMutex`. A test that reads `audit` takes
    // the same lock, and must let go of it before it sends another semantic action, because that
    // action comes back here for the lock.
    wiring.auditLog = [this](observability::SemanticActionAuditLine line) {
      std::lock_guard guard(auditMutex);
      audit.push_back(std::move(line));
    };
    // Runs after the defaults are set and before the socket starts. An adjustment can therefore
    // read `socketPath`, replace any default, or prepare the folder so that the start fails.
    if (adjust) adjust(wiring);
    started = startControlSocket(*h.engine, std::move(wiring));
    server = started.server;
  }
  // The server goes first, since it was started on the harness's engine and its callbacks reach
  // into this object. Members are destroyed only after this body ends, so the audit list and its
  // mutex are still there while the server stops.
  ~Served() {
    server->stop();
    h.stop();
  }
  // Kept apart from the constructor so that a test chooses when the engine starts. The poll after
  // the start lets work that the start has queued run before the first question.
  void startEngine() {
    h.engine->start();
    h.poll();
  }
  // One request line through the socket, and its answer.
  ControlResponse ask(const std::string& line) {
    std::optional<std::string> answer;
    std::atomic<bool> done{false};
    // The exchange blocks until the answer is there, so it gets its own thread while this one
    // stays in the harness's wait. `done` is set after `answer` is written, and `answer` is read
    // only after the join, so the two threads never touch it together.
    std::thread client([&] {
      answer = exchange(folder.socket(), line + "\n");
      done = true;
    });
    h.waitUntil([&] { return done.load(); });
    client.join();
    // An answer must be one line ending in a newline. A missing or cut-off one fails the test here
    // and yields a default response; the newline is then dropped before decoding, so "{...}\n" is
    // decoded as "{...}".
    if (!answer || answer->empty() || answer->back() != '\n') {
      ADD_FAILURE() << "no answer to " << line;
      return ControlResponse{};
    }
    return decodeControlResponse(answer->substr(0, answer->size() - 1));
  }
  // Counts "serviceCompleted" records whose "service" field is this name logged as public. Refused
  // requests can be counted too, so the number tells how often the service was recorded as
  // completed, not how often it succeeded. A record without the field is passed over.
  std::size_t serviceRecords(std::string_view service) {
    std::size_t n = 0;
    for (const auto& record : h.log->withEvent("serviceCompleted")) {
      const auto it = record.fields.find("service");
      if (it != record.fields.end() && it->second == observability::public_(std::string(service))) ++n;
    }
    return n;
  }

  TempFolder folder;
  // `keys` must stay above `h`: members are initialized in declaration order, whatever the
  // initializer list says, and the harness's options are made from `keys`. With the two swapped,
  // the options would copy a pointer that has not been constructed yet.
  std::shared_ptr<InMemoryDeviceKeyStore> keys;
  Harness h;
  ControlSocketStart started;
  std::shared_ptr<ControlSocketServer> server;
  std::mutex auditMutex;
  std::vector<observability::SemanticActionAuditLine> audit;
};

ListenerEntry listenerEntry(std::string state, std::optional<std::string> failure = std::nullopt,
                            std::optional<std::string> message = std::nullopt) {
  return ListenerEntry{std::move(state), std::move(failure), std::move(message)};
}

// Checks the whole refusal: the code for tools, the exact sentence for people, and that no payload
// comes with it. The comparisons with the optional code and message also fail when either is
// absent.
void expectFailure(const ControlResponse& response, const std::string& code, const std::string& message) {
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.code, code);
  EXPECT_EQ(response.message, message);
  EXPECT_FALSE(response.payload.has_value());
}

const char* const unreachableText =
    "connector engine is not running; start the VarnTolm app (or enable the connector) and retry";

// No start wait is wired here, so "status" is refused like the others. "doctor" is the exception:
// it succeeds and reports that the engine has not started, which is what someone diagnosing a
// stopped engine needs to read.
TEST(ControlServer, BeforeTheEngineStartsOnlyTheEngineFreeActionsSucceed) {
  Served s;
  ASSERT_FALSE(s.started.failure) << *s.started.failure;
  for (const char* action : {"status", "devicesList", "ecoList", "pair", "semanticState"}) {
    SCOPED_TRACE(action);
    expectFailure(s.ask(std::string(R"({"v":1,"action":")") + action + R"("})"), "connectorUnreachable",
                  unreachableText);
  }
  expectFailure(s.ask(R"({"v":1,"action":"devicesRevoke","id":"0123456789abcdef"})"), "connectorUnreachable",
                unreachableText);
  expectFailure(s.ask(R"({"v":1,"action":"ecoEnable","eco":"happy"})"), "connectorUnreachable", unreachableText);
  EXPECT_FALSE(payloadOf<DoctorPayload>(s.ask(R"({"v":1,"action":"doctor"})")).engineStarted);
  // Refusal does not decide whether a service is recorded. The refused list and status each leave
  // one record, while the revocation refused for the stopped engine leaves none.
  EXPECT_EQ(s.serviceRecords("devicesList"), 1u);
  EXPECT_EQ(s.serviceRecords("devicesRevoke"), 0u);
  EXPECT_EQ(s.serviceRecords("status"), 1u);
}

// An application that says how its start stands (the keyring holding it)
// has "status" answer while the engine has not started, from the stores
// as read: the engine not started and the start's sentence beside the
// figures, which the started engine's answer no longer carries.
TEST(ControlServer, StatusAnswersWhileTheApplicationsStartWaits) {
  // The callback holds a reference to this string, so the test can end the wait later by resetting
  // it, with no new wiring. It is declared before the server for that reason and must not move
  // below it.
  std::optional<std::string> waiting = "the start waits for the keyring";
  Served s([&waiting](ControlSocketServer::Wiring& wiring) { wiring.startWait = [&waiting] { return waiting; }; });
  s.keys->upsert(device("a"));
  const ControlResponse early = s.ask(R"({"v":1,"action":"status"})");
  ASSERT_TRUE(early.ok) << early.message.value_or("");
  const StatusPayload starting = payloadOf<StatusPayload>(early);
  EXPECT_FALSE(starting.engineStarted);
  EXPECT_EQ(starting.starting, waiting);
  // The figures come from a reading that did finish, so its time is given. The keyring sentence is
  // absent because there was no overdue reading to explain.
  EXPECT_TRUE(starting.storesReadAt);
  EXPECT_FALSE(starting.keyring);
  EXPECT_EQ(starting.buildVersion, "1.2.3");
  waiting.reset();
  s.startEngine();
  const StatusPayload started = payloadOf<StatusPayload>(s.ask(R"({"v":1,"action":"status"})"));
  EXPECT_TRUE(started.engineStarted);
  EXPECT_FALSE(started.starting);
  EXPECT_EQ(s.serviceRecords("status"), 2u);
}

TEST(ControlServer, ProtocolFailuresAndRefusedActions) {
  Served s;
  s.startEngine();
  // The version is judged only once the line has been decoded. "status" with version 2 decodes and
  // is told its version is unsupported, whereas "nope" with version 2 fails to decode and is a bad
  // request below, as is a line with no version at all.
  expectFailure(s.ask(R"({"v":2,"action":"status"})"), "unsupportedVersion",
                "protocol version 2 unsupported; this socket speaks v1");
  for (const char* line : {R"({"v":2,"action":"nope"})", R"({"action":"status"})", R"({"v":1,"action":"Status"})", ""}) {
    const ControlResponse response = s.ask(line);
    EXPECT_EQ(response.code, "badRequest");
    // Only the opening of the message is compared, because what follows depends on why each line
    // failed to decode. The empty string in the list sends a lone newline, which is answered as a
    // request too and not ignored.
    EXPECT_TRUE(response.message->starts_with("request is not a valid ControlRequest: ")) << *response.message;
  }
  expectFailure(s.ask(R"({"v":1,"action":"semantic","request":"x"})"), "semanticUnavailable",
                "semantic channel is debug-only");
  expectFailure(s.ask(R"({"v":1,"action":"gitWatchFault","mode":"x"})"), "gitWatchFaultUnavailable",
                "Git watcher control requires an isolated stability instance");
  // Ecosystem names match by exact case, so "Happy" is unknown although "happy" is in the list of
  // expected names. The request itself decodes well; the name is refused afterwards.
  expectFailure(s.ask(R"({"v":1,"action":"ecoEnable","eco":"Happy"})"), "badRequest",
                "unknown eco Happy; expected one of happy/paseo/herdr/opencode");
  expectFailure(s.ask(R"({"v":1,"action":"openWindow","window":"devices"})"), "windowOpenerUnavailable",
                "window opener not wired (shell not assembled)");
  // The opener is set while the server is already listening, and the next request uses it. The
  // same question that was just refused for want of an opener now succeeds, with the opener's
  // returned text as the note.
  s.server->setWindowOpener([](std::string id) -> support::Task<std::string> {
    co_return id == "devices" ? std::string("opened") : "unknown window id: " + id;
  });
  EXPECT_EQ(payloadOf<OpenWindowPayload>(s.ask(R"({"v":1,"action":"openWindow","window":"devices"})")),
            (OpenWindowPayload{"devices", "opened"}));
  // With no window list wired, an unknown name still reaches the opener, and its text comes back
  // in a successful answer. The second server below has a list and refuses such names itself.
  EXPECT_EQ(payloadOf<OpenWindowPayload>(s.ask(R"({"v":1,"action":"openWindow","window":"x"})")).note,
            "unknown window id: x");

  // Given the windows it has, a window it has not is refused, never opened.
  std::vector<std::string> opened;
  Served named([](ControlSocketServer::Wiring& wiring) { wiring.windows = {"main", "devices"}; });
  named.server->setWindowOpener([&opened](std::string id) -> support::Task<std::string> {
    opened.push_back(id);
    co_return std::string("opened");
  });
  EXPECT_EQ(payloadOf<OpenWindowPayload>(named.ask(R"({"v":1,"action":"openWindow","window":"devices"})")).note,
            "opened");
  // A different case, an empty name and a plain unknown name are each refused by exact comparison
  // with the two wired names. For the empty one the expected sentence reads "no window ; open one
  // of main, devices".
  for (const char* window : {"Devices", "", "settings"}) {
    expectFailure(named.ask(std::string(R"({"v":1,"action":"openWindow","window":")") + window + R"("})"),
                  "unknownWindow", std::string("no window ") + window + "; open one of main, devices");
  }
  // Proves that the three refusals never called the opener: the list holds only the one name that
  // was allowed through.
  EXPECT_EQ(opened, std::vector<std::string>{"devices"});
}

// A socket that cannot start (its lock planted as a folder) is logged and
// told to the application, which says it where someone looks.
TEST(ControlServer, ASocketThatCannotStartIsLoggedAndTold) {
  std::vector<std::string> told;
  Served s([&told](ControlSocketServer::Wiring& wiring) {
    // A folder at the lock's path cannot be opened as a lock file, which gives the EISDIR expected
    // in the log record. It can be planted here because the adjustment runs after the socket path
    // is known and before the socket starts.
    std::filesystem::create_directory(ControlSocketListener::lockPath(wiring.socketPath));
    wiring.startFailed = [&told](const std::string& description) { told.push_back(description); };
  });
  ASSERT_TRUE(s.started.failure);
  // Told once, with the very text that the start returned as its failure. Comparing whole vectors
  // catches a second call as well as a different sentence.
  EXPECT_EQ(told, std::vector<std::string>{*s.started.failure});
  const auto records = s.h.log->withEvent("controlSocketFailed");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, observability::LogLevel::error);
  EXPECT_EQ(records[0].category, "kiv.control");
  EXPECT_EQ(records[0].fields.at("errno"), observability::public_(std::string("EISDIR")));
  EXPECT_EQ(records[0].fields.at("where"), observability::public_(std::string("ControlSocketServer.start")));
  // The server object exists even after a failed start, which is why it can be asked here and
  // stopped by the fixture's destructor as usual.
  EXPECT_FALSE(s.server->isListening());
}

TEST(ControlServer, StatusAndTheEcosystemSwitches) {
  Served s;
  s.startEngine();
  const ControlResponse status = s.ask(R"({"v":1,"action":"status"})");
  const std::string json(status.payload->begin(), status.payload->end());
  // Checked in the raw text because decoding cannot tell a null from a missing key: both would
  // give an empty optional. The key has to be written, as null, when there is no push slot.
  EXPECT_NE(json.find(R"("pushSlot":null)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("buildVersion":"1.2.3")"), std::string::npos);
  const StatusPayload payload = payloadOf<StatusPayload>(status);
  EXPECT_EQ(payload.caps.size(), 4u);
  ASSERT_EQ(payload.effCaps.size(), 4u);
  // The entries stand in a fixed order, happy, paseo, herdr, opencode, and later checks rely on it
  // by index: index 1 is paseo. Its health is "unknown" as nothing has been discovered yet.
  EXPECT_EQ(payload.effCaps[0].eco, "happy");
  EXPECT_EQ(payload.effCaps[3].eco, "opencode");
  EXPECT_EQ(payload.effCaps[1].health, "unknown");
  EXPECT_EQ(s.serviceRecords("status"), 1u);

  const EcoSetPayload off = payloadOf<EcoSetPayload>(s.ask(R"({"v":1,"action":"ecoDisable","eco":"paseo"})"));
  EXPECT_EQ(off, (EcoSetPayload{"paseo", false, false, false}));
  // A restart is asked for when the switch changes from off to on. Enabling paseo again straight
  // after changes nothing, so that answer no longer asks for one.
  const EcoSetPayload on = payloadOf<EcoSetPayload>(s.ask(R"({"v":1,"action":"ecoEnable","eco":"paseo"})"));
  EXPECT_TRUE(on.enabled);
  EXPECT_TRUE(on.restartRequired);
  EXPECT_FALSE(payloadOf<EcoSetPayload>(s.ask(R"({"v":1,"action":"ecoEnable","eco":"paseo"})")).restartRequired);
  const EcoListPayload list = payloadOf<EcoListPayload>(s.ask(R"({"v":1,"action":"ecoList"})"));
  ASSERT_EQ(list.ecosystems.size(), 4u);
  // The switch and the discovery are separate facts: paseo is enabled by the requests above while
  // no tool has been found. The list also leaves no service record, unlike the status request.
  EXPECT_TRUE(list.ecosystems[1].enabled);
  EXPECT_FALSE(list.ecosystems[1].discovered);
  EXPECT_EQ(s.serviceRecords("ecoList"), 0u);
}

// Discovery answers every tool, found or not: only a tool it found counts as
// discovered, in the list as in the status's capabilities.
TEST(ControlServer, OnlyAToolDiscoveryFoundIsDiscovered) {
  Served s;
  s.startEngine();
  // Sets one result for each ecosystem, in the order in which they are listed, so `expected` lines
  // up by index. The two installed ones differ in their details, "ok" and "auth-required", and
  // both count as discovered: a tool that needs a login has still been found.
  s.h.discovery->set({{Ecosystem::happy, DiscoveryState::notInstalled(), std::nullopt},
                      {Ecosystem::paseo, DiscoveryState::installed("ok"), true},
                      {Ecosystem::herdr, DiscoveryState::notInstalled(), std::nullopt},
                      {Ecosystem::opencode, DiscoveryState::installed("auth-required"), std::nullopt}});
  const std::vector<bool> expected = {false, true, false, true};
  const EcoListPayload list = payloadOf<EcoListPayload>(s.ask(R"({"v":1,"action":"ecoList"})"));
  const StatusPayload status = payloadOf<StatusPayload>(s.ask(R"({"v":1,"action":"status"})"));
  // The list and the status must agree entry by entry, so the same loop checks both. The size is
  // asserted first because the loop indexes four entries.
  for (const auto* entries : {&list.ecosystems, &status.effCaps}) {
    ASSERT_EQ(entries->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*entries)[i].discovered, expected[i]) << (*entries)[i].eco;
  }
  // Health is more than being found: paseo carries a true beside its installed state and is
  // "healthy", while happy, which is not installed, is "unknown".
  EXPECT_EQ(list.ecosystems[1].health, "healthy");
  EXPECT_EQ(list.ecosystems[0].health, "unknown");
}

TEST(ControlServer, DevicesAreListedAndOnlyPairedOnesRevoked) {
  Served s;
  s.startEngine();
  const DeviceRecord a = device("Phone", 1'700'000'000.75);
  const DeviceRecord b = device("", 1'700'000'100.0);
  s.keys->upsert(a);
  // Only the key and the time of `b` are used. The record is stored with no name at all, and the
  // list must leave the name out for it instead of giving an empty one.
  s.keys->upsert(DeviceRecord(b.publicKey(), std::nullopt, b.pairedAt()));
  const DevicesPayload listed = payloadOf<DevicesPayload>(s.ask(R"({"v":1,"action":"devicesList"})"));
  ASSERT_EQ(listed.devices.size(), 2u);
  // The list is sorted by device ID, not by pairing time or by insertion. The IDs come from
  // freshly generated keys, so which device is first changes from run to run, and the loop below
  // has to find the phone by its ID.
  EXPECT_LT(listed.devices[0].deviceID, listed.devices[1].deviceID);
  for (const DeviceEntry& entry : listed.devices) {
    if (entry.deviceID == a.deviceID()) EXPECT_EQ(entry, (DeviceEntry{a.deviceID(), "Phone", 1'700'000'000}));
    else EXPECT_FALSE(entry.deviceName.has_value());
  }
  // An id the key store does not hold is not revoked and leaves no marker.
  expectFailure(s.ask(R"({"v":1,"action":"devicesRevoke","id":"0123456789abcdef"})"), "target_not_found",
                "No paired device matches the ID");
  // The first eight characters of a real ID are not enough: this action wants the whole ID. A
  // prefix is accepted only by the semantic action of the same name, tested further down.
  expectFailure(s.ask(R"({"v":1,"action":"devicesRevoke","id":")" + a.deviceID().substr(0, 8) + R"("})"),
                "target_not_found", "No paired device matches the ID");
  // Neither refusal may leave a revocation marker behind. After the successful one below, the
  // store holds exactly one record and one marker, that of the revoked device.
  EXPECT_TRUE(s.keys->revokedMarkerDeviceIDs().empty());
  EXPECT_EQ(payloadOf<RevokePayload>(s.ask(R"({"v":1,"action":"devicesRevoke","id":")" + a.deviceID() + R"("})")),
            (RevokePayload{a.deviceID(), true}));
  EXPECT_EQ(s.keys->deviceRecords().size(), 1u);
  EXPECT_EQ(s.keys->revokedMarkerDeviceIDs(), std::vector<std::string>{a.deviceID()});
}

// With the cloud relay a revocation also writes the pairing ledger, so that
// the relay drops the device's slot; when that write fails the device is
// revoked here but not yet there, and the answer says the revocation did
// not finish.
TEST(ControlServer, ARevocationWhosePairingLedgerCannotBeWrittenIsReportedUnfinished) {
  Served s(nullptr, [](Harness::Options& options) {
    options.keyStore = nullptr;  // the harness's key store, whose ledger saves can fail
    options.transport = std::make_shared<engine_fakes::FakeCloudTransport>();
  });
  // With the key store option cleared, the engine works on the harness's own store, so the
  // identity and the devices are put into `s.h.keyStore`. Records added to `s.keys` would not be
  // the ones this test revokes.
  s.h.keyStore->privateKey = crypto::x25519GenerateKeyPair().privateKey;
  s.startEngine();
  const DeviceRecord a = device("a");
  const DeviceRecord b = device("b");
  s.h.keyStore->upsert(a);
  s.h.keyStore->upsert(b);
  // The switch is turned on only after both devices are stored, so that the failure falls on the
  // revocations. The two routes meet the same failed write and give the same sentence, under
  // different codes: "deviceRevocationFailed" for the direct action, "action_rejected" for the
  // semantic one.
  s.h.keyStore->failSave = true;
  expectFailure(s.ask(R"({"v":1,"action":"devicesRevoke","id":")" + a.deviceID() + R"("})"), "deviceRevocationFailed",
                "Could not finish revoking access");
  expectFailure(s.ask(R"({"v":1,"action":"semanticAction","idempotencyKey":"k-1","kind":"devicesRevoke","params":{"id":")" +
                      b.deviceID() + R"("}})"),
                "action_rejected", "Could not finish revoking access");
  // Revoked here all the same: no session key of theirs is accepted.
  EXPECT_TRUE(s.h.keyStore->devices.empty());
  EXPECT_EQ(s.h.keyStore->revoked, (std::vector<std::string>{a.deviceID(), b.deviceID()}));
  s.h.keyStore->failSave = false;
  // A third device is needed because the first two are already gone from the store. Once saving
  // works again, its revocation finishes and is answered as a success.
  const DeviceRecord c = device("c");
  s.h.keyStore->upsert(c);
  EXPECT_EQ(payloadOf<RevokePayload>(s.ask(R"({"v":1,"action":"devicesRevoke","id":")" + c.deviceID() + R"("})")),
            (RevokePayload{c.deviceID(), true}));
}

TEST(ControlServer, ThePeerListenersDeviceOperationsTakeTheEnginesPlace) {
  std::vector<DeviceRecord> listed{device("x"), device("y")};
  std::vector<std::string> revoked;
  bool failList = false;
  Served s([&](ControlSocketServer::Wiring& wiring) {
    // The wired operations replace the engine's for both listing and revoking. The fake list is
    // not shortened by a revocation; only the IDs passed to the second function are collected,
    // which is enough to show which device the server chose.
    wiring.pairedDevices = PairedDeviceOperations{
        [&]() -> support::Task<std::vector<DeviceRecord>> {
          if (failList) throw std::runtime_error("listener down");
          co_return listed;
        },
        [&](DeviceRecord record) -> support::Task<void> {
          revoked.push_back(record.deviceID());
          co_return;
        }};
    wiring.issuePairingCode = []() -> support::Task<IssuedPairingCode> { co_return IssuedPairingCode{"varn://x", 9}; };
  });
  // Served while the engine is stopped.
  EXPECT_EQ(payloadOf<DevicesPayload>(s.ask(R"({"v":1,"action":"devicesList"})")).devices.size(), 2u);
  EXPECT_EQ(payloadOf<PairPayload>(s.ask(R"({"v":1,"action":"pair"})")), (PairPayload{"varn://x", 9}));
  // The server looks the ID up in the list before it revokes. "nope" is not there, so the revoke
  // function is never called for it, and `revoked` ends up with only the second device.
  expectFailure(s.ask(R"({"v":1,"action":"devicesRevoke","id":"nope"})"), "target_not_found",
                "No paired device matches the ID");
  EXPECT_TRUE(payloadOf<RevokePayload>(
                  s.ask(R"({"v":1,"action":"devicesRevoke","id":")" + listed[1].deviceID() + R"("})"))
                  .revoked);
  EXPECT_EQ(revoked, std::vector<std::string>{listed[1].deviceID()});
  failList = true;
  expectFailure(s.ask(R"({"v":1,"action":"devicesList"})"), "deviceInventoryUnavailable",
                "Could not read paired devices");
  // When the list cannot be read, the answer is that the revocation failed and not that the device
  // is unknown, since nobody could look. The thrown "listener down" does not appear in either
  // sentence.
  expectFailure(s.ask(R"({"v":1,"action":"devicesRevoke","id":"x"})"), "deviceRevocationFailed",
                "Could not finish revoking access");
  // All three attempts are recorded: the unknown ID, the success and the failure. The failure came
  // last, so `back()` is its record, and it is logged as a warning.
  EXPECT_EQ(s.serviceRecords("devicesRevoke"), 3u);
  const auto rejected = s.h.log->withEvent("serviceCompleted").back();
  EXPECT_EQ(rejected.level, observability::LogLevel::warning);
}

TEST(ControlServer, LocalPairingCodesCarryABoundedTokenAndTheEarlierKeys) {
  std::vector<std::int64_t> tokenExpiries;
  std::vector<std::string> lineage;
  Served s([&](ControlSocketServer::Wiring& wiring) {
    PairingConfig config;
    config.relay = "wss://relay.example";
    // The signer stands in for a real one and checks what it is given: an ID of 16 characters,
    // "dev-" and 12 more, and an expiry that is collected for the check below. Its fixed text must
    // then turn up as the token in the parsed code.
    config.deviceTokenSigner = [&](const std::string& deviceID, std::int64_t expiresAt) {
      EXPECT_EQ(deviceID.size(), 16u);
      EXPECT_TRUE(deviceID.starts_with("dev-"));
      tokenExpiries.push_back(expiresAt);
      return std::string("signed-token");
    };
    // The lineage is read through a reference at every request, so the test can change the list
    // between two codes without wiring the server again.
    config.lineageFingerprints = [&] { return lineage; };
    wiring.pairing = config;
  });
  s.startEngine();
  const std::string own = DeviceRecord::fingerprint(crypto::x25519PublicKey(s.keys->connectorPrivateKey()));
  // The connector's own present fingerprint is put among the earlier ones to show that it is
  // filtered out. Of the two entries, only the first may appear in the code.
  lineage = {"aaaa000011112222", own};
  const support::Date now = s.h.clock->now();
  const PairPayload paired = payloadOf<PairPayload>(s.ask(R"({"v":1,"action":"pair"})"));
  // The code lives 300 seconds, counted from the whole second. At a clock time of 1000.75 the
  // expected expiry is 1300. The payload is parsed at that same `now`, so the code cannot have
  // expired before it is checked.
  EXPECT_EQ(paired.expiresAt, static_cast<std::int64_t>(std::floor(now.unixSeconds())) + 300);
  const std::optional<pairing::PairingCode> code = pairing::PairingCode::parse(paired.payload, now);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->token, "signed-token");
  EXPECT_EQ(code->lineage, std::vector<std::string>{"aaaa000011112222"});
  // The nonce printed in the code and the one the store holds as pending must be the same value;
  // the store's copy is what a later pairing can be matched against.
  EXPECT_EQ(s.keys->pendingPairingNonce(), code->nonce);
  const std::map<Ecosystem, bool> caps = s.h.engine->currentCaps();
  for (const Ecosystem eco : allEcosystems) {
    // The code's capability bits must say the same as the engine's present capabilities for every
    // ecosystem, both where a bit is set and where it is not.
    EXPECT_EQ(code->capabilities.contains(capabilityBit(eco)), caps.at(eco));
  }
  ASSERT_EQ(tokenExpiries.size(), 1u);
  // One signature is made for one code, and the token has its own lifetime, separate from the
  // code's 300 seconds. Its expiry is rounded down to a whole second after the lifetime has been
  // added.
  EXPECT_EQ(tokenExpiries[0],
            static_cast<std::int64_t>(std::floor(now.unixSeconds() + PairingConfig::deviceTokenLifetimeSeconds)));

  // When the connector's own key is all there is, nothing is left after filtering. The code then
  // has no lineage at all, not an empty list.
  lineage = {own};
  const PairPayload again = payloadOf<PairPayload>(s.ask(R"({"v":1,"action":"pair"})"));
  EXPECT_FALSE(pairing::PairingCode::parse(again.payload, now)->lineage.has_value());

  // The only difference between the two IDs is the case of six letters. Upper case makes the ID
  // invalid; the lower-case one is well formed and gets as far as the status lookup, which is not
  // available here. Both refusals are recorded as completed services, hence the count of two
  // below.
  expectFailure(s.ask(R"({"v":1,"action":"pairInviteStatus","id":"0123456789ABCDEF0123456789abcdef"})"), "badRequest",
                "invalid invitation ID");
  expectFailure(s.ask(R"({"v":1,"action":"pairInviteStatus","id":"0123456789abcdef0123456789abcdef"})"),
                "pairingUnavailable", "invitation status is unavailable");
  EXPECT_EQ(s.serviceRecords("pair"), 2u);
  EXPECT_EQ(s.serviceRecords("pairInviteStatus"), 2u);
}

// Builds the request line by joining text, with no JSON escaping, so a path may hold neither
// quotes nor backslashes. For "/tmp/d.json" and true it ends in
// "export":"/tmp/d.json","replace":true}; for false the "replace" key is left out, which exercises
// its default.
std::string doctorExport(const std::string& path, bool replace = false) {
  return R"({"v":1,"action":"doctor","export":")" + path + (replace ? R"(","replace":true})" : R"("})");
}

TEST(ControlServer, TheDoctorExportWritesItsFileWhole) {
  Served s;
  s.startEngine();
  const std::filesystem::path target = s.folder.path() / "doctor.json";
  const DoctorPayload answered = payloadOf<DoctorPayload>(s.ask(doctorExport(target.string())));
  const std::string exported = fileText(target);
  // The file and the answer must carry the same diagnosis, though not the same bytes: the file is
  // indented by two spaces, sorted by key and has no newline at its end, as the next lines check.
  EXPECT_EQ(support::decodeJsonText<DoctorPayload>(exported), answered);
  EXPECT_NE(exported.find("\n  "), std::string::npos);  // pretty
  EXPECT_NE(exported.back(), '\n');
  EXPECT_LT(exported.find("\"caps\""), exported.find("\"devices\""));
  EXPECT_LT(exported.find("\"engineState\""), exported.find("\"identity\""));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // Only the owner may read or write the export, whatever else the folder allows. The mask drops
  // the file type bits so that the permissions alone are compared.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(answered.identity, (IdentityEntry{}));

  expectFailure(s.ask(doctorExport("")), "badRequest", "doctor export path is empty");
  // A relative path is refused, not written into the companion's working directory.
  for (const std::string relative : {"doctor.json", "./doctor.json", "../doctor.json"}) {
    // The server runs inside this test process, so a relative path would resolve against the
    // test's own working directory. Looking for the same relative name afterwards therefore shows
    // whether the request wrote there.
    expectFailure(s.ask(doctorExport(relative)), "badRequest", "doctor export path is not absolute: " + relative);
    EXPECT_FALSE(std::filesystem::exists(relative)) << relative;
  }
  const std::string missing = (s.folder.path() / "no/such/doctor.json").string();
  expectFailure(s.ask(doctorExport(missing)), "exportFailed", "doctor export failed: cannot write " + missing);
  // A name of 300 characters is over the usual limit of 255 for one name, so the system refuses it
  // and its error name is part of the sentence. The missing folder above is said without one.
  const std::string tooLong = (s.folder.path() / std::string(300, 'n')).string();
  expectFailure(s.ask(doctorExport(tooLong)), "exportFailed",
                "doctor export failed: cannot write " + tooLong + " (ENAMETOOLONG)");
  // Temporary files have names starting with ".vk-". After one success and several refusals none
  // may be left over, which covers the clean-up on both paths.
  for (const auto& entry : std::filesystem::directory_iterator(s.folder.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vk-")) << entry.path();
  }
  EXPECT_EQ(s.serviceRecords("doctor"), 0u);
}

// The export replaces a regular file only when the request says so; a link
// (whatever it points to), a FIFO, a socket or a folder at its path is never
// replaced, seen without following a link.
TEST(ControlServer, TheDoctorExportReplacesOnlyARegularFileAndOnlyWhenAsked) {
  Served s;
  s.startEngine();
  const std::filesystem::path file = s.folder.path() / "kept.json";
  // The stream is a temporary, so it is closed at the end of this statement and the text is on
  // disk before the request goes out. The same pattern is used throughout these tests.
  std::ofstream(file) << "old";
  ::chmod(file.c_str(), 0644);
  expectFailure(s.ask(doctorExport(file.string())), "exportTargetExists",
                "doctor export refused: " + file.string() + R"( exists; ask with "replace": true to replace it)");
  EXPECT_EQ(fileText(file), "old");
  const DoctorPayload answered = payloadOf<DoctorPayload>(s.ask(doctorExport(file.string(), true)));
  EXPECT_EQ(support::decodeJsonText<DoctorPayload>(fileText(file)), answered);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The file had mode 0644 before it was replaced. Expecting 0600 shows that the new file does not
  // take over the wider permissions of the one it replaces.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::filesystem::path link = s.folder.path() / "link.json";
  const std::filesystem::path pointed = s.folder.path() / "pointed.json";
  std::ofstream(pointed) << "pointed";
  std::filesystem::create_symlink(pointed, link);
  const std::filesystem::path dangling = s.folder.path() / "dangling.json";
  // A link to nothing is a case of its own: a check that followed it would find no file, and a
  // write through it would create "nowhere.json". The check after the loop makes sure that name
  // never appears.
  std::filesystem::create_symlink(s.folder.path() / "nowhere.json", dangling);
  const std::filesystem::path fifo = s.folder.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path socket = s.folder.path() / "socket.json";
  ASSERT_TRUE(control_test_support::leaveSocketFile(socket));
  const std::filesystem::path folder = s.folder.path() / "a-folder";
  std::filesystem::create_directory(folder);
  for (const std::filesystem::path& target : {link, dangling, fifo, socket, folder}) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(target.filename().string() + (replace ? " replacing" : ""));
      // `symlink_status` looks at the entry itself and not at what a link points to, so a link
      // that had been replaced by a regular file would show up as a changed type.
      const auto before = std::filesystem::symlink_status(target).type();
      expectFailure(s.ask(doctorExport(target.string(), replace)), "exportTargetNotFile",
                    "doctor export refused: " + target.string() +
                        " is not a regular file (a folder, a link, a FIFO or a device)");
      EXPECT_EQ(std::filesystem::symlink_status(target).type(), before);
    }
  }
  EXPECT_EQ(fileText(pointed), "pointed");
  EXPECT_FALSE(std::filesystem::exists(s.folder.path() / "nowhere.json"));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  for (const auto& entry : std::filesystem::directory_iterator(s.folder.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vk-")) << entry.path();
  }
}

// The stores' reads run where they may wait (the keyring's own thread, here
// one that nothing runs: a keyring that holds): "status" and "doctor" wait
// for them a bounded time on the clock, then answer from the last reading,
// saying when it was made and that the keyring is being asked, or that its
// prompt waits for the user. The reading goes on, and a later answer takes
// it; one reading at a time.
TEST(ControlServer, StatusAndDoctorAnswerFromTheStoresLastReadingWhileTheKeyringHolds) {
  // Nothing runs this context until the test says so, which makes it a keyring that does not
  // answer: readings posted to it simply stay queued. It is declared before the server because the
  // wiring takes its executor.
  boost::asio::io_context keyring;
  std::atomic<bool> prompting{false};
  Served s([&](ControlSocketServer::Wiring& wiring) {
    wiring.storesExecutor = keyring.get_executor();
    wiring.keyringPrompting = [&prompting] { return prompting.load(); };
  });
  s.startEngine();
  s.keys->upsert(device("a"));
  // An answer while the clock moves on: the waits for the stores pass.
  const auto ask = [&](const std::string& line) {
    std::optional<std::string> answer;
    std::atomic<bool> done{false};
    std::thread client([&] {
      answer = exchange(s.folder.socket(), line + "\n");
      done = true;
    });
    s.h.waitUntil([&] {
      if (s.h.clock->pendingSleepers() > 0) s.h.clock->advance(std::chrono::milliseconds(100));
      return done.load();
    });
    client.join();
    return decodeControlResponse(answer->substr(0, answer->size() - 1));
  };
  const DoctorPayload first = payloadOf<DoctorPayload>(ask(R"({"v":1,"action":"doctor"})"));
  // One device is in the store already, yet the count is 0: no reading has finished, so there is
  // nothing older to answer from. The missing time and identity, and the sentence, keep that 0
  // from being taken for a real count.
  EXPECT_EQ(first.devices, 0);
  EXPECT_FALSE(first.storesReadAt);
  EXPECT_FALSE(first.identity);
  EXPECT_EQ(first.keyring, "the keyring is being asked and has not answered yet; the devices and keys have not been read yet");
  const StatusPayload status = payloadOf<StatusPayload>(ask(R"({"v":1,"action":"status"})"));
  EXPECT_EQ(status.keyring, first.keyring);
  EXPECT_FALSE(status.pushSlot);
  // The keyring answers the one reading both waited for.
  EXPECT_GT(keyring.poll(), 0u);
  prompting = true;
  // This request queues a new reading that is again not run, so the answer falls back to the
  // finished one: one device, an identity, and a time that the sentence repeats. The sentence now
  // speaks of the prompt because `prompting` was turned on.
  const DoctorPayload second = payloadOf<DoctorPayload>(ask(R"({"v":1,"action":"doctor"})"));
  EXPECT_EQ(second.devices, 1);
  ASSERT_TRUE(second.storesReadAt);
  EXPECT_TRUE(second.identity);
  EXPECT_EQ(second.keyring, "the keyring's password prompt is open, waiting for you; the devices and keys are as read at " +
                                *second.storesReadAt);
  // A keyring that answers in time: a fresh reading, nothing to say.
  keyring.restart();
  auto work = boost::asio::make_work_guard(keyring);
  std::thread answering([&keyring] { keyring.run(); });
  const DoctorPayload third = payloadOf<DoctorPayload>(s.ask(R"({"v":1,"action":"doctor"})"));
  EXPECT_EQ(third.devices, 1);
  // `prompting` is still true, but a reading that arrives in time is reported without any keyring
  // sentence. The prompt matters only when the answer has to come from an older reading.
  EXPECT_FALSE(third.keyring);
  EXPECT_TRUE(third.storesReadAt);
  // The thread must be joined before the test returns, because destroying a joinable std::thread
  // ends the process. For the same reason, nothing between its start and this point may use an
  // ASSERT, which would return early.
  work.reset();
  keyring.stop();
  answering.join();
}

// The export goes where the request says or nowhere: a link in a folder on
// the way is not followed, and a name as long as the folder takes is
// written (its temporary beside it is short).
TEST(ControlServer, TheDoctorExportFollowsNoLinkOnTheWayAndTakesAnyNameTheFolderTakes) {
  Served s;
  s.startEngine();
  const std::filesystem::path real = s.folder.path() / "real";
  std::filesystem::create_directory(real);
  std::filesystem::create_symlink(real, s.folder.path() / "linked");
  const std::string through = (s.folder.path() / "linked" / "out.json").string();
  // Asking to replace makes no difference to a linked folder. The empty `real` folder afterwards
  // shows that neither request wrote through the link.
  for (const bool replace : {false, true}) {
    expectFailure(s.ask(doctorExport(through, replace)), "exportFolderLinked",
                  "doctor export refused: a folder on the way to " + through + " is a link, which is not followed");
  }
  EXPECT_TRUE(std::filesystem::is_empty(real));
  // 250 letters and ".json" make 255 characters, the longest name common Linux file systems take.
  // A temporary named after the target with anything added would be too long. The second request
  // takes the replacing path with the same name.
  const std::filesystem::path longest = s.folder.path() / (std::string(250, 'd') + ".json");
  const DoctorPayload answered = payloadOf<DoctorPayload>(s.ask(doctorExport(longest.string())));
  EXPECT_EQ(support::decodeJsonText<DoctorPayload>(fileText(longest)), answered);
  const DoctorPayload again = payloadOf<DoctorPayload>(s.ask(doctorExport(longest.string(), true)));
  EXPECT_EQ(support::decodeJsonText<DoctorPayload>(fileText(longest)), again);
  for (const auto& entry : std::filesystem::directory_iterator(s.folder.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vk-")) << entry.path();
  }
}

// With a peer listener the diagnosis says how it stands and what failed last;
// without one it has no "listener".
TEST(ControlServer, TheDoctorReportsThePeerListenersStateAndLastFailure) {
  // The state is read through a reference on every request, so assigning a new one is enough for
  // the next diagnosis to report it.
  ListenerEntry state = listenerEntry("starting");
  Served s([&state](ControlSocketServer::Wiring& wiring) { wiring.listenerState = [&state] { return state; }; });
  s.startEngine();
  EXPECT_EQ(payloadOf<DoctorPayload>(s.ask(R"({"v":1,"action":"doctor"})")).listener, state);
  state = listenerEntry("failed", "network.-1003");
  const ControlResponse failed = s.ask(R"({"v":1,"action":"doctor"})");
  EXPECT_EQ(payloadOf<DoctorPayload>(failed).listener, state);
  const std::string json(failed.payload->begin(), failed.payload->end());
  // Read as text to show that a listener without a sentence has only two keys:
  // "lastFailureMessage" is left out, not written as null.
  EXPECT_NE(json.find(R"("listener":{"lastFailure":"network.-1003","state":"failed"})"), std::string::npos) << json;

  Served without;
  without.startEngine();
  const ControlResponse plain = without.ask(R"({"v":1,"action":"doctor"})");
  // Without a wired listener state the word must not occur anywhere in the answer, so a null
  // "listener" would fail here too.
  EXPECT_EQ(std::string(plain.payload->begin(), plain.payload->end()).find("listener"), std::string::npos);
}

// Given the companion's sentences, a person at the socket reads what the
// window would say; every answer keeps its code for the tools that read it.
TEST(ControlServer, TheCompanionsSentencesStandBesideTheCodes) {
  ListenerEntry state = listenerEntry("failed", "keychain.-25291");
  std::vector<std::optional<std::string>> causes;
  Served s([&](ControlSocketServer::Wiring& wiring) {
    wiring.listenerState = [&state] { return state; };
    wiring.issuePairingCode = []() -> support::Task<IssuedPairingCode> {
      throw std::runtime_error("no identity in the keyring");
      // Never reached, but needed: the `co_return` is what makes this lambda a coroutine, so that
      // the exception travels in the returned task. Without it the lambda would be a plain
      // function that throws as soon as it is called.
      co_return IssuedPairingCode{};
    };
    wiring.sentences.pairingUnavailable = [&causes](const std::optional<std::string>& cause) {
      causes.push_back(cause);
      return "pairing sentence for " + cause.value_or("nothing");
    };
    wiring.sentences.noWindow = [] { return std::string("no window sentence"); };
    wiring.sentences.unknownWindow = [](const std::string& window, const std::vector<std::string>& windows) {
      return "no " + window + " of " + std::to_string(windows.size());
    };
    wiring.sentences.exportRefused = [](ExportRefusal refusal, const std::string& path, const std::string& error) {
      return "export sentence " + std::to_string(static_cast<int>(refusal)) + " for " + path + error;
    };
    wiring.windows = {"main", "devices"};
    // Each fake sentence spells out its arguments, so the expected texts below check what the
    // server passes, in this order: the kind as a number, the key, the action, and how many
    // actions would be offered. An empty argument shows as a doubled space.
    wiring.sentences.badRequest = [](BadRequestKind kind, const std::string& key, const std::string& action,
                                     const std::vector<std::string>& actions) {
      return "unreadable " + std::to_string(static_cast<int>(kind)) + " " + key + " " + action + " of " +
             std::to_string(actions.size());
    };
    wiring.sentences.noSuchDevice = [](const std::string& id) { return "no phone " + id; };
    wiring.sentences.unknownEcosystem = [](const std::string& eco) { return "no tool " + eco; };
    wiring.sentences.unsupportedVersion = [](std::int64_t v) { return "no version " + std::to_string(v); };
    wiring.sentences.notStarted = [] { return std::string("not started sentence"); };
    wiring.sentences.noUpdater = [] { return std::string("no updater sentence"); };
  });
  // Before the engine starts, as the companion says it.
  expectFailure(s.ask(R"({"v":1,"action":"ecoList"})"), "connectorUnreachable", "not started sentence");
  expectFailure(s.ask(R"({"v":1,"action":"updateCheck"})"), "connectorUnreachable", "no updater sentence");
  // This line decodes; it is the invitation ID that is refused, by the action itself. The sentence
  // is therefore given no list of actions, which shows as "of 0", and it is given before the
  // engine starts.
  expectFailure(s.ask(R"({"v":1,"action":"pairInviteStatus","id":"nope"})"), "badRequest",
                "unreadable 2 id pairInviteStatus of 0");
  s.startEngine();
  // What a person gets wrong, said as the companion says it; the codes stay.
  expectFailure(s.ask(R"({"v":1,"action":"devicesRevoke"})"), "badRequest", "unreadable 1 id devicesRevoke of 12");
  expectFailure(s.ask(R"({"action":"status"})"), "badRequest", "unreadable 1 v status of 12");
  // For an unknown action the unknown name is passed as the key and the action stays empty, hence
  // the two spaces. For "not json" both are empty, which leaves three.
  expectFailure(s.ask(R"({"v":1,"action":"nosuch"})"), "badRequest", "unreadable 3 nosuch  of 12");
  expectFailure(s.ask(R"({"v":1,"action":"updateCheck","background":"yes"})"), "badRequest",
                "unreadable 2 background updateCheck of 12");
  expectFailure(s.ask("not json"), "badRequest", "unreadable 0   of 12");
  expectFailure(s.ask(R"({"v":2,"action":"status"})"), "unsupportedVersion", "no version 2");
  expectFailure(s.ask(R"({"v":1,"action":"ecoEnable","eco":"nosuch"})"), "badRequest", "no tool nosuch");
  expectFailure(s.ask(R"({"v":1,"action":"devicesRevoke","id":"0123456789abcdef"})"), "target_not_found",
                "no phone 0123456789abcdef");
  // The cause given to the sentence is the listener's last failure, not the text of the exception
  // thrown by the code issuer. Once the listener is "bound" and has no failure, the same exception
  // gives no cause at all.
  expectFailure(s.ask(R"({"v":1,"action":"pair"})"), "pairingUnavailable", "pairing sentence for keychain.-25291");
  state = listenerEntry("bound");
  expectFailure(s.ask(R"({"v":1,"action":"pair"})"), "pairingUnavailable", "pairing sentence for nothing");

  state = listenerEntry("failed", "network.-1003");
  const ControlResponse doctor = s.ask(R"({"v":1,"action":"doctor"})");
  EXPECT_EQ(payloadOf<DoctorPayload>(doctor).listener,
            listenerEntry("failed", "network.-1003", "pairing sentence for network.-1003"));
  const std::string json(doctor.payload->begin(), doctor.payload->end());
  EXPECT_NE(json.find(R"("listener":{"lastFailure":"network.-1003",)"
                      R"("lastFailureMessage":"pairing sentence for network.-1003","state":"failed"})"),
            std::string::npos)
      << json;
  // Without a failure there is no sentence to give.
  state = listenerEntry("bound");
  EXPECT_EQ(payloadOf<DoctorPayload>(s.ask(R"({"v":1,"action":"doctor"})")).listener, state);
  // The sentence was asked for three times: for two pairing refusals and one failed listener in
  // the diagnosis. The last diagnosis had no failure and so adds no fourth entry.
  EXPECT_EQ(causes, (std::vector<std::optional<std::string>>{"keychain.-25291", std::nullopt, "network.-1003"}));

  expectFailure(s.ask(R"({"v":1,"action":"openWindow","window":"main"})"), "windowOpenerUnavailable",
                "no window sentence");
  // The name is checked against the window list before the opener is looked for: "advanced" is
  // unknown, while "main" is known and only then found to have no opener.
  expectFailure(s.ask(R"({"v":1,"action":"openWindow","window":"advanced"})"), "unknownWindow", "no advanced of 2");

  // Each refused export in its own sentence, the system's error by name only where no sentence says it.
  const auto sentence = [](ExportRefusal refusal, const std::string& path) {
    return "export sentence " + std::to_string(static_cast<int>(refusal)) + " for " + path;
  };
  expectFailure(s.ask(doctorExport("")), "badRequest", sentence(ExportRefusal::emptyPath, ""));
  expectFailure(s.ask(doctorExport("relative.json")), "badRequest",
                sentence(ExportRefusal::relativePath, "relative.json"));
  const std::string missing = (s.folder.path() / "no/such/doctor.json").string();
  // The same code, "exportFailed", covers several causes. The refusal kind tells the sentence
  // apart: a missing folder here, a lack of permission below, and any other failed write at the
  // end.
  expectFailure(s.ask(doctorExport(missing)), "exportFailed", sentence(ExportRefusal::noFolder, missing));
  const std::filesystem::path file = s.folder.path() / "doctor.json";
  std::ofstream(file) << "old";
  expectFailure(s.ask(doctorExport(file.string())), "exportTargetExists",
                sentence(ExportRefusal::targetExists, file.string()));
  expectFailure(s.ask(doctorExport(s.folder.path().string(), true)), "exportTargetNotFile",
                sentence(ExportRefusal::notRegularFile, s.folder.path().string()));
  const std::filesystem::path readOnly = s.folder.path() / "read-only";
  std::filesystem::create_directory(readOnly);
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // The case makes sense only if the folder really cannot be written to. Root may write regardless
  // of the permissions, so the check asks the system and leaves the case out when the test runs as
  // root.
  if (::access(readOnly.c_str(), W_OK) != 0) {  // root writes anywhere
    const std::string denied = (readOnly / "doctor.json").string();
    expectFailure(s.ask(doctorExport(denied)), "exportFailed", sentence(ExportRefusal::notPermitted, denied));
  }
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
  // A failure no sentence words is named by the system's own name for it.
  const std::string tooLong = (s.folder.path() / std::string(300, 'n')).string();
  expectFailure(s.ask(doctorExport(tooLong)), "exportFailed",
                sentence(ExportRefusal::writeFailed, tooLong) + "ENAMETOOLONG");
}

// The listener's devices that cannot be read, said as the companion says it.
TEST(ControlServer, UnreadableDevicesAreSaidInTheCompanionsSentences) {
  Served s([&](ControlSocketServer::Wiring& wiring) {
    wiring.pairedDevices = PairedDeviceOperations{
        []() -> support::Task<std::vector<DeviceRecord>> {
          throw std::runtime_error("listener down");
          // Never reached; it makes the lambda a coroutine whose task carries the exception.
          co_return std::vector<DeviceRecord>{};
        },
        [](DeviceRecord) -> support::Task<void> { co_return; }};
    wiring.sentences.devicesUnreadable = [] { return std::string("devices sentence"); };
    wiring.sentences.revocationUnfinished = [] { return std::string("revocation sentence"); };
  });
  expectFailure(s.ask(R"({"v":1,"action":"devicesList"})"), "deviceInventoryUnavailable", "devices sentence");
  // The revoke function wired above would succeed, so this failure comes from the list, which the
  // server has to read first to find the device. The engine is not started, and the wired
  // operations are still used.
  expectFailure(s.ask(R"({"v":1,"action":"devicesRevoke","id":"x"})"), "deviceRevocationFailed",
                "revocation sentence");
}

TEST(ControlServer, ReloadingTheReadBudgetReplacesOnlyTheTimeouts) {
  Served s;
  s.startEngine();
  // The file has to stand in the same folder as the socket under exactly this name, because that
  // is where the reload looks for it.
  const std::filesystem::path file = s.folder.path() / "read-budgets.json";
  const auto reload = [&] {
    return payloadOf<ReadBudgetReloadPayload>(s.ask(R"({"v":1,"action":"reloadReadBudget"})")).outcome;
  };
  const auto budget = [&] { return s.h.slots.readBudget->snapshot(); };
  EXPECT_EQ(reload(), "missing");
  // "gitQueue" is a capacity and not a timeout. It is accepted in the file, and the test then
  // looks at the timeout that the reload applies, `git`.
  std::ofstream(file) << R"({"git":20000,"gitQueue":32})";
  EXPECT_EQ(reload(), "applied");
  EXPECT_EQ(budget().git, 20000u);
  std::ofstream(file) << R"({"git":10000})";
  EXPECT_EQ(reload(), "invalid");
  // An invalid file does not leave the earlier values in place. The 20000 applied a moment ago is
  // gone and the production timeouts are back, so a reload that reports "invalid" still changes
  // the budget.
  EXPECT_EQ(budget(), pairing::ReadBudgetWire::productionTimeoutFallback);
  // The path has to be free, since a link cannot be created over an existing file. The linked file
  // holds a valid document, so the "invalid" that follows is due to the link alone.
  std::filesystem::remove(file);
  const std::filesystem::path real = s.folder.path() / "real.json";
  std::ofstream(real) << R"({"git":20000})";
  std::filesystem::create_symlink(real, file);
  EXPECT_EQ(reload(), "invalid");
  EXPECT_EQ(budget(), pairing::ReadBudgetWire::productionTimeoutFallback);
}

TEST(ControlServer, UpdatesAnswerDisabledUntilAnUpdaterIsWired) {
  // The engine is never started in this test: the update actions depend on the updater only.
  // Without one, the status still succeeds and says "enabled" is false, whereas the check is
  // refused.
  Served s;
  const ControlResponse idle = s.ask(R"({"v":1,"action":"updateStatus"})");
  EXPECT_EQ(std::string(idle.payload->begin(), idle.payload->end()), R"({"enabled":false,"status":null})");
  expectFailure(s.ask(R"({"v":1,"action":"updateCheck","background":true})"), "connectorUnreachable",
                "companion auto-update is not enabled (assembled without update credentials)");
  auto updater = std::make_shared<FakeUpdater>();
  s.server->setUpdateHandler(updater);
  // The check's answer includes the summary taken after the check, so it already counts it. The
  // status request that follows still reads "checked 1", as it only reports.
  EXPECT_EQ(payloadOf<UpdateCheckPayload>(s.ask(R"({"v":1,"action":"updateCheck"})")),
            (UpdateCheckPayload{true, "checked 1"}));
  EXPECT_EQ(payloadOf<UpdateStatusPayload>(s.ask(R"({"v":1,"action":"updateStatus"})")),
            (UpdateStatusPayload{true, "checked 1"}));
}

TEST(ControlServer, SemanticActionsRunOncePerKeyAndAreAudited) {
  Served s;
  s.startEngine();
  const DeviceRecord a = device("a");
  s.keys->upsert(a);
  // The parameters are pasted in as raw JSON, so each caller passes a complete object, "{}" when
  // there are none.
  const auto action = [&](const std::string& key, const std::string& kind, const std::string& params) {
    return s.ask(R"({"v":1,"action":"semanticAction","idempotencyKey":")" + key + R"(","kind":")" + kind +
                 R"(","params":)" + params + "}");
  };
  expectFailure(action("", "pair", "{}"), "badRequest", "idempotencyKey is required");
  // An unknown kind does not use up its key: "K-1" is sent again on the next line and gets as far
  // as looking for the device.
  expectFailure(action("K-1", "reboot", "{}"), "badRequest",
                "unknown semantic action kind reboot; expected one of pair/devicesRevoke/ecoEnable/ecoDisable/"
                "updateCheck");
  expectFailure(action("K-1", "devicesRevoke", R"({"id":"zz"})"), "target_not_found",
                "no paired device matches id prefix zz");
  // A failed action does use up its key. The first "K-1" revocation found no device, and repeating
  // it is still refused as a duplicate instead of being tried again.
  expectFailure(action("K-1", "devicesRevoke", R"({"id":"zz"})"), "duplicate",
                "idempotencyKey already consumed; no second execution");
  // Six characters of the ID are enough here, as this action matches by prefix. Its result gives
  // back only the first 12 characters of the full ID.
  const SemanticActionPayload revoked =
      payloadOf<SemanticActionPayload>(action("AB-CD-1234-5678-90", "devicesRevoke",
                                              R"({"id":")" + a.deviceID().substr(0, 6) + R"("})"));
  EXPECT_EQ(revoked.schema, "varn.connector-semantic-action/v1");
  EXPECT_EQ(revoked.result.at("deviceIDPrefix"), a.deviceID().substr(0, 12));
  expectFailure(action("k2", "updateCheck", R"({"background":"TRUE"})"), "badRequest",
                "params.background must be \"true\" or \"false\"");
  expectFailure(action("k3", "ecoDisable", R"({"eco":"herdr"})"), "action_rejected",
                "eco herdr is already disabled (effective)");
  expectFailure(action("k4", "ecoEnable", "{}"), "badRequest", "ecoEnable requires params.eco");
  {
    std::lock_guard guard(s.auditMutex);
    // The six lines are the two "K-1" revocations, the successful one, and "k2", "k3" and "k4".
    // The lock is held only inside this block, because the actions below write to the audit list
    // again.
    ASSERT_EQ(s.audit.size(), 6u);  // not for the empty key or the unknown kind
    EXPECT_EQ(s.audit[1].failureCode, "duplicate");
    // The key is shortened for the audit: "AB-CD-1234-5678-90" loses its hyphens and becomes lower
    // case, "abcd1234567890", and the first 12 characters are kept.
    EXPECT_EQ(s.audit[2].key, "abcd12345678");
    EXPECT_TRUE(s.audit[2].ok);
  }
  // The 64 most recent keys are remembered: after 64 more, "k2" runs again.
  for (int i = 0; i < 64; ++i) (void)s.h.run(s.server->semanticAction("fill-" + std::to_string(i), "updateCheck", {}));
  // "connectorUnreachable" instead of "duplicate" shows that "k2" was forgotten and its action
  // attempted again. "fill-63" is among the most recent keys and is still refused.
  EXPECT_EQ(s.h.run(s.server->semanticAction("k2", "updateCheck", {})).code, "connectorUnreachable");
  EXPECT_EQ(s.h.run(s.server->semanticAction("fill-63", "updateCheck", {})).code, "duplicate");

  const SemanticStatePayload state = payloadOf<SemanticStatePayload>(s.ask(R"({"v":1,"action":"semanticState"})"));
  EXPECT_EQ(state.schema, "varn.connector-semantic-state/v1");
  // Four cursors, as many as there are ecosystems, are listed although nothing has been
  // synchronized in this test. The shell and the push slot are absent, since neither was provided.
  EXPECT_EQ(state.syncCursors.size(), 4u);
  EXPECT_FALSE(state.shell.has_value());
  EXPECT_FALSE(state.pushSlot.has_value());
}

}  // namespace control_server_test
