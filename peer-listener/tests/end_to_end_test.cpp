// End to end over real peer links, directly and through varn-peer-relay: the
// Mac's pairing session serving on one endpoint with the listener's handlers
// over a test engine, the phone-side client on the other, a scripted pairing
// control service on loopback and a scripted object store on 127.0.0.1:443
// (this program runs in namespaces of its own, scripts/in-sandbox-ns),
// approvals in a file credential store, real JPEG, PNG and HEIC files and a
// turn archive. The phone pairs (invite, claim, confirm, status) and
// runs every method of the message set;
// revocation lands between frames of a chunked reply, during a download and
// during an upload; two uploads of one picture race.

#include <gtest/gtest.h>

#include <set>

#include "crypto/key_agreement.h"
#include "history-images/history_image_assets.h"
#include "history-images/history_image_cipher.h"
#include "history-images/history_image_http.h"
#include "history-images/image_archive.h"
#include "history-images/image_staging.h"
#include "history-images/testing/test_images.h"
#include "history-images/turn_archive.h"
#include "identity/file_credential_store.h"
#include "peer-bindings/iroh_server.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-client/projects_client.h"
#include "peer-client/tolm_pairing_session.h"
#include "peer-listener/kiv_request.h"
#include "peer-listener/testing/fake_peer_engine.h"
#include "peer-listener/testing/listener_test_support.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/message_json_impl.h"
#include "support/json_codec.h"

namespace varn::peer_listener {
namespace end_to_end_test {

using namespace std::chrono_literals;
using namespace peer_protocol;
using history_images::IrohUploadedImage;
using net::testing::HttpsTestServer;
using net::testing::ScriptedReply;
using net::testing::ServedRequest;
using peer_bindings::testing::await;
using peer_bindings::testing::awaitError;
using peer_client::ProjectsClient;
using peer_client::TolmPairingSession;
using support::Bytes;
using support::Task;
using testing::FakePeerEngine;
using testing::SessionRig;

// The service's expiries count from this unix time in seconds: invitations and credentials end at
// kNow + 600, challenges and access grants at kNow + 300.
constexpr std::int64_t kNow = 1'900'000'000;

// Gives a fixed hex string for `bytes` bytes: hexOf(16) hashes "16x" and keeps the first 32
// characters. The digest has 32 bytes, so larger sizes would come out short. Equal sizes give
// equal strings, so ids made here repeat from one pairing to the next.
std::string hexOf(std::size_t bytes) { return pairingHex(crypto::sha256(support::toBytes(std::to_string(bytes) + "x"))).substr(0, bytes * 2); }

enum class Path { direct, relay };

// The engine's skills of `count` skills, and the catalog the listener answers with them.
std::vector<domain::HostSkillEntry> skillEntries(std::size_t count) {
  // The 200-character summary gives the entries a predictable weight. The tests choose the count
  // to steer the size of the reply: 3,000 entries fit in 1 MiB and 4,500 do not.
  std::vector<domain::HostSkillEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    domain::HostSkillEntry entry;
    entry.name = "skill-" + std::to_string(i);
    entry.summary = std::string(200, 's');
    entry.path = "/skills/" + std::to_string(i);
    entry.bodyHash = "h";
    entries.push_back(std::move(entry));
  }
  return entries;
}
// Builds the reply the listener would make from skillEntries(count), so a test can measure its
// encoded size before asking for it over the link.
SkillCatalogReply skillCatalog(const support::Uuid& attemptID, std::size_t count) {
  SkillCatalogReply catalog{attemptID, {}};
  for (const auto& entry : skillEntries(count)) catalog.items.push_back(SkillCatalogReply::Item::of(entry));
  return catalog;
}

// The thread of the turn the archive holds.
constexpr std::string_view kThread = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

// One io_context for the whole program: the peer library releases a server's
// handlers (and the session copies they hold, with their HTTPS sessions on
// this io_context) on its own thread, after a test has ended.
boost::asio::io_context& processIo() {
  // Allocated once and never deleted, so a handler released late, even during static destruction,
  // still finds its io_context.
  static auto* io = new boost::asio::io_context;
  return *io;
}

// Holds both ends of the link in one process on one io_context: the Mac's session and server, the
// phone clients, the control service and the object store. The parameter decides which path the
// client returned by pair() takes.
class EndToEndTest : public ::testing::TestWithParam<Path> {
 protected:
  // The steps build on one another: the stores and the services come first, then the session and
  // the archives over them, and last the server, which starts to take requests as soon as it
  // listens.
  void SetUp() override {
    // The relay first: a process started later would inherit the store's
    // listening socket.
    relay();
    // Approvals go to files, as the listener keeps them.
    rig.store->backing = std::make_shared<identity::FileCredentialStore>(dir.path() / "Approvals");
    // The rig passes each request to its control service on to `control`, which issues the
    // invitations, credentials and object grants that the other members rely on.
    rig.handler = [this](ServedRequest request) { return control(std::move(request)); };
    store = std::make_unique<HttpsTestServer>(io, [this](ServedRequest request) { return objectStore(std::move(request)); }, 443);
    // Both the Mac and the phone get these settings: the loopback host to expect in grants and the
    // trust for the test store's certificate.
    storeSettings = history_images::ObjectStorageSettings{"127.0.0.1", store->trust()};
    auto macStore = std::make_shared<history_images::IrohHistoryImageHTTP>(io.get_executor(), storeSettings, rig.clock);
    session = std::make_unique<KivPairingSession>(rig.configuration(), macStore, io.get_executor(), rig.clock);
    // The archive's directory carries the Mac's endpoint id, so its pictures are kept apart by
    // identity.
    archive = std::make_shared<history_images::IrohImageArchive>(dir.path() / "HistoryImages" / rig.mac.id);
    // Written before `discover` runs below, so the archive holds this turn when it is opened. The
    // JSON repeats the thread and turn ids the turn is filed under, and "t1" is the tool id the
    // tests ask for.
    turns.addTurn(std::string(kThread), "11111111-2222-4333-8444-555555555555",
                  R"({"version":1,"threadID":")" + std::string(kThread) +
                      R"(","turnID":"11111111-2222-4333-8444-555555555555","diff":"diff --git a/x b/x","toolIDs":["t1"],"fileChanges":{}})");
    turnArchive = history_images::IrohTurnArchive::discover(io.get_executor(), dir.path());
    answerEverything();
    // The engine is passed in here, so the gate has one from the start and requests are not held.
    // RequestsHeldAtTheGate builds its own server without an engine.
    server = await(io, session->listen(rig.mac.secret, relay().url(), rig.handlers(engine, archive, turnArchive)));
    // The server's loopback address, which the direct-only clients dial without help from the
    // relay.
    direct = peer_bindings::testing::loopbackOf(await(io, server.addresses()));
  }
  // Closes from the outside in: the phones, the server, then the session and the two HTTPS
  // services they used. The final drain checks that no work is left on the shared io_context,
  // where it would run into the next test.
  void TearDown() override {
    for (auto& client : clients) await(io, client.close());
    await(io, server.close());
    session.reset();
    store.reset();
    rig.server.reset();
    // The clock is manual, so a lease waiting on it would not run out by itself and would keep the
    // drain below from finishing.
    rig.clock->advance(std::chrono::hours(1));  // staged pictures' leases end
    EXPECT_TRUE(peer_bindings::testing::drain(io));
  }

  // One relay process is shared by the tests of the program. SetUp calls this for the start-up
  // alone, later callers for its URL.
  peer_bindings::testing::RelayProcess& relay() { return peer_bindings::testing::sharedRelay(); }

  // The pairing control service.
  Task<ScriptedReply> control(ServedRequest request) {
    const auto body = support::parseJson(request.body);
    // Reads a string field, or gives an empty string when the body lacks it, so a request without
    // the field gets an ordinary answer and no JSON exception.
    const auto text = [&](const char* key) { return body.contains(key) ? body[key].get<std::string>() : std::string(); };
    if (request.target == "/pairing/v1/invites") {
      // Names the rig's endpoint as the Mac to pair with. The latest invitation is also kept in
      // `invite`.
      invite = IrohPairingInvite{1, hexOf(16), hexOf(32), rig.mac.id, kNow + 600};
      co_return SessionRig::json(200, encodeMessage(invite));
    }
    if (request.target == "/pairing/v1/challenges") {
      co_return SessionRig::json(200, encodeMessage(IrohPairingChallenge{hexOf(16), hexOf(32), kNow + 300}));
    }
    if (request.target == "/pairing/v1/claims") {
      // Signs exactly the ids the phone sent together with the Mac's own id, so the credential is
      // bound to this phone, invitation and claim.
      const std::string credential = rig.keys.credential(rig.mac.id, text("tolm"), text("invite"), text("claim"), kNow + 600);
      co_return SessionRig::json(200, support::writeJson(support::Json{{"credential", credential}, {"relay", relay().url()}}));
    }
    if (request.target == "/pairing/v1/approve") {
      // The service's whole memory of a pairing: phone id to claim. A second approval of the same
      // phone replaces the first claim.
      paired[text("tolm")] = text("claim");
      co_return SessionRig::json(200, support::writeJson(support::Json{{"paired", true}, {"claim", text("claim")}}));
    }
    if (request.target == "/pairing/v1/status") {
      // A phone counts as paired only with the claim it was approved with. The count comes first
      // because operator[] would otherwise add an empty entry for an unknown phone.
      const bool holds = paired.count(text("tolm")) > 0 && paired[text("tolm")] == text("claim");
      co_return SessionRig::json(200, support::writeJson(support::Json{{"paired", holds}, {"claim", text("claim")}}));
    }
    if (request.target == "/pairing/v1/revoke") {
      paired.erase(text("tolm"));
      co_return SessionRig::json(200, R"({"ok":true})");
    }
    if (request.target == "/attachments/v1/access") {
      // Kept in order so a test can tell how many grants were requested and with what sizes.
      accessRequests.push_back(body);
      const std::string object = "/varn-tolm/history-images/v1/" + text("attachment").substr(0, 32);
      // Grants a PUT only to a "prepare" request whose object is not stored yet. If it is there,
      // the same request gets a GET, which tells the Mac that nothing needs to be uploaded.
      const bool upload = text("intent") == "prepare" && objects.count(object) == 0;
      // The URL has no port, so it means 443, which is why the object store has to listen there.
      // The query stands for a signature and is cut off again by objectStore.
      HistoryImageSignedObject grant{"https://127.0.0.1" + object + "?signature=s", {{"host", "127.0.0.1"}}, kNow + 300,
                                     upload ? "PUT" : "GET"};
      // An upload grant also fixes the content type and the exact ciphertext length announced in
      // the request; a download grant carries just the host header.
      if (upload) {
        grant.headers["content-type"] = "application/octet-stream";
        grant.headers["content-length"] = std::to_string(body["ciphertextBytes"].get<std::int64_t>());
      }
      co_return SessionRig::json(200, encodeMessage(grant));
    }
    co_return SessionRig::json(404, R"({"error":"unknown"})");
  }

  // The object store on 127.0.0.1:443.
  Task<ScriptedReply> objectStore(ServedRequest request) {
    // Drops the query, so "/a/b?signature=s" is stored as "/a/b". That is the same key `control`
    // looks up when it decides between PUT and GET.
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (request.method == "PUT") {
      objects[path] = request.body;
      co_return SessionRig::json(200, "");
    }
    const auto found = objects.find(path);
    // Answers a missing object with an XML error body and not JSON, as S3-style stores do.
    if (found == objects.end()) co_return SessionRig::json(404, "<Error><Code>NoSuchKey</Code></Error>");
    ScriptedReply reply;
    reply.status = 200;
    reply.pieces = {found->second};
    co_return reply;
  }

  // The engine's answers to every operation the handlers ask of it.
  void answerEverything() {
    engine->home.ecosystem = "paseo";
    engine->homeGroups = {engine->home};
    // The single version the project watch reports, which the phone sees as revision 7.
    engine->projectVersions = {7};
    engine->gitChunks = {support::toBytes(R"({"ok":true})")};
    // Maps the agent to the thread whose turn the archive holds. Without this link a turn diff
    // would have no archived turn to find.
    engine->dodivThread = domain::PaseoDodivThread{*support::Uuid::parse(kThread), "/ws"};
    engine->skillEntries = skillEntries(3);
    // Two chunks that are not valid JSON on their own and join to {"files":[]}, so the reply is
    // right only if the listener keeps their order and loses neither.
    engine->workspaceChunks = {support::toBytes(R"({"files":)"), support::toBytes("[]}")};
    domain::ThreadCreationStatus accepted;
    accepted.operationID = "op-1";
    accepted.phase = domain::ThreadCreationStatus::Phase::accepted;
    engine->statuses = {accepted};
    // The item count of 2 is what the phone's timelineFork result is compared with.
    engine->fork = [] { return domain::PaseoForkContext{"the context", 2}; };
  }

  // Pairs a new phone: invite from the Mac, claim at the service, confirm
  // with the Mac over the peer link; the client on the test's path.
  ProjectsClient pair(const testing::Identity& phone) {
    const IrohPairingInvite issued = await(io, session->issueInvitation());
    const TolmPairingSession pairing(rig.control(), io.get_executor(), phoneServices());
    const auto pending = await(io, pairing.claim(issued, phone.secret, hexOf(16)));
    // Kept because the claim inside it is the phone's grant, which tests compare with the approval
    // store.
    pendings.push_back(pending);
    auto confirmed = await(io, pairing.confirm(pending, phone.secret, true));
    clients.push_back(confirmed);
    await(io, pairing.recoverApproval(pending, phone.secret, true));
    // The client that came out of the confirmation serves the relay tests as it is. The direct
    // tests need a second one that is restricted to the loopback address.
    if (GetParam() == Path::relay) return confirmed;
    // The same phone secret gives the same endpoint id, so the approval just stored covers this
    // client as well. With directOnly a broken direct path fails the test and does not quietly go
    // through the relay.
    auto irpc = std::make_shared<peer_bindings::IRPCClient>(
        io.get_executor(), peer_bindings::IRPCConfiguration{phone.secret, {rig.mac.id, relay().url(), {direct}},
                                                            peer_bindings::IrohPathMode::directOnly});
    ProjectsClient onDirectPath(irpc, pending.claim, phoneServices());
    clients.push_back(onDirectPath);
    return onDirectPath;
  }

  // Each call makes a new HTTP client but hands out the one `downloads` object, so a phone's
  // clients share their download bookkeeping.
  peer_client::ProjectsClientServices phoneServices() {
    return {rig.clock, std::make_shared<history_images::IrohHistoryImageHTTP>(io.get_executor(), storeSettings, rig.clock),
            downloads};
  }

  // Revokes a phone on the running server. The second callback removes the approval from the rig's
  // store; the first has nothing to do here. The id is taken by value because the coroutine may
  // outlive the caller's string.
  Task<void> revokePhone(std::string id) {
    co_await session->revoke(id, server, [](std::string) -> Task<void> { co_return; },
                             [this](const std::string& who) { rig.store->remove(who); });
  }

  boost::asio::io_context& io = processIo();
  // Declared after `io` and before the members that use it, since the rig is constructed with that
  // io_context.
  SessionRig rig{io};
  peer_bindings::testing::TempDir dir;
  std::unique_ptr<HttpsTestServer> store;
  history_images::ObjectStorageSettings storeSettings;
  std::unique_ptr<KivPairingSession> session;
  std::shared_ptr<history_images::IrohImageArchive> archive;
  peer_bindings::IRPCServer server;
  std::string direct;
  std::vector<ProjectsClient> clients;
  std::vector<TolmPairingSession::Pending> pendings;
  std::shared_ptr<history_images::IrohHistoryImageDownloads> downloads = std::make_shared<history_images::IrohHistoryImageDownloads>();
  IrohPairingInvite invite;
  std::map<std::string, std::string> paired;
  std::map<std::string, std::string> objects;
  std::vector<support::Json> accessRequests;
  // Writes into the temporary directory, so `dir` has to be declared above it.
  history_images::testing::TurnArchiveWriter turns{dir.path()};
  std::shared_ptr<history_images::IrohTurnArchive> turnArchive;
  std::shared_ptr<FakePeerEngine> engine = std::make_shared<FakePeerEngine>();
};

// Runs each test of the fixture twice, once per path, under names ending in "Direct" or "Relay".
INSTANTIATE_TEST_SUITE_P(Paths, EndToEndTest, ::testing::Values(Path::direct, Path::relay),
                         [](const auto& info) { return info.param == Path::direct ? "Direct" : "Relay"; });

// Touches each operation once over a real link and compares the phone's result with what the fake
// engine was told to answer. The list of engine calls at the end catches a reply that was made
// without asking the engine.
TEST_P(EndToEndTest, APairedPhoneRunsEveryMethod) {
  const testing::Identity phone;
  const ProjectsClient client = pair(phone);
  EXPECT_EQ(rig.store->stored(phone.id), pendings.back().claim);
  // On disk, where a listener started later finds it.
  EXPECT_EQ(identity::FileCredentialStore(dir.path() / "Approvals").load(phone.id), support::toBytes(pendings.back().claim));
  // With a backing store the approvals bypass the map in memory, so an entry here would mean the
  // pairing had not used the files.
  EXPECT_TRUE(rig.store->approvals.empty());
  // For replies that still carry the JSON frame. Replies compared through `text` below are plain
  // JSON or a bare word and are read as they are.
  const auto unframed = [](const Bytes& frame) { return support::parseJson(support::toString(IRPCJSONFrame::decode(frame))); };
  const auto json = [](const auto& record) { return support::encodeJsonText(record); };

  // The authorised connection and the home reads on it.
  std::string homeFirst;
  const auto connected = await(io, client.authorizedConnection(
      support::Uuid::random(), true, [&](peer_client::ConnectedHomeReads reads) -> Task<void> {
        const auto projects = co_await reads.projects(support::Uuid::random(), std::nullopt);
        EXPECT_EQ(unframed(projects.bytes)["revision"], 0);
        // Keeps the first frame alone, the one flagged `first`, and lets later ones pass, so the
        // check below sees the initial state.
        std::function<Task<void>(Bytes, bool)> consume = [&homeFirst](Bytes frame, bool first) -> Task<void> {
          if (first) homeFirst = support::toString(frame);
          co_return;
        };
        // The fake's home feed ends by itself, which the phone reports as an error. It is caught
        // here so the project watch below still runs on the same connection.
        std::exception_ptr ended;
        try {
          co_await reads.followHome(support::Uuid::random(), consume);
        } catch (...) {
          ended = std::current_exception();
        }
        // The end of the feed must arrive as streamClosed and not as some other failure of the
        // watch or the link.
        EXPECT_EQ(peer_bindings::testing::codeOf<WatchFailure>(ended), WatchFailure::streamClosed);
        std::optional<std::uint64_t> revision;
        std::function<void(const ProjectCatalogWatchFrame&)> frames = [&revision](const ProjectCatalogWatchFrame& f) {
          revision = f.revision;
        };
        try {
          co_await reads.followProjects(support::Uuid::random(), frames);
        } catch (...) {
          // However the watch ends, the test reads the frame it gave first.
        }
        // The 7 comes from engine->projectVersions, so the frame travelled from the engine's
        // version feed. The catalog read above, by contrast, has revision 0.
        EXPECT_EQ(revision, 7u);
      }, {}));
  EXPECT_EQ(connected.hostName, "Test Mac");
  EXPECT_TRUE(connected.attachmentUpload);
  EXPECT_TRUE(connected.turnArchive);
  // The frame was stored as received, so it is unframed here before its JSON is read.
  EXPECT_EQ(unframed(support::toBytes(homeFirst))["ecosystem"], "paseo");
  connected.connection->close();

  // Every unary request, answered by its handler over the engine.
  const auto text = [](const Bytes& b) { return support::toString(b); };
  const Bytes source = support::toBytes(json(domain::AttentionSourceReference{}));
  EXPECT_EQ(text(await(io, client.creationSelector(CreationSelectorRequest(CreationSelectorKind::models, "/w", "p")))), "[]");
  EXPECT_EQ(support::parseJson(text(await(io, client.serviceTier(ServiceTierRPC(support::toBytes(
                json(domain::PaseoServiceTierWire::Request{}))))))),
            support::parseJson(json(engine->tierResponse)));
  EXPECT_EQ(text(await(io, client.composerOptions(ComposerOptionsRPC(ComposerOption::approvalMode, support::toBytes("{}"), false)))),
            R"({"ok":true})");
  domain::ThreadSelection selection;
  // The reply's phase "accepted" comes from the one creation status that answerEverything put in
  // the engine.
  selection.eco = "paseo";
  EXPECT_EQ(support::parseJson(text(await(io, client.sessionCreation(SessionCreationRPC(
                SessionCreationMethod::create, "op-1", support::toBytes(json(selection)), std::nullopt)))))["phase"],
            "accepted");
  EXPECT_EQ(text(await(io, client.respondToApproval(ApprovalResponseRPC(source, "allow", std::nullopt)))), "accepted");
  EXPECT_EQ(text(await(io, client.respondToQuestion(QuestionResponseRPC(source, support::Uuid::random(), {{"q", {"a"}}})))),
            "accepted");
  EXPECT_TRUE(await(io, client.recoverQuestion(QuestionRecoveryRPC(source, support::Uuid::random()))));
  EXPECT_EQ(text(await(io, client.interrupt(TurnInterruptRPC("agent", "turn", support::Uuid::random())))), "accepted");
  // The flag chooses the operation: true asks for validation and answers "validated", while the
  // same name with false creates the project and answers "created".
  EXPECT_EQ(support::parseJson(text(await(io, client.projectCreation(
                ProjectCreationRequest("app", true, std::nullopt, support::Uuid::random()))))),
            support::parseJson(R"({"validated":{"directory":"/home/u/Projects/app"}})"));
  EXPECT_EQ(support::parseJson(text(await(io, client.projectCreation(
                ProjectCreationRequest("app", false, std::nullopt, support::Uuid::random()))))),
            support::parseJson(R"({"created":{"directory":"/home/u/Projects/app"}})"));
  const std::string metadata = R"({"v":1,"kind":"pushControl","action":"metadata"})";
  EXPECT_EQ(support::parseJson(text(await(io, client.pushControl(PushControlRPC(support::toBytes(metadata)), 15'000)))),
            support::parseJson(json(engine->pushReply)));
  // Exactly one entry, and it is true: the engine was given a check to ask, and the check found
  // this phone's approval in the store.
  EXPECT_EQ(engine->pushAuthorizations, std::vector<bool>{true}) << "asked under the phone's grant";
  EXPECT_TRUE(unframed(await(io, client.timelineHistory(TimelineHistoryRequest("agent", std::nullopt, 20, std::nullopt,
                                                                               std::nullopt))).bytes)
                  .contains("messages"));
  EXPECT_EQ(unframed(await(io, client.projects("paseo", support::Uuid::random())).bytes)["revision"], 0);
  EXPECT_EQ(await(io, client.timelineFork(TimelineForkRequest("agent", "epoch", 4, support::Uuid::random()))).itemCount, 2);
  EXPECT_EQ(text(await(io, client.gitDiff(GitDiffReadRPC("agent", std::nullopt, support::Uuid::random())))), R"({"ok":true})");
  // Joins two sources: the engine names the thread of "agent", and the turn archive finds the turn
  // of that thread which used tool "t1".
  EXPECT_EQ(await(io, client.turnDiff(TurnDiffReadRPC("agent", {"t1"}, support::Uuid::random())))->patch, "diff --git a/x b/x")
      << "the archived turn of the agent's thread";
  EXPECT_EQ(await(io, client.listSkills(std::nullopt)).items.size(), 3u);
  EXPECT_EQ(text(await(io, client.workspaceFiles(WorkspaceFilesReadRPC(support::Uuid::random(), "agent", std::nullopt, true)))),
            R"({"files":[]})");
  // Sent as hand-written JSON on the underlying client, so this request does not depend on the
  // phone's own encoder.
  EXPECT_EQ(support::parseJson(text(await(io, client.irpc()->call(support::toBytes(R"({"method":"home.conversations"})"),
                                                                    15'000)).bytes))["ecosystem"],
            "paseo");

  // Watches.
  std::string head;
  // The callback returns after one frame, which ends the watch, so this await finishes although a
  // timeline has no end of its own.
  await(io, client.withTimelineWatch("agent", support::Uuid::random(), std::nullopt, std::nullopt, {},
                                     [&head](Bytes frame, std::shared_ptr<peer_bindings::IrohSubscription>) -> Task<void> {
                                       head = support::toString(frame);
                                       co_return;
                                     }));
  EXPECT_TRUE(unframed(support::toBytes(head)).contains("messages"));
  await(io, client.withCreationWatch("op-1", [](std::shared_ptr<peer_bindings::IrohSubscription> subscription) -> Task<void> {
    const auto frame = co_await subscription->next();
    EXPECT_TRUE(frame);
  }));

  // Pictures: uploaded, sent with a message (into the archive), downloaded
  // back over the link, previewed, and read full from object storage.
  const Bytes jpeg = history_images::testing::makeJpeg({300, 200, history_images::testing::Fill::noise});
  const Bytes png = history_images::testing::makePng({64, 48});
  const Bytes heic = history_images::testing::makeHeic({96, 64});
  std::vector<UploadedImageReference> references;
  const std::vector<std::pair<Bytes, std::string>> pictures{{jpeg, "image/jpeg"}, {png, "image/png"}, {heic, "image/heic"}};
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const auto& [bytes, mime] = pictures[i];
    // The reference is an id plus the SHA-256 of the bytes, which ties the later message to
    // exactly this content.
    const UploadedImageReference reference{"img-" + std::to_string(i), crypto::sha256(bytes)};
    references.push_back(reference);
    // The uploads name the agent and message id that the message below uses. That is how the
    // listener finds the staged pictures when the message arrives.
    const AttachmentUploadRPC upload("agent", "m-pictures", reference, mime, static_cast<std::int64_t>(bytes.size()),
                                     support::Uuid::random());
    std::vector<std::int64_t> progress;
    await(io, client.uploadImage(upload, bytes, [&progress](std::int64_t offset) { progress.push_back(offset); }));
    // The last offset reported must equal the picture's size; a smaller one would mean an upload
    // that ended early and was still taken as complete.
    EXPECT_EQ(progress.back(), static_cast<std::int64_t>(bytes.size()));
  }
  // The 5,000-character text makes the message too long for the small request form, so it takes
  // the streamed one and brings its three references with it.
  const MessageSendRPC message("agent", "m-pictures", std::string(5'000, 'w'), references, std::nullopt);
  EXPECT_EQ(text(await(io, client.sendMessage(message))), "accepted") << "streamed, with pictures";
  EXPECT_EQ(engine->sentAttachments.size(), 3u);
  // Sending moved the pictures into the archive, in upload order: 0 is the JPEG, 1 the PNG and 2
  // the HEIC. The indexes below rely on this order.
  const auto stored = await(io, archive->references("agent", "m-pictures"));
  ASSERT_EQ(stored.size(), 3u);
  const auto& jpegReference = stored[0];
  std::vector<std::int64_t> downloaded;
  const Bytes back = await(io, client.downloadImage(AttachmentDownloadRPC(jpegReference, support::Uuid::random(), 0),
                                                     [&downloaded](std::int64_t total) { downloaded.push_back(total); }, {}, {}));
  // The download returns the original bytes and not a re-encoded picture.
  EXPECT_EQ(back, jpeg);
  EXPECT_TRUE(std::is_sorted(downloaded.begin(), downloaded.end()));
  const Bytes preview = await(io, client.historyThumbnail(HistoryImageAccessRPC(jpegReference, 144, support::Uuid::random(), false)));
  // Scaled down to at most 144 pixels wide, although the original is 300 by 200.
  EXPECT_LE(history_images::testing::pixelSize(preview).width, 144);
  std::vector<std::string> events;
  const Bytes full = await(io, client.downloadImageFromOSS(AttachmentDownloadRPC(stored[2], support::Uuid::random(), 0),
                                                            [&events](std::string_view event, std::int64_t) {
                                                              events.emplace_back(event);
                                                            }));
  EXPECT_EQ(full, heic);
  EXPECT_EQ(events.front(), "ossGrantReceived");
  EXPECT_EQ(events.back(), "ossVerified");
  // The reads over the link and the preview needed no grant from the service. Both requests belong
  // to the one full read through object storage.
  ASSERT_EQ(accessRequests.size(), 2u) << "prepare, then download";
  // The Mac announces the encrypted size, which is the picture's size plus 28 bytes.
  EXPECT_EQ(accessRequests[0]["ciphertextBytes"], stored[2].byteCount + 28);
  EXPECT_EQ(objects.size(), 1u);
  // A second full read finds the object stored: no new upload.
  await(io, client.downloadImageFromOSS(AttachmentDownloadRPC(stored[2], support::Uuid::random(), 0), {}));
  EXPECT_EQ(objects.size(), 1u);

  const std::vector<std::string> asked = engine->calls();
  // Compares by prefix, because a recorded call may go on after the operation's name.
  const auto wasAsked = [&asked](std::string_view operation) {
    return std::any_of(asked.begin(), asked.end(), [&](const std::string& call) { return call.starts_with(operation); });
  };
  for (const char* operation :
       {"readIrohCreationOptions", "irohServiceTier", "irohApprovalMode", "createIrohSession", "respondToIrohApproval",
        "respondToIrohQuestion", "recoverIrohQuestion", "interruptIrohTurn", "validateIrohProject", "createIrohProject",
        "executeIrohPushControl", "readIrohHistory", "readIrohProjectCatalog", "readIrohForkContext", "readIrohGitDiff",
        "readIrohDodivThread", "readIrohSkills", "readIrohWorkspaceFiles", "readIrohHomeConversations",
        "followIrohHomeConversations", "observeIrohProjectVersions", "openIrohTimeline", "watchIrohCreation",
        "permitsIrohImageUpload", "sendIrohMessage"}) {
    EXPECT_TRUE(wasAsked(operation)) << operation;
  }
}

// Takes one phone for each direction of traffic, since a revoked phone cannot be used again. In
// each part the revocation lands after data has begun to flow, so a grant check made only at the
// start of a request would not pass.
TEST_P(EndToEndTest, RevocationStopsLongRepliesDownloadsAndUploads) {
  const testing::Identity phone;
  const ProjectsClient client = pair(phone);
  // A chunked reply of 32 frames: the phone reads the first frame, the Mac
  // revokes it, and the reply stops at the next grant check.
  engine->skillEntries = skillEntries(3'000);
  std::size_t total = 0;
  {
    const SkillCatalogReply whole = skillCatalog(support::Uuid::random(), 3'000);
    // Rounds up to whole frames of 32,768 bytes. A reply of 40,000 bytes gives (40,000 + 32,767) /
    // 32,768 = 2.
    total = (encodeMessageBytes(whole).size() + 32'767) / 32'768;
    // There must be far more frames than could already be on their way when the revocation lands,
    // or the phone might receive the whole reply and the comparison below would prove nothing.
    ASSERT_GT(total, 16u);
    // Above 1 MiB the reply would be refused before its first frame, and the test would see a
    // failure that has nothing to do with the revocation.
    ASSERT_LE(encodeMessageBytes(whole).size(), 1'048'576u);
  }
  Bytes request = encodeMessageBytes(SkillCatalogRequest(std::nullopt, support::Uuid::random()));
  const auto subscription = await(io, client.irpc()->subscribe(std::move(request), 30'000));
  // Reading one frame first makes sure the reply is under way when the phone is revoked.
  ASSERT_TRUE(await(io, subscription->next()));
  await(io, revokePhone(phone.id));
  // Starts at 1 for the frame already read, so the sum can be compared with `total`.
  std::size_t frames = 1;
  const auto readRest = [&]() -> Task<void> {
    for (;;) {
      const auto frame = co_await subscription->next();
      if (!frame) break;
      ++frames;
    }
  };
  const auto rest = awaitError(io, readRest());
  EXPECT_TRUE(rest) << "the reply ends with a failure";
  // Some frames may still arrive after the revocation, so the exact number is open; it just has to
  // fall short of the full reply.
  EXPECT_LT(frames, total);
  await(io, subscription->close());
  EXPECT_EQ(rig.store->stored(phone.id), std::nullopt);

  // A download of two windows: the phone is revoked after the first.
  const testing::Identity second;
  const ProjectsClient other = pair(second);
  // Noise keeps the PNG from compressing below 65,536 bytes. It needs more than one window, or
  // there would be nothing left to ask for after the first.
  const Bytes large = history_images::testing::makePng({256, 256, history_images::testing::Fill::noise});
  ASSERT_GT(large.size(), 65'536u);
  std::vector<IrohUploadedImage> saved{IrohUploadedImage{"big", "image/png", large}};
  // Saved straight into the archive, so this part depends on neither an upload nor a message.
  await(io, archive->save("agent", "m-big", std::move(saved)));
  const auto reference = await(io, archive->references("agent", "m-big")).at(0);
  Bytes windowOne = encodeMessageBytes(AttachmentDownloadRPC(reference, support::Uuid::random(), 0));
  const auto first = await(io, other.irpc()->subscribe(std::move(windowOne), 30'000));
  std::size_t got = 0;
  while (auto frame = await(io, first->next())) got += frame->size();
  // The first window ends cleanly after exactly 65,536 bytes although the picture goes on; the
  // phone has to ask for the rest with a new offset.
  EXPECT_EQ(got, 65'536u);
  // The second window: the revocation starts as the Mac takes the request,
  // so it lands before or between the window's frames, each checked first.
  rig.takeReports();
  // The hook is called synchronously on the reporting task, so it cannot await the revocation
  // itself. It starts it as a task of its own and lets the download carry on beside it.
  rig.onReport = [this, &second](const HostAttemptDiagnostic& report) {
    if (report.event == "downloadRequestReceived") {
      support::spawn(io.get_executor(), [this, id = second.id]() -> Task<void> { co_await revokePhone(id); });
    }
  };
  // Starts at the offset where the first window stopped, so the remaining large.size() - 65,536
  // bytes are the most it could deliver.
  Bytes windowTwo = encodeMessageBytes(AttachmentDownloadRPC(reference, support::Uuid::random(), 65'536));
  const auto secondWindow = await(io, other.irpc()->subscribe(std::move(windowTwo), 30'000));
  std::size_t after = 0;
  const auto readWindow = [&]() -> Task<void> {
    for (;;) {
      const auto frame = co_await secondWindow->next();
      if (!frame) break;
      after += frame->size();
    }
  };
  EXPECT_TRUE(awaitError(io, readWindow())) << "the window ends with a failure";
  // A complete second window would bring exactly this many bytes, so anything less shows that it
  // was cut short.
  EXPECT_LT(after, large.size() - 65'536);
  // The hook refers to the local `second`, so it is taken off before the next phone's reports can
  // call it.
  rig.onReport = nullptr;
  // The revocation runs as a separate task. Its effect on the store is awaited here, so it does
  // not reach into the next part.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return !rig.store->stored(second.id); }));
  std::vector<std::string> reports;
  const auto reported = [&](const char* event) { return std::find(reports.begin(), reports.end(), event) != reports.end(); };
  // The failure may be reported after the phone has seen its stream end, so events are gathered
  // over several polls until it appears.
  EXPECT_TRUE(peer_bindings::testing::runUntil(io, [&] {
    for (auto& event : rig.events()) reports.push_back(std::move(event));
    return reported("downloadFailed");
  }));
  // The listener must not also claim that the response was written in full.
  EXPECT_FALSE(reported("downloadResponseWritten"));

  // An upload: the first frame, the revocation, the rest: nothing is staged.
  const testing::Identity third;
  const ProjectsClient uploader = pair(third);
  const Bytes picture = history_images::testing::makeJpeg({200, 200, history_images::testing::Fill::noise});
  // Announces the full size and digest up front, so the listener knows after the first 1,000 bytes
  // that the picture is incomplete.
  const AttachmentUploadRPC upload("agent", "m-up", {"u1", crypto::sha256(picture)}, "image/jpeg",
                                   static_cast<std::int64_t>(picture.size()), support::Uuid::random());
  Bytes opening = encodeMessageBytes(upload);
  const auto failed = awaitError(io, uploader.irpc()->withBidi(std::move(opening), 30'000,
      [&](std::shared_ptr<peer_bindings::IrohDuplex> duplex) -> Task<void> {
        // Waits for the listener's answer to the opening before sending any bytes: the upload goes
        // in turns, one reply for each step.
        co_await duplex->next(30'000);
        Bytes head(picture.begin(), picture.begin() + 1'000);
        co_await duplex->send(std::move(head), 30'000);
        // This reply shows that the listener has taken the first 1,000 bytes, so the revocation
        // below falls in the middle of the upload.
        co_await duplex->next(30'000);
        co_await revokePhone(third.id);
        Bytes tail(picture.begin() + 1'000, picture.end());
        co_await duplex->send(std::move(tail), 30'000);
        co_await duplex->next(30'000);
        co_await duplex->finishSending();
        const auto last = co_await duplex->next(30'000);
        // A final frame would mean the upload went through to its end in spite of the revocation.
        if (last) ADD_FAILURE() << support::toString(*last);
      }));
  // The phone can see its stream fail before the listener's upload has read
  // the end of it; the upload releases its reservation before it reports the
  // failure, so the staging is read once the failure is reported.
  std::vector<std::string> uploadReports;
  EXPECT_TRUE(peer_bindings::testing::runUntil(io, [&] {
    for (auto& event : rig.events()) uploadReports.push_back(std::move(event));
    return std::find(uploadReports.begin(), uploadReports.end(), "uploadFailed") != uploadReports.end();
  }));
  // Zero entries covers both the picture and its reservation: a revoked phone leaves nothing that
  // takes up room in the staging.
  EXPECT_EQ(await(io, session->images()->entryCount()), 0u);
}

// Holds one upload open after its first 100 bytes and starts a second with the same request. The
// second is refused, the first completes, and a repeat afterwards succeeds without adding an
// entry.
TEST_P(EndToEndTest, TwoUploadsOfOnePictureDoNotRunTogether) {
  const testing::Identity phone;
  const ProjectsClient client = pair(phone);
  const Bytes picture = history_images::testing::makePng({128, 128, history_images::testing::Fill::noise});
  const AttachmentUploadRPC upload("agent", "m-race", {"r1", crypto::sha256(picture)}, "image/png",
                                   static_cast<std::int64_t>(picture.size()), support::Uuid::random());
  // Lets the test decide when the slow upload goes on. The coroutine takes a copy, and signalling
  // this one wakes the copy's waiter.
  support::Go release;
  bool firstStarted = false;
  Bytes opening = encodeMessageBytes(upload);
  auto slow = peer_bindings::testing::start(io, client.irpc()->withBidi(std::move(opening), 30'000,
      [&, release](std::shared_ptr<peer_bindings::IrohDuplex> duplex) -> Task<void> {
        co_await duplex->next(30'000);
        Bytes head(picture.begin(), picture.begin() + 100);
        co_await duplex->send(std::move(head), 30'000);
        co_await duplex->next(30'000);
        // Set after the listener has answered the first chunk, so the upload is surely registered
        // on its side before the second one begins.
        firstStarted = true;
        co_await release.wait();
        Bytes tail(picture.begin() + 100, picture.end());
        co_await duplex->send(std::move(tail), 30'000);
        co_await duplex->next(30'000);
        co_await duplex->finishSending();
        co_await duplex->next(30'000);
      }));
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return firstStarted; }));
  // Same agent, message, image id and digest, so it falls on the key that the slow upload
  // occupies.
  EXPECT_TRUE(awaitError(io, client.uploadImage(upload, picture, {}))) << "the same key while it uploads";
  std::vector<std::string> refused;
  // The refusal has to be reported before the slow upload is released, so this event cannot be
  // mistaken for a failure of the first upload.
  EXPECT_TRUE(peer_bindings::testing::runUntil(io, [&] {
    for (auto& event : rig.events()) refused.push_back(std::move(event));
    return std::find(refused.begin(), refused.end(), "uploadFailed") != refused.end();
  }));
  release.signal();
  // Waits for the first upload to complete, since the repeat below relies on a staged picture.
  peer_bindings::testing::finish(io, slow);
  // Once staged, the same upload is answered at once as complete.
  await(io, client.uploadImage(upload, picture, {}));
  // Three attempts at the same picture leave a single staged entry.
  EXPECT_EQ(await(io, session->images()->entryCount()), 1u);
}

}  // namespace end_to_end_test
}  // namespace varn::peer_listener

namespace varn::peer_listener {
namespace end_to_end_test {

// Requests wait at the business gate: a turn diff past the gate's limit is
// answered "busy"; a streamed message waiting while its phone is revoked
// looks the grant up again after the wait and is not sent.
TEST_P(EndToEndTest, RequestsHeldAtTheGate) {
  if (GetParam() == Path::relay) GTEST_SKIP() << "the gate is the server's, whatever the path";
  const testing::Identity phone;
  // Writes the approval directly instead of pairing, since this test needs a grant but none of the
  // pairing steps.
  rig.store->write(phone.id, "claim-gated");
  // The grant read first: the waits counted below are the read budget's and the gate's.
  await(io, session->grant(phone.id));
  // A second context and server beside the fixture's own. Its gate has no engine, so a request
  // that needs one has to wait there.
  const std::shared_ptr<KivHandlerContext> gated = rig.handlers(nullptr, archive, turnArchive);  // no engine yet
  const auto held = await(io, session->listen(rig.mac.secret, relay().url(), gated));
  const std::string address = peer_bindings::testing::loopbackOf(await(io, held.addresses()));
  // Direct only and with the address of the new server. Both servers have the same endpoint id, so
  // the address is what leads the phone to the gated one.
  auto irpc = std::make_shared<peer_bindings::IRPCClient>(
      io.get_executor(), peer_bindings::IRPCConfiguration{phone.secret, {rig.mac.id, relay().url(), {address}},
                                                          peer_bindings::IrohPathMode::directOnly});
  // Shows the claim that was written to the store above. A different one would be refused before
  // it got as far as the gate.
  const ProjectsClient client(irpc, std::string("claim-gated"), phoneServices());
  clients.push_back(client);
  // A turn diff that waits past the gate's limit is answered "busy".
  const std::size_t idle = rig.clock->pendingSleepers();
  auto diffing = peer_bindings::testing::start(io, client.turnDiff(TurnDiffReadRPC("agent", {"t1"}, support::Uuid::random())));
  // Two new sleepers mean that the request has arrived and is waiting. Advancing the clock earlier
  // would let the time pass before its limits had begun.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return rig.clock->pendingSleepers() >= idle + 2; }))
      << "the read's budget and the gate's limit";
  rig.clock->advance(10s);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return diffing->done; }));
  // The gate's refusal crosses the link as a typed answer, so the phone can tell "busy" from a
  // broken connection.
  EXPECT_EQ(peer_bindings::testing::codeOf<TurnDiffFailure>(diffing->error), TurnDiffFailure::busy);
  EXPECT_TRUE(engine->calls().empty());

  // Counted afresh, because the turn diff's timers have gone or run out by now.
  const std::size_t sleepers = rig.clock->pendingSleepers();
  // Long enough to be streamed, the form whose grant is looked up once more after the wait.
  auto sending = peer_bindings::testing::start(
      io, client.sendMessage(MessageSendRPC("agent", "m-gated", std::string(5'000, 'g'), {}, std::nullopt)));
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return rig.clock->pendingSleepers() > sleepers; }))
      << "the message waits at the gate";
  // Revoked while it waits; the link itself stays up.
  await(io, session->revoke(
                phone.id, [this](const std::string& id) { rig.store->remove(id); },
                [](std::string) -> Task<void> { co_return; }, []() -> Task<void> { co_return; }));
  // Attaching the engine ends the wait. From here on the missing approval is all that keeps the
  // message from the engine.
  gated->gate->attach(engine);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return sending->done; }));
  EXPECT_TRUE(sending->error);
  EXPECT_TRUE(engine->calls().empty()) << "the message never reached the engine";
  // Closed here because TearDown closes only the fixture's own server.
  await(io, held.close());
}

// Tries the limits from both sides where it can, one size that is served and the next that is
// refused, with requests that are otherwise alike.
TEST_P(EndToEndTest, TheServerBoundsAndRefusesOnTheWire) {
  const testing::Identity phone;
  const ProjectsClient client = pair(phone);
  const auto irpc = client.irpc();
  // Subscribes and reads to the end; a non-null result means the opening or a later frame failed.
  // Client and bytes are parameters of the inner coroutine, so they live in its frame and not in
  // this lambda.
  const auto subscribeFails = [&](std::string body) {
    return awaitError(io, [](std::shared_ptr<peer_bindings::IRPCClient> c, Bytes b) -> Task<void> {
      const auto subscription = co_await c->subscribe(std::move(b), 30'000);
      for (;;) {
        const auto frame = co_await subscription->next();
        if (!frame) break;
      }
    }(irpc, support::toBytes(body)));
  };
  // Pads a JSON object to exactly `size` bytes with a field before its closing brace. The field
  // costs 9 bytes without its filling: a body of 100 padded to 8,192 gets 8,083 letters. `size`
  // must be at least the body's size plus 9, since the subtraction is unsigned.
  const auto padded = [](std::string body, std::size_t size) {
    body.insert(body.size() - 1, ",\"pad\":\"" + std::string(size - body.size() - 9, 'x') + "\"");
    return body;
  };
  const std::string homeWatch = encodeMessage(HomeWatchRequest(support::Uuid::random()));
  // The refusal is due to the length alone: the same request at 8,192 bytes is served in the next
  // line.
  EXPECT_TRUE(subscribeFails(padded(homeWatch, 8'193))) << "over 8,192 bytes";
  EXPECT_FALSE(subscribeFails(padded(homeWatch, 8'192)));
  const std::string files = encodeMessage(WorkspaceFilesReadRPC(support::Uuid::random(), "agent", std::nullopt, false));
  // Four times the ordinary limit, and the method decides which limit applies. One byte more is
  // refused again.
  EXPECT_FALSE(subscribeFails(padded(files, 32'768))) << "workspace reads may be 32,768 bytes";
  EXPECT_TRUE(subscribeFails(padded(files, 32'769)));
  EXPECT_TRUE(subscribeFails(R"({"method":"projects.list","ecosystem":"paseo"})")) << "not a subscription";
  // A known subscription with an empty agent id is refused as well, so a valid method name alone
  // is not enough.
  EXPECT_TRUE(subscribeFails(R"({"method":"timeline.watch","agentID":""})"));

  // A chunked reply over 1 MiB is refused before any of its frames is sent.
  engine->skillEntries = skillEntries(4'500);
  ASSERT_GT(encodeMessageBytes(skillCatalog(support::Uuid::random(), 4'500)).size(), 1'048'576u);
  Bytes skills = encodeMessageBytes(SkillCatalogRequest(std::nullopt, support::Uuid::random()));
  // Opening the subscription still succeeds; the refusal shows when the phone reads, which is why
  // the error is expected from readAll.
  const auto tooLarge = await(io, irpc->subscribe(std::move(skills), 30'000));
  std::size_t framesSent = 0;
  const auto readAll = [&]() -> Task<void> {
    for (;;) {
      const auto frame = co_await tooLarge->next();
      if (!frame) break;
      ++framesSent;
    }
  };
  EXPECT_TRUE(awaitError(io, readAll())) << "the reply ends with a failure";
  // Zero shows that the size is checked on the whole reply beforehand, so the phone never holds
  // part of a catalog that cannot be completed.
  EXPECT_EQ(framesSent, 0u);
  await(io, tooLarge->close());
  // Puts back the small catalog, so later requests are not affected by the size limit.
  engine->skillEntries = skillEntries(3);

  // An agent the engine allows no uploads for stages nothing.
  engine->uploadsAllowed = false;
  const Bytes small = history_images::testing::makePng({16, 16});
  const AttachmentUploadRPC refused("no-uploads", "m-none", {"n1", crypto::sha256(small)}, "image/png",
                                    static_cast<std::int64_t>(small.size()), support::Uuid::random());
  // The engine is asked for permission before bytes are staged, as the entry count of 0 below
  // confirms.
  EXPECT_TRUE(awaitError(io, client.uploadImage(refused, small, {})));
  EXPECT_EQ(await(io, session->images()->entryCount()), 0u);
  engine->uploadsAllowed = true;

  // A turn diff whose archive is busy is answered, not failed.
  engine->onCall = [](std::string call) -> Task<void> {
    // The hook sees each engine call by name and fails just the thread lookup a turn diff starts
    // with. Other calls pass, so it can stay set for the rest of the test.
    if (call.starts_with("readIrohDodivThread")) support::raise(TurnDiffFailure::busy, "the turn archive is busy");
    co_return;
  };
  const auto busy = awaitError(io, client.turnDiff(TurnDiffReadRPC("agent", {"t1"}, support::Uuid::random())));
  // The code raised inside the engine comes out unchanged at the phone.
  EXPECT_EQ(peer_bindings::testing::codeOf<TurnDiffFailure>(busy), TurnDiffFailure::busy);

  // A history access body of 8,192 bytes is served as one; one byte more
  // reaches the dispatcher, which refuses it.
  const IrohHistoryImageReference reference{"agent", "m-none", {"x", Bytes(32, 1)}, 10, "image/png"};
  const std::string access = padded(encodeMessage(HistoryImageAccessRPC(reference, 144, support::Uuid::random(), std::nullopt)), 8'192);
  const auto answered = await(io, irpc->call(support::toBytes(access), 30'000));
  // objectMissing is a reply that decodes, which shows that a request of exactly 8,192 bytes was
  // served and not refused for its size.
  EXPECT_EQ(decodeMessage<HistoryImageAccessReply>(answered.bytes).failure, HistoryImageTransferFailure::objectMissing);
  std::string plusOne = access;
  // A space before the closing brace leaves the JSON valid and its meaning the same, so 8,193
  // bytes is the one difference.
  plusOne.insert(plusOne.size() - 1, " ");
  EXPECT_TRUE(awaitError(io, irpc->call(support::toBytes(plusOne), 30'000)));

  // A message stream whose header announces too much opens nothing.
  Bytes header = encodeMessageBytes(MessageSendStreamHeader(196'609), Slashes::unescaped);
  EXPECT_TRUE(awaitError(io, irpc->withBidi(std::move(header), 30'000,
                                            [](std::shared_ptr<peer_bindings::IrohDuplex> duplex) -> Task<void> {
                                              const auto reply = co_await duplex->next(30'000);
                                              // The end of the stream may come as a null frame and
                                              // not as an exception. Raising here lets both ways
                                              // of refusing satisfy awaitError.
                                              if (!reply) support::raise(peer_bindings::TransportError::Remote, "closed");
                                            })));
  // A phone without a grant gets nothing.
  const testing::Identity stranger;
  auto strangerClient = std::make_shared<peer_bindings::IRPCClient>(
      io.get_executor(), peer_bindings::IRPCConfiguration{stranger.secret, {rig.mac.id, relay().url(), {direct}},
                                                          peer_bindings::IrohPathMode::directOnly});
  EXPECT_TRUE(awaitError(io, strangerClient->call(support::toBytes(R"({"method":"home.conversations"})"), 30'000)));
  EXPECT_TRUE(awaitError(io, [](std::shared_ptr<peer_bindings::IRPCClient> c) -> Task<void> {
    // Opening a subscription may succeed before the grant is checked, so the first frame is read
    // too, and an end without a frame counts as a refusal.
    const auto subscription = co_await c->subscribe(support::toBytes(R"({"method":"home.watch"})"), 30'000);
    const auto frame = co_await subscription->next();
    if (!frame) support::raise(peer_bindings::TransportError::Remote, "ended");
  }(strangerClient)));
  // This client is not in `clients`, so TearDown would not close it.
  await(io, strangerClient->close());
}

}  // namespace end_to_end_test
}  // namespace varn::peer_listener
