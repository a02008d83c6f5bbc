// The Kiv listener whole, over real peer links: it starts (identity, lease,
// session, bind), issues an invitation whose QR text a phone-side client
// scans, claims and confirms, and serves that phone through its handlers
// against a test engine; a second listener on the endpoint is kept out;
// requests that wait at the gate fail when the listener stops; paired devices
// are listed (a half-revoked one as revoked) and revoked; and a phone reaches
// the connector engine itself (its production peer operations, a conversation
// store on the fake host behind the Paseo tunnel) through the listener, with
// every method of the message set.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "connector/engine/connector_engine.h"
#include "connector/keys/push_slot_stores.h"
#include "crypto/key_agreement.h"
#include "history-images/history_image_assets.h"
#include "history-images/history_image_http.h"
#include "history-images/image_archive.h"
#include "history-images/testing/test_images.h"
#include "identity/file_credential_store.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-client/projects_client.h"
#include "peer-client/tolm_pairing_session.h"
#include "peer-listener/kiv_iroh_projects.h"
#include "peer-listener/kiv_request_handlers.h"
#include "peer-listener/testing/connector_engine_road.h"
#include "peer-listener/testing/fake_peer_engine.h"
#include "peer-listener/testing/listener_test_support.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/message_json_impl.h"
#include "support/json_codec.h"

namespace varn::peer_listener {
namespace listener_end_to_end_test {

using namespace std::chrono_literals;
using namespace peer_protocol;
using peer_bindings::testing::await;
using peer_bindings::testing::runUntil;
using peer_client::ProjectsClient;
using peer_client::TolmPairingSession;
using support::Bytes;
using support::Task;
using testing::FakePeerEngine;
using testing::RecordingLogSink;
using testing::SessionRig;

// The instant the tests expect the rig's clock to stand at while pairing: an invitation must
// expire at kNow + 600, that is 1'900'000'600, and its QR text is scanned as of kNow. A test that
// moved the clock on before pairing would break both.
constexpr std::int64_t kNow = 1'900'000'000;

// One io_context for the program: the peer library releases handlers on its
// own thread after a test has ended.
boost::asio::io_context& listenerIo() {
  // Created at the first call and deliberately left undeleted, so no static destructor takes the
  // io_context away at exit while a late handler still refers to it. Every test of the fixture
  // gets the same one, so TearDown has to leave it drained.
  static auto* io = new boost::asio::io_context;
  return *io;
}

// Repeats one character and does not check that it is a hex digit: hex('5', 32) gives thirty-two
// fives, which is enough for fixed-size hex fields.
std::string hex(char digit, std::size_t length) { return std::string(length, digit); }

// Runs `task` on the listener's io_context while the engine harness's runs
// too (the engine's own tasks resume there), moving the engine's clock on by
// `engineStep` whenever nothing was ready; bounded by wall time only against
// a hang.
template <class T>
T awaitWithEngine(boost::asio::io_context& io, engine_fakes::Harness& h, Task<T> task,
                  support::Duration engineStep = {}) {
  // The task starts on the listener's io_context and leaves its end in a shared outcome: a done
  // flag, then either an error or a value. The loop below only turns the two event loops until
  // that flag is set.
  auto outcome = peer_bindings::testing::start(io, std::move(task));
  // Measured on the steady clock and not on the rig's or the engine's clock, which tests move by
  // hand. It ends a hang with an exception; no test outcome should depend on its length.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!outcome->done) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the task did not finish in time");
    // An io_context that ran out of work stays stopped, and poll would then return 0 at once
    // without running newly posted handlers. It is restarted before each poll, and again before
    // run_one_for, because the poll in between may have stopped it.
    io.restart();
    const std::size_t ran = io.poll();
    h.poll();
    // Only handlers of the listener's io_context count here; work done by h.poll() does not. An
    // idle round moves the engine's clock one step: with a step of 1 s, a 12 s wait in the engine
    // is over after about twelve idle rounds, and with the default step of zero the engine's time
    // stands still.
    if (ran == 0) {
      if (engineStep > support::Duration{}) h.clock->advance(engineStep);
      io.restart();
      // Waits up to a millisecond for a handler, so the loop does not spin while bytes are on
      // their way over the real link. Whatever it runs counts as progress for the next round, not
      // for this one.
      io.run_one_for(1ms);
    }
  }
  // The error is looked at first, because a failed task has no value to dereference. For
  // Task<void> the value branch is compiled out and the function simply returns.
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

// The connector engine's contract as the handlers call it, each operation's
// end written down: "ok", or the code of the error it failed with (the
// engine's typed refusals are `support::Error`s). Passes everything on.
class RecordingPeerEngine final : public peer_engine::PeerEngine {
 public:
  // `inner` must not be null, since the methods below dereference it unchecked. The recorder
  // shares ownership, so the wrapped engine object lives at least as long as the recorder a
  // listener holds.
  explicit RecordingPeerEngine(std::shared_ptr<peer_engine::PeerEngine> inner) : inner_(std::move(inner)) {}

  // Every operation called since the last `take`, with its end.
  std::vector<std::pair<std::string, std::string>> take() {
    // Hands over the list and leaves it empty under one lock, so no note is lost or seen twice
    // between two calls. A caller that wants the operations of one request takes once before it,
    // dropping what was left over, and once after it.
    const std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

  void setIrohPushHostID(std::string hostID) override {
    // Calls that return no task have no later end to wait for, so they are noted as "ok" at the
    // moment they are made and then passed on.
    note("setIrohPushHostID", "ok");
    inner_->setIrohPushHostID(std::move(hostID));
  }
  Task<void> revokeIrohPush(std::string device) override {
    // The pattern of the task-returning methods: the inner call is made first, with its arguments
    // moved on, and the task it gives is wrapped. The note is written when that task ends, not
    // when the method is called, so an operation still running does not appear in `take`.
    return seenVoid("revokeIrohPush", inner_->revokeIrohPush(std::move(device)));
  }
  Task<pairing::PushControlWire::Reply> executeIrohPushControl(pairing::PushControlWire::Request request,
                                                               std::string peer, Authorized authorized) override {
    return seen("executeIrohPushControl",
                inner_->executeIrohPushControl(std::move(request), std::move(peer), std::move(authorized)));
  }
  Task<domain::PaseoServiceTierWire::Response> irohServiceTier(domain::PaseoServiceTierWire::Request request,
                                                               Authorized authorized) override {
    return seen("irohServiceTier", inner_->irohServiceTier(std::move(request), std::move(authorized)));
  }
  Task<domain::ConversationDirectoryGroup> readIrohHomeConversations() override {
    return seen("readIrohHomeConversations", inner_->readIrohHomeConversations());
  }
  Task<void> followIrohHomeConversations(HomeApply apply) override {
    // A long-running operation, noted when the following ends. Updates passed to `apply` in the
    // meantime leave no trace in the record.
    return seenVoid("followIrohHomeConversations", inner_->followIrohHomeConversations(std::move(apply)));
  }
  support::AsyncStream<std::uint64_t> observeIrohProjectVersions() override {
    // Notes that the stream was opened; the versions that later come through it are not recorded.
    // The projects.watch case relies on this, as it expects the note although no frame arrives.
    note("observeIrohProjectVersions", "ok");
    return inner_->observeIrohProjectVersions();
  }
  std::optional<ProjectCatalog> currentIrohProjectSnapshot() override {
    // "ok" here means that the question was asked: the note is the same whether a snapshot or
    // nullopt comes back.
    note("currentIrohProjectSnapshot", "ok");
    return inner_->currentIrohProjectSnapshot();
  }
  Task<ProjectCatalog> readIrohProjectCatalog(std::string ecosystem,
                                              std::optional<std::uint64_t> minimumRevision) override {
    return seen("readIrohProjectCatalog", inner_->readIrohProjectCatalog(std::move(ecosystem), minimumRevision));
  }
  // The one operation passed on without a note, so a test cannot tell from `take` whether the
  // listener asked it.
  bool supportsIrohProjectCreation() override { return inner_->supportsIrohProjectCreation(); }
  Task<Timeline> openIrohTimeline(std::string agentID, bool observesApprovalMode, bool observesServiceTier) override {
    // Ends "ok" once the timeline has been handed over. What the listener then reads from that
    // timeline is no longer seen by the recorder.
    return seen("openIrohTimeline", inner_->openIrohTimeline(std::move(agentID), observesApprovalMode, observesServiceTier));
  }
  Task<void> recoverIrohTimeline(std::string agentID, ReplacedThreads replacedThreads) override {
    return seenVoid("recoverIrohTimeline", inner_->recoverIrohTimeline(std::move(agentID), std::move(replacedThreads)));
  }
  Task<domain::HistoryPage> readIrohHistory(domain::HistoryRequest request,
                                            std::optional<std::string> parentAgentID) override {
    return seen("readIrohHistory", inner_->readIrohHistory(std::move(request), std::move(parentAgentID)));
  }
  Task<domain::PaseoForkContext> readIrohForkContext(std::string agentID, domain::TranscriptCoordinate boundary) override {
    return seen("readIrohForkContext", inner_->readIrohForkContext(std::move(agentID), std::move(boundary)));
  }
  Task<std::vector<Bytes>> readIrohGitDiff(std::string agentID, std::optional<std::string> path,
                                           support::Uuid attemptID, std::string device) override {
    return seen("readIrohGitDiff", inner_->readIrohGitDiff(std::move(agentID), std::move(path), attemptID, std::move(device)));
  }
  Task<bool> readIrohDodivThread(std::string agentID, DodivThreadRead read) override {
    return seen("readIrohDodivThread", inner_->readIrohDodivThread(std::move(agentID), std::move(read)));
  }
  Task<std::vector<domain::HostSkillEntry>> readIrohSkills(std::optional<std::string> projectID) override {
    return seen("readIrohSkills", inner_->readIrohSkills(std::move(projectID)));
  }
  Task<std::vector<Bytes>> readIrohWorkspaceFiles(std::string agentID, std::optional<std::string> path,
                                                  support::Uuid attemptID, bool expandedCatalog,
                                                  std::string device) override {
    return seen("readIrohWorkspaceFiles", inner_->readIrohWorkspaceFiles(std::move(agentID), std::move(path), attemptID,
                                                                         expandedCatalog, std::move(device)));
  }
  Task<std::vector<domain::ThreadOption>> readIrohCreationOptions(std::string directory,
                                                                  std::optional<std::string> provider) override {
    return seen("readIrohCreationOptions", inner_->readIrohCreationOptions(std::move(directory), std::move(provider)));
  }
  Task<std::vector<domain::ThreadOption>> readIrohDraftApprovalModes(std::string directory,
                                                                     std::string provider) override {
    return seen("readIrohDraftApprovalModes", inner_->readIrohDraftApprovalModes(std::move(directory), std::move(provider)));
  }
  Task<domain::ThreadGitOptions> readIrohCreationGit(std::string directory) override {
    return seen("readIrohCreationGit", inner_->readIrohCreationGit(std::move(directory)));
  }
  Task<domain::ThreadCreationStatus> createIrohSession(std::string operationID, domain::ThreadSelection selection,
                                                       std::string device) override {
    // A creation the engine refuses in its reply still ends "ok" here, because only a thrown error
    // counts as a failure. The session.create case therefore expects "ok" from the engine together
    // with a phase of "failed" in the answer.
    return seen("createIrohSession", inner_->createIrohSession(std::move(operationID), std::move(selection), std::move(device)));
  }
  Task<domain::ThreadCreationStatus> irohCreationStatus(std::string operationID, std::string device) override {
    return seen("irohCreationStatus", inner_->irohCreationStatus(std::move(operationID), std::move(device)));
  }
  Task<void> watchIrohCreation(std::string operationID, std::string device, StatusSend send) override {
    // Like the other watches this is noted at its end; statuses handed to `send` are not recorded
    // one by one.
    return seenVoid("watchIrohCreation", inner_->watchIrohCreation(std::move(operationID), std::move(device), std::move(send)));
  }
  Task<bool> confirmIrohCreation(std::string operationID, std::string agentID, domain::ThreadSelection selection,
                                 std::string device) override {
    return seen("confirmIrohCreation", inner_->confirmIrohCreation(std::move(operationID), std::move(agentID),
                                                                   std::move(selection), std::move(device)));
  }
  Task<Bytes> irohSessionModel(domain::PaseoSessionModelWire::Request request, bool isWrite, std::string device) override {
    return seen("irohSessionModel", inner_->irohSessionModel(std::move(request), isWrite, std::move(device)));
  }
  Task<Bytes> irohReasoningEffort(domain::PaseoThinkingWire::Request request, bool isWrite, std::string device) override {
    return seen("irohReasoningEffort", inner_->irohReasoningEffort(std::move(request), isWrite, std::move(device)));
  }
  Task<Bytes> irohApprovalMode(Bytes payload, bool isWrite, std::string device) override {
    return seen("irohApprovalMode", inner_->irohApprovalMode(std::move(payload), isWrite, std::move(device)));
  }
  Task<Bytes> irohPlanMode(Bytes payload, bool isWrite, std::string device) override {
    return seen("irohPlanMode", inner_->irohPlanMode(std::move(payload), isWrite, std::move(device)));
  }
  Task<domain::PaseoPlanExit::Outcome> exitIrohPlan(domain::PaseoPlanExit::Request request, std::string device) override {
    return seen("exitIrohPlan", inner_->exitIrohPlan(std::move(request), std::move(device)));
  }
  Task<std::string> validateIrohProject(std::string name, Authorized authorized) override {
    return seen("validateIrohProject", inner_->validateIrohProject(std::move(name), std::move(authorized)));
  }
  Task<std::string> createIrohProject(std::string name, std::optional<std::string> expectedDirectory,
                                      Authorized authorized) override {
    return seen("createIrohProject",
                inner_->createIrohProject(std::move(name), std::move(expectedDirectory), std::move(authorized)));
  }
  Task<bool> permitsIrohImageUpload(std::string agentID) override {
    return seen("permitsIrohImageUpload", inner_->permitsIrohImageUpload(std::move(agentID)));
  }
  Task<domain::ReceiptState> sendIrohMessage(std::string agentID, std::string messageID, std::string text,
                                             std::vector<domain::PreparedImagePayload> attachments, Bytes payload,
                                             std::string device) override {
    return seen("sendIrohMessage", inner_->sendIrohMessage(std::move(agentID), std::move(messageID), std::move(text),
                                                           std::move(attachments), std::move(payload), std::move(device)));
  }
  Task<domain::ReceiptState> respondToIrohApproval(domain::AttentionSourceReference source, std::string actionID) override {
    return seen("respondToIrohApproval", inner_->respondToIrohApproval(std::move(source), std::move(actionID)));
  }
  Task<domain::ReceiptState> respondToIrohQuestion(domain::AttentionSourceReference source, support::Uuid operationID,
                                                   std::map<std::string, std::vector<std::string>> selections,
                                                   std::string device) override {
    return seen("respondToIrohQuestion", inner_->respondToIrohQuestion(std::move(source), operationID,
                                                                       std::move(selections), std::move(device)));
  }
  Task<bool> recoverIrohQuestion(domain::AttentionSourceReference source, support::Uuid operationID,
                                 std::string device) override {
    return seen("recoverIrohQuestion", inner_->recoverIrohQuestion(std::move(source), operationID, std::move(device)));
  }
  Task<domain::ReceiptState> interruptIrohTurn(std::string agentID, std::string expectedTurnID, support::Uuid operationID,
                                               std::string device) override {
    return seen("interruptIrohTurn", inner_->interruptIrohTurn(std::move(agentID), std::move(expectedTurnID), operationID,
                                                               std::move(device)));
  }

 private:
  void note(std::string operation, std::string end) {
    // The lock covers just the append. It is not held while an engine task is awaited, so
    // operations that overlap do not block each other, and their notes stand in the order in which
    // they ended.
    const std::lock_guard lock(mutex_);
    seen_.emplace_back(std::move(operation), std::move(end));
  }
  static std::string endOf(const std::exception_ptr& error) {
    // Rethrows to find the error's type. A support::Error with the code "orderUnavailable" yields
    // "orderUnavailable"; a std::runtime_error("x") yields "untyped: x", which cannot be mistaken
    // for an engine code in a comparison. Anything not derived from std::exception passes through
    // to the caller.
    try {
      std::rethrow_exception(error);
    } catch (const support::Error& e) {
      return e.code();
    } catch (const std::exception& e) {
      return std::string("untyped: ") + e.what();
    }
  }
  template <class T>
  Task<T> seen(std::string operation, Task<T> task) {
    // `operation` and `task` are parameters by value, so the coroutine frame owns them across the
    // suspension; a reference to the caller's temporary string would dangle by the time the note
    // is written.
    std::exception_ptr failure;
    try {
      T value = co_await std::move(task);
      note(operation, "ok");
      co_return value;
    } catch (...) {
      // The exception is carried out of the handler, noted, and rethrown as the same object, so
      // the listener sees the engine's own error type and code and behaves as it would without the
      // recorder.
      failure = std::current_exception();
    }
    note(operation, endOf(failure));
    std::rethrow_exception(failure);
  }
  Task<void> seenVoid(std::string operation, Task<void> task) {
    // Separate from `seen` because a void result cannot be kept in a variable. Success and failure
    // meet after the try block, and an empty `failure` stands for "ok".
    std::exception_ptr failure;
    try {
      co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    note(operation, failure ? endOf(failure) : "ok");
    if (failure) std::rethrow_exception(failure);
  }

  // Set once in the constructor and not changed, so it is read without the lock; mutex_ guards
  // seen_ alone.
  const std::shared_ptr<peer_engine::PeerEngine> inner_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

using testing::agentMessage;
using testing::hostConversation;
using testing::pendingSource;

// Gives a test the Kiv side and the phone side on one io_context: a rig with the keys, clock and
// control service, a temporary folder, and the listeners and clients made so far. makeListener and
// pair register what they create, so TearDown can close it even when an assertion ended the test
// early.
class ListenerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the rig's pairing at the relay that identity() also names, so that phone and listener
    // meet at the same one. Tests that need a refusing service replace rig.handler later, and
    // servePairingRoutes puts the pairing answers back.
    rig.pairingRelay = relay().url();
    rig.servePairingRoutes();
  }
  void TearDown() override {
    // The order matters. Phones hang up first, then the listeners stop while the control server
    // still exists, and the server goes last. Listeners a test has stopped itself are stopped a
    // second time here, so stop() has to bear being repeated.
    for (auto& client : clients) await(io, client.close());
    for (auto& listener : listeners) await(io, listener->stop());
    rig.server.reset();
    // The clock moves only when told to, so tasks still sleeping on it would stay suspended. An
    // hour wakes those with shorter waits, letting them end before drain checks that the shared
    // io_context has nothing left for the next test to inherit.
    rig.clock->advance(std::chrono::hours(1));
    EXPECT_TRUE(peer_bindings::testing::drain(io));
  }

  peer_bindings::testing::RelayProcess& relay() { return peer_bindings::testing::sharedRelay(); }

  KivIrohIdentity identity() {
    // Reads rig.server, so it can be called only until TearDown resets the server. Each listener
    // of a test gets the same endpoint secret, which is what makes two of them compete for one
    // endpoint.
    return KivIrohIdentity{rig.server->origin(), rig.keys.publicKey, rig.mac.secret, hex('a', 64), relay().url(),
                           std::nullopt};
  }

  std::shared_ptr<KivIrohProjects> makeListener() {
    // Every listener made here shares the clock, the folder and the identity, as two processes on
    // one computer would. The callbacks capture the fixture by pointer, so a listener must be
    // stopped before the fixture is destroyed; TearDown sees to that.
    KivListenerEnvironment environment;
    environment.executor = io.get_executor();
    environment.clock = rig.clock;
    // Takes the sink as it is at this moment. A test that assigns a new sink afterwards gives a
    // fresh log to the listeners made next, while earlier ones go on writing to the old one.
    environment.logSink = sink;
    environment.instanceDirectory = dir.path();
    environment.identity = [this]() -> Task<KivIrohIdentity> { co_return identity(); };
    environment.makeControl = [this](std::string) { return rig.control(); };
    environment.approvals = [this](const std::string& endpointID) {
      // The approvals lie in the test's folder under the endpoint's ID. Tests open the same
      // storage with rig.mac.id to look at what the listener stored, or to plant records before it
      // starts.
      return KivListenerEnvironment::approvalStorage(endpointID, dir.path(), false);
    };
    environment.lease = [this](const std::string& endpointID) {
      // All listeners use the same "locks" folder, so a second one on the same endpoint ID finds
      // the lease taken. Separate folders would let both bind.
      return std::make_unique<KivIrohEndpointLease>(endpointID, dir.path() / "locks");
    };
    // Image storage goes to the local test server and trusts that server's certificate settings,
    // so nothing leaves the machine.
    environment.objectStore = std::make_shared<history_images::IrohHistoryImageHTTP>(
        io.get_executor(), history_images::ObjectStorageSettings{"127.0.0.1", rig.server->trust()}, rig.clock);
    // Comes back to the phone as the host name; the link.check case expects this exact text in its
    // answer.
    environment.computerName = "Test Mac";
    environment.admitted = [](domain::ProductFeature) { return true; };
    auto listener = KivIrohProjects::make(std::move(environment));
    // Registered before it is returned, so a listener whose test stops at a failed assertion is
    // still stopped in TearDown.
    listeners.push_back(listener);
    return listener;
  }

  bool bound(const std::shared_ptr<KivIrohProjects>& listener) {
    // Turns the io_context until the listener reports access for paired devices, and gives false
    // if runUntil gives up first. Starting happens in tasks, so a test must wait here before it
    // pairs or inspects the listener.
    return runUntil(io, [&] { return listener->hasPairedDeviceAccess(); });
  }

  // Scans the listener's QR text and pairs `phone` with it.
  ProjectsClient pair(const std::shared_ptr<KivIrohProjects>& listener, const testing::Identity& phone) {
    // Plays both sides in sequence: the listener issues the invitation, then a separate pairing
    // session with the phone's secret claims it and confirms it. The listener must be bound
    // already, and each await has to finish before the next step because the later one uses its
    // result.
    const KivPairPayload payload = await(io, listener->invitation());
    EXPECT_TRUE(payload.payload.starts_with("varn-iroh://pair?ticket="));
    EXPECT_EQ(payload.expiresAt, kNow + 600);
    // Scanned against the fixed test time and not the wall clock, under which the expiry would be
    // judged by the day the test runs.
    const IrohPairingInvite invite = IrohPairingInvite::scanned(payload.payload, kNow);
    const TolmPairingSession pairing(rig.control(), io.get_executor(),
                                     {rig.clock, nullptr, std::make_shared<history_images::IrohHistoryImageDownloads>()});
    const auto pending = await(io, pairing.claim(invite, phone.secret, hex('5', 32)));
    // Kept because the pair.confirm and pair.status cases compare with, and recover from, the
    // claim made here.
    pendings.push_back(pending);
    auto client = await(io, pairing.confirm(pending, phone.secret, true));
    // The copy in `clients` lets TearDown close the phone's link, while the caller goes on using
    // its own handle.
    clients.push_back(client);
    return client;
  }

  // The order of these members matters: `rig` is built from `io`, and destruction runs backwards,
  // so pairings, clients and listeners are gone before the engine, the sink, the rig and finally
  // the folder they use.
  boost::asio::io_context& io = listenerIo();
  peer_bindings::testing::TempDir dir;
  SessionRig rig{io};
  std::shared_ptr<RecordingLogSink> sink = std::make_shared<RecordingLogSink>();
  // The fake engine, which the tests against the connector engine do not attach; they declare a
  // local `engine` that hides this one.
  std::shared_ptr<FakePeerEngine> engine = std::make_shared<FakePeerEngine>();
  std::vector<std::shared_ptr<KivIrohProjects>> listeners;
  std::vector<ProjectsClient> clients;
  std::vector<TolmPairingSession::Pending> pendings;
};

TEST_F(ListenerEndToEnd, AnInvitedPhoneReachesTheEngineThroughTheListener) {
  const auto listener = makeListener();
  listener->attachEngine(engine);
  ASSERT_TRUE(bound(listener));
  // Checked right after binding, with no further waiting: the engine must have been told the
  // endpoint's ID by the time the listener reports access.
  EXPECT_EQ(engine->pushHostID, rig.mac.id);
  const testing::Identity phone;
  const ProjectsClient client = pair(listener, phone);
  EXPECT_EQ(await(io, listener->invitationStatus("i")).state, InviteState::pairing);

  // A few roads through the handlers to the engine and back, byte for byte.
  const auto text = [](const Bytes& b) { return support::toString(b); };
  MessageSendRPC message("agent-1", "m-1", "hello", {}, std::nullopt);
  EXPECT_EQ(text(await(io, client.sendMessage(message))), "accepted");
  EXPECT_EQ(engine->sentText, "hello");
  // An empty source is enough, because the fake engine does not look for a pending approval. What
  // is tested is that the request reaches its operation and that the receipt comes back unchanged.
  const Bytes source = support::toBytes(support::encodeJsonText(domain::AttentionSourceReference{}));
  EXPECT_EQ(text(await(io, client.respondToApproval(ApprovalResponseRPC(source, "allow", std::nullopt)))), "accepted");
  EXPECT_TRUE(await(io, client.recoverQuestion(QuestionRecoveryRPC(source, support::Uuid::random()))));
  // The fake's reply is set before the request goes out; the phone must then read the same
  // outcome, written as "snapshot", from the JSON that comes back.
  engine->tierResponse.outcome = domain::PaseoServiceTierWire::Outcome::snapshot;
  const Bytes tier = support::toBytes(support::encodeJsonText(domain::PaseoServiceTierWire::Request{}));
  EXPECT_EQ(support::parseJson(text(await(io, client.serviceTier(ServiceTierRPC(tier)))))["outcome"], "snapshot");
  EXPECT_EQ(engine->tierAuthorizations, std::vector<bool>{true});  // the phone's grant, checked as the engine acts
  // The recorded call ends in the phone's ID although the message itself names only agent, message
  // and text. The device therefore has to come from the link the request arrived on.
  EXPECT_NE(std::find(engine->calls().begin(), engine->calls().end(), "sendIrohMessage:agent-1:m-1:" + phone.id),
            engine->calls().end());

  // The phone is listed; one whose revocation stopped halfway is listed as revoked.
  auto devices = await(io, listener->pairedDevices());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(peer_protocol::pairingHex(devices[0].publicKey), phone.id);
  EXPECT_FALSE(devices[0].revoked);
  // A second view of the listener's own approval storage. Records saved through it below are
  // picked up by the next pairedDevices() call, so the listing has to read the storage afresh.
  const auto approvals = KivListenerEnvironment::approvalStorage(rig.mac.id, dir.path(), false);
  const testing::Identity halfRevoked;
  approvals->save(halfRevoked.id, support::asBytes("revoked"));
  // A record whose name is no public key must be passed over and must not fail the listing: three
  // records are stored, the paired phone, the half-revoked one and this one, and two devices are
  // expected.
  approvals->save("not-a-key", support::asBytes("x"));
  devices = await(io, listener->pairedDevices());
  ASSERT_EQ(devices.size(), 2u);
  for (const auto& device : devices) {
    EXPECT_EQ(device.revoked, peer_protocol::pairingHex(device.publicKey) == halfRevoked.id);
    EXPECT_EQ(device.deviceID.size(), 16u);
  }

  // Revoking goes through the session in its order, and the engine's push with it.
  await(io, listener->revokePairedDevice(devices[0].revoked ? devices[1] : devices[0]));
  // Four traces of one revocation: the service was told of this phone once, the engine's push
  // revocation is its latest call, the approval is gone from storage, and the phone's next request
  // fails.
  EXPECT_EQ(rig.revoked, std::vector<std::string>{phone.id});
  EXPECT_EQ(engine->calls().back(), "revokeIrohPush:" + phone.id);
  EXPECT_FALSE(approvals->load(phone.id));
  EXPECT_TRUE(peer_bindings::testing::awaitError(io, client.sendMessage(message)));

  // An invitation the control service refuses leaves the listener bound and
  // its code known.
  EXPECT_EQ(listener->status(), (KivListenerStatus{KivListenerState::bound, std::nullopt}));
  // Replaces the whole control service, so from here on every request gets a 503, not just the one
  // for an invitation. It stands after the revocation because that needed the service to agree.
  rig.handler = [](net::testing::ServedRequest) -> Task<net::testing::ScriptedReply> {
    co_return SessionRig::json(503, "{}");
  };
  EXPECT_TRUE(peer_bindings::testing::awaitError(io, listener->invitation()));
  // The state stays bound and the code keeps the HTTP status, "control.http.503". Before the
  // failure the code was empty, so this comparison proves that the refusal set it.
  EXPECT_EQ(listener->status(), (KivListenerStatus{KivListenerState::bound, "control.http.503"}));

  await(io, listener->stop());
  EXPECT_FALSE(listener->hasPairedDeviceAccess());
  EXPECT_EQ(listener->status().state, KivListenerState::stopped);
  const auto host = sink->messages("iroh.host");
  const std::vector<std::string> lifeCycle{"kivListenerStarting", "kivBusinessReady", "kivListenerWorkerStarted",
                                           "kivPairingConfigurationLoaded", "kivListenerBindStarted", "kivListenerBound"};
  // A fatal check, because the next line copies the first six messages and would read past the end
  // of a shorter log.
  ASSERT_GE(host.size(), lifeCycle.size());
  EXPECT_EQ(std::vector<std::string>(host.begin(), host.begin() + 6), lifeCycle);
  EXPECT_EQ(std::count(host.begin(), host.end(), "kivListenerClosing"), 1);
  EXPECT_EQ(host.back(), "kivListenerClosed");
  // Both records must carry the same "listener" value, which ties the beginning and the end of one
  // start together in a log that several listeners may share.
  EXPECT_EQ(RecordingLogSink::field(sink->first("kivListenerBound"), "listener"),
            RecordingLogSink::field(sink->first("kivListenerStarting"), "listener"));
  // Still one start after a revocation and a refused invitation: neither made the listener start
  // over.
  EXPECT_EQ(std::count(host.begin(), host.end(), "kivListenerStarting"), 1);
}

// A revocation the process did not live to finish left its phone marked
// "revoked" (told to the service or not, the approval not removed): the
// listener's next start finishes it, the service told and the approval
// gone, so the phone is no longer listed. A service that refuses leaves it
// marked (shut out, listed as revoked) for the start after.
TEST_F(ListenerEndToEnd, TheNextStartFinishesARevocationItFindsMarked) {
  const auto approvals = KivListenerEnvironment::approvalStorage(rig.mac.id, dir.path(), false);
  // The refusing round comes first. It must leave the mark in place, and the accepting round then
  // shows the same kind of record being finished. Each round uses a new phone identity, so their
  // records cannot be confused.
  for (const bool serviceRevokes : {false, true}) {
    SCOPED_TRACE(serviceRevokes ? "the service revokes" : "the service refuses");
    const testing::Identity halfRevoked;
    // Saved before the listener exists, since it is the start that looks for marked records; the
    // phone itself never paired or connected in this test.
    approvals->save(halfRevoked.id, support::asBytes("revoked"));
    if (!serviceRevokes) {
      // Refuses the revocation with 503 and answers any other request with 404. The listener must
      // still bind, which the assertion below requires, so binding may not depend on the
      // revocation going through.
      rig.handler = [](net::testing::ServedRequest request) -> Task<net::testing::ScriptedReply> {
        if (request.target == "/pairing/v1/revoke") co_return SessionRig::json(503, "{}");
        co_return SessionRig::json(404, "{}");
      };
    } else {
      rig.servePairingRoutes();
    }
    const auto listener = makeListener();
    listener->attachEngine(engine);
    ASSERT_TRUE(bound(listener));
    const std::string ended = serviceRevokes ? "kivRevocationFinished" : "kivRevocationUnfinished";
    // Being bound does not mean that the revocation has been dealt with, so the test waits for the
    // log message that reports its end. Listing the devices earlier could show the state from
    // before.
    ASSERT_TRUE(runUntil(io, [&] {
      const auto host = sink->messages("iroh.host");
      return std::find(host.begin(), host.end(), ended) != host.end();
    }));
    const auto devices = await(io, listener->pairedDevices());
    if (serviceRevokes) {
      // Exactly one entry: the refused attempt of the round before never reached the rig's own
      // routes, which were replaced at the time, so it is not in rig.revoked.
      EXPECT_EQ(rig.revoked, std::vector<std::string>{halfRevoked.id});
      EXPECT_FALSE(approvals->load(halfRevoked.id));
      EXPECT_TRUE(devices.empty());
    } else {
      const auto kept = approvals->load(halfRevoked.id);
      ASSERT_TRUE(kept);
      EXPECT_EQ(support::toString(*kept), "revoked");
      ASSERT_EQ(devices.size(), 1u);
      EXPECT_TRUE(devices[0].revoked);
      // Clears the record the refused round left behind. Otherwise the second start would finish
      // this phone's revocation as well, and rig.revoked would hold two IDs.
      approvals->remove(halfRevoked.id);
    }
    // The endpoint has to be given up before the next round's listener can take its lease. The new
    // sink is for that listener, so its wait cannot be satisfied by messages of this round.
    await(io, listener->stop());
    sink = std::make_shared<RecordingLogSink>();
  }
}

TEST_F(ListenerEndToEnd, AnInvitedPhoneReachesTheConnectorEngineAndTheHostThroughTheListener) {
  peer_road::PeerRoad road(hostConversation());
  road.attach();
  // Built on the harness inside `road`, a local of this test, so whatever holds this engine must
  // be finished with it before the test body ends.
  const auto engine = connector::sharedPeerEngine(testing::borrowedEngine(road.h));
  const auto listener = makeListener();
  listener->attachEngine(engine);
  ASSERT_TRUE(bound(listener));
  const testing::Identity phone;
  const ProjectsClient client = pair(listener, phone);
  const auto text = [](const Bytes& b) { return support::toString(b); };

  // A message reaches the host once; its repeat answers the first receipt.
  const MessageSendRPC message("a2", "m-1", "hello", {}, std::nullopt);
  EXPECT_EQ(text(awaitWithEngine(io, road.h, client.sendMessage(message))), "accepted");
  // Same agent and same message ID "m-1". The phone reads "accepted" again, yet the host's count
  // stays at 1, so the second answer comes from the stored receipt and not from a second delivery.
  EXPECT_EQ(text(awaitWithEngine(io, road.h, client.sendMessage(message))), "accepted");
  EXPECT_EQ(road.sent(), 1U);

  // An approval reaches the host.
  const ApprovalResponseRPC approval(support::toBytes(support::encodeJsonText(pendingSource())), "allow", std::nullopt);
  EXPECT_EQ(text(awaitWithEngine(io, road.h, client.respondToApproval(approval))), "accepted");
  // The count covers everything sent to the host: one message and one approval make 2.
  EXPECT_EQ(road.sent(), 2U);

  // The watch: the store's head, then a message the host appends; the phone
  // leaves mid-watch.
  std::string head;
  // Stays empty if the subscription ends without another frame, which the assertion after the
  // watch turns into a failure before the value is used.
  std::optional<Bytes> update;
  awaitWithEngine(io, road.h,
                  client.withTimelineWatch(
                      "a1", support::Uuid::random(), std::nullopt, std::nullopt, {},
                      [&](Bytes frame, std::shared_ptr<peer_bindings::IrohSubscription> subscription) -> Task<void> {
                        // The first frame has arrived when this runs, so the message pushed next
                        // cannot already be part of it and must come as a separate update.
                        // Returning after that one update ends the watch from the phone's side
                        // while the host's conversation is still open.
                        head = support::toString(frame);
                        road.host->push(domain::SyncEvent{domain::sync_event::MessageAppended{agentMessage("m2")}});
                        update = co_await subscription->next();
                      }));
  // Searched with its quotes, so that a longer ID beginning with m1 would not match.
  EXPECT_NE(head.find("\"m1\""), std::string::npos) << head;
  ASSERT_TRUE(update);
  EXPECT_NE(text(*update).find("\"m2\""), std::string::npos) << text(*update);

  // The service tier: the engine has no Paseo creation source here, so unavailable.
  const Bytes tier = support::toBytes(support::encodeJsonText(domain::PaseoServiceTierWire::Request{}));
  EXPECT_EQ(support::parseJson(text(awaitWithEngine(io, road.h, client.serviceTier(ServiceTierRPC(tier)))))["outcome"],
            "unavailable");

  // Stopped here and not left to TearDown: `road` and its harness are destroyed when this body
  // ends, while the fixture still holds the listener, whose handlers use that engine.
  await(io, listener->stop());
}

// One method of the message set as an invited phone calls it against the
// connector engine: the phone's call, what its answer must hold (none: the
// listener fails the call, which the phone sees as the link's generic remote
// failure), and the engine operations it must reach with how each ends.
struct EveryMethodCase {
  // A view is enough, since the names are string literals.
  std::string_view method;
  // Part of a case's identity together with the method: message.send has one case as a request and
  // another as a duplex exchange.
  PeerExchange exchange;
  // The task is made when the case runs, not when the table is built, so a later case can use what
  // an earlier one produced. The lambdas are coroutines and reach their captures through the
  // function object, which must therefore outlive the task; the table does.
  std::function<Task<std::string>()> call;  // the phone's answer as text
  // Three meanings: no value expects the link's remote refusal, an empty string expects exactly
  // nothing, and any other text has to occur somewhere in the answer.
  std::optional<std::string> answer;        // a part of it; none: refused
  // Each listed pair must be among the operations recorded during the call. Further operations are
  // tolerated, and an empty list checks nothing.
  std::vector<std::pair<std::string, std::string>> engine;
  // Makes awaitWithEngine step the engine's clock by 1 s in idle rounds, so the 12 s pass in a
  // dozen rounds of about a millisecond. Without it the clock would stand still and the call would
  // run into the wall-time limit.
  bool waitsForPaseo = false;  // the engine waits (12 s of its clock) for a Paseo creation lane
};

// Every method of the message set, called by an invited phone over a real
// peer link, answered by the connector engine with its production peer
// operations (the harness's engine, a real delivery journal, the Paseo tunnel
// over the fake host, an in-memory push slot store) or by the listener
// itself. Where the fake host has no part to serve a call, the engine's own
// typed refusal is the answer:
//
// | method                        | the engine's refusal, and why                                  |
// |-------------------------------|----------------------------------------------------------------|
// | projects.list, home.*,        | irohProjectCatalogUnavailable (thrown): no Paseo creation lane |
// | session.creationOptions       | after the 12 s the engine waits for one                        |
// | projects.validate, .create    | a failed receipt "unavailable": no Paseo source makes projects |
// | session.create                | phase failed, "unsupported": no Paseo creation source          |
// | operation.get, .watch,        | phase unknown; no status; false: nothing was created           |
// | session.confirmCreation       |                                                                |
// | session.composerOptions       | outcome unavailable: no Paseo source of session models         |
// | session.setOptions (plan exit)| outcome unavailable: the tunnel offers no plan-exit source     |
// | session.serviceTier           | outcome unavailable: no Paseo creation source serves tiers     |
// | timeline.history, .subagent.  | orderUnavailable (thrown): no Paseo history source             |
// | timeline.forkContext          | controlUnavailable, answered as the failure providerUnavailable|
// | git.diff                      | the reply ok false, code unavailable: the folder is no git repo|
// | question.respond              | stale: "p1" is an approval, answered already                   |
// | turn.interrupt                | stale: no turn is running                                      |
//
// pair.*, link.check, attachment.download and attachment.historyAccess are
// the listener's own (pairing, the image archive); attachment.upload asks the
// engine whether the agent takes pictures. A thrown refusal reaches the phone
// as the link's generic remote refusal; the recording engine shows whose it was.
TEST_F(ListenerEndToEnd, AnInvitedPhoneCallsEveryMethodAndTheConnectorEngineAnswersEach) {
  // Agent "a2" works in a folder of one file.
  const std::filesystem::path workspace = dir.path() / "workspace";
  // The folder must hold this one file and no repository: workspace.files expects the catalogue
  // ["notes.txt"], and git.diff expects "unavailable".
  std::filesystem::create_directories(workspace);
  std::ofstream(workspace / "notes.txt") << "first line\n";
  domain::TolmSnapshot conversation = hostConversation();
  for (auto& agent : conversation.agents) {
    if (agent.id == "a2") agent.projectDirectory = workspace.string();
  }
  peer_road::PeerRoad road(conversation);
  road.attach();
  // Push control needs a store to commit to. The in-memory one and an idle dispatcher let the
  // registration succeed without any notification being sent.
  road.h.engine->setPushStore(std::make_shared<connector::InMemoryPushSlotStore>());
  road.h.engine->setPushDispatching(std::make_shared<engine_fakes::IdlePushDispatcher>());
  // Created before the listener, so that its archive is there when the listener starts. Without it
  // the link.check answer would lack " turns".
  const history_images::testing::TurnArchiveWriter turns(dir.path());  // the listener then serves turn diffs
  // The recorder stands between the listener and the engine, so it sees exactly the operations the
  // listener asks for, with the engine's own error codes, which the phone does not get to see.
  const auto engine = std::make_shared<RecordingPeerEngine>(connector::sharedPeerEngine(testing::borrowedEngine(road.h)));
  const auto listener = makeListener();
  listener->attachEngine(engine);
  ASSERT_TRUE(bound(listener));
  const testing::Identity phone;
  const ProjectsClient client = pair(listener, phone);
  const TolmPairingSession pairing(rig.control(), io.get_executor(),
                                   {rig.clock, nullptr, std::make_shared<history_images::IrohHistoryImageDownloads>()});
  // The listener's archive of sent pictures, read beside it.
  const auto archive = std::make_shared<history_images::IrohImageArchive>(dir.path() / "HistoryImages" / rig.mac.id);
  const auto text = [](const Bytes& b) { return support::toString(b); };
  const auto json = [](const auto& record) { return support::toBytes(support::encodeJsonText(record)); };
  const auto unframed = [](const Bytes& b) { return support::toString(IRPCJSONFrame::decode(b)); };
  // Every frame of a subscription, joined, until it ends.
  const auto frames = [&](Bytes body) -> Task<std::string> {
    // Ends when next() gives no frame. An error from subscribing or from next() is not caught, so
    // a refused subscription reaches the case as a failure and not as an empty answer.
    const auto subscription = co_await client.irpc()->subscribe(std::move(body), 30'000);
    std::string joined;
    for (;;) {
      const auto frame = co_await subscription->next();
      if (!frame) break;
      joined += support::toString(*frame);
    }
    co_return joined;
  };
  const Bytes picture = history_images::testing::makePng({64, 48});
  // The reference names the picture by ID and by the digest of its bytes. Upload and message share
  // it, along with agent "a2" and message ID "m-picture", which is how the staged bytes are
  // matched to the message that sends them.
  const UploadedImageReference pictureReference{"img-1", crypto::sha256(picture)};
  const AttachmentUploadRPC upload("a2", "m-picture", pictureReference, "image/png",
                                   static_cast<std::int64_t>(picture.size()), support::Uuid::random());
  // Filled by the streamed message.send case and read with value() by the two attachment cases
  // after it. If the message failed or archived nothing, value() throws and those cases fail at
  // once.
  std::optional<IrohHistoryImageReference> archived;  // the sent picture, once the archive holds it
  // Names the one approval pending on the host. approval.respond uses it up, and the question
  // cases afterwards count on it being no open question.
  const Bytes approvalSource = json(pendingSource());
  domain::ThreadSelection paseoThread;
  paseoThread.eco = "paseo";
  paseoThread.projectID = "/w";
  const auto selection = json(paseoThread);
  const auto ok = [](std::string operation) { return std::pair<std::string, std::string>{std::move(operation), "ok"}; };
  // The code of the four calls that need a Paseo creation lane. The phone does not receive it, so
  // it is checked against the engine's record alone.
  const auto refusedBy = [](std::string operation) {
    return std::pair<std::string, std::string>{std::move(operation), "irohProjectCatalogUnavailable"};
  };

  // In the order they run: the picture's upload to "a2" before the streamed
  // message that sends it, its reads from the archive after it.
  const std::vector<EveryMethodCase> cases{
      {"pair.confirm", PeerExchange::request,  // the pairing above confirmed the claim
       [&]() -> Task<std::string> { co_return client.pairingClaim().value_or(""); }, pendings.back().claim, {}},
      {"pair.status", PeerExchange::request,
       [&]() -> Task<std::string> {
         TolmPairingSession::Pending pending = pendings.back();
         Bytes secret = phone.secret;
         // The claim was confirmed during pairing, so this shows that a phone can ask again for an
         // approval already given. The answer text is reached only if nothing is thrown.
         co_await pairing.recoverApproval(std::move(pending), std::move(secret), true);
         co_return "recovered";
       },
       "recovered", {}},
      {"link.check", PeerExchange::request,
       [&]() -> Task<std::string> {
         std::function<Task<void>(peer_client::ConnectedHomeReads)> homeReads = [](peer_client::ConnectedHomeReads) -> Task<void> {
           co_return;
         };
         peer_listener::AttemptReport report;
         const auto connected = co_await client.authorizedConnection(support::Uuid::random(), false, std::move(homeReads),
                                                                     std::move(report));
         // This opens a connection besides the one `clients` holds, and TearDown does not know of
         // it, so the case closes it itself.
         connected.connection->close();
         // Joins what the phone learned about the host: the name "Test Mac" and, when turn diffs
         // are offered, " turns" give "Test Mac turns".
         co_return connected.hostName.value_or("") + (connected.turnArchive ? " turns" : "");
       },
       "Test Mac turns", {}},
      {"projects.list", PeerExchange::request,
       [&]() -> Task<std::string> {
         std::string ecosystem = "paseo";
         const peer_client::ProjectsResult read = co_await client.projects(std::move(ecosystem), support::Uuid::random());
         co_return text(read.bytes);
       },
       std::nullopt, {refusedBy("readIrohProjectCatalog")}, true},
      {"projects.validate", PeerExchange::request,
       [&]() -> Task<std::string> {
         // The flag chooses the method: true asks to validate the name, false in the next case to
         // create the project. The engine's record confirms the split, with validateIrohProject
         // here and createIrohProject there.
         ProjectCreationRequest request("app", true, std::nullopt, support::Uuid::random());
         co_return text(co_await client.projectCreation(std::move(request)));
       },
       R"({"failed":{"_0":"unavailable"}})", {{"validateIrohProject", "unavailable"}}},
      {"projects.create", PeerExchange::request,
       [&]() -> Task<std::string> {
         ProjectCreationRequest request("app", false, std::nullopt, support::Uuid::random());
         co_return text(co_await client.projectCreation(std::move(request)));
       },
       R"({"failed":{"_0":"unavailable"}})", {{"createIrohProject", "unavailable"}}},
      {"projects.watch", PeerExchange::subscription,
       [&]() -> Task<std::string> {
         Bytes body = encodeMessageBytes(ProjectCatalogWatchRequest(support::Uuid::random()));
         co_return co_await frames(std::move(body));
       },
       "", {ok("observeIrohProjectVersions")}},
      {"home.conversations", PeerExchange::request,
       [&]() -> Task<std::string> {
         Bytes body = support::toBytes(R"({"method":"home.conversations"})");
         const auto receipt = co_await client.irpc()->call(std::move(body), 15'000);
         co_return text(receipt.bytes);
       },
       std::nullopt, {refusedBy("readIrohHomeConversations")}, true},
      {"home.watch", PeerExchange::subscription,
       [&]() -> Task<std::string> {
         Bytes body = encodeMessageBytes(HomeWatchRequest(support::Uuid::random()));
         co_return co_await frames(std::move(body));
       },
       std::nullopt, {refusedBy("followIrohHomeConversations")}, true},
      {"skills.list", PeerExchange::subscription,
       [&]() -> Task<std::string> {
         const std::optional<std::string> project;
         const SkillCatalogReply reply = co_await client.listSkills(project);
         // The case looks for "listed" and leaves the number open, so it does not depend on how
         // many skills the host happens to offer.
         co_return "listed " + support::encodeJsonText(reply.items.size());
       },
       "listed", {ok("readIrohSkills")}},
      {"session.creationOptions", PeerExchange::request,
       [&]() -> Task<std::string> {
         CreationSelectorRequest request(CreationSelectorKind::providers, "/w", std::nullopt);
         co_return text(co_await client.creationSelector(std::move(request)));
       },
       std::nullopt, {refusedBy("readIrohCreationOptions")}, true},
      {"session.create", PeerExchange::request,
       [&]() -> Task<std::string> {
         SessionCreationRPC request(SessionCreationMethod::create, "op-1", selection, std::nullopt);
         co_return text(co_await client.sessionCreation(std::move(request)));
       },
       R"("failureCode":"unsupported","operationID":"op-1","phase":"failed")", {ok("createIrohSession")}},
      {"operation.get", PeerExchange::request,
       [&]() -> Task<std::string> {
         SessionCreationRPC request(SessionCreationMethod::status, "op-1", std::nullopt, std::nullopt);
         co_return text(co_await client.sessionCreation(std::move(request)));
       },
       R"("operationID":"op-1","phase":"unknown")", {ok("irohCreationStatus")}},
      {"operation.watch", PeerExchange::subscription,
       [&]() -> Task<std::string> {
         // Keeps the first frame, if one comes. No status exists for "op-1", so the watch ends
         // without a frame and the string stays empty, which the case demands exactly.
         std::string first;
         std::string operation = "op-1";
         std::function<Task<void>(std::shared_ptr<peer_bindings::IrohSubscription>)> consume =
             [&first](std::shared_ptr<peer_bindings::IrohSubscription> s) -> Task<void> {
           const auto frame = co_await s->next();
           if (frame) first = support::toString(*frame);
         };
         co_await client.withCreationWatch(std::move(operation), std::move(consume));
         co_return first;
       },
       "", {ok("watchIrohCreation")}},
      {"session.confirmCreation", PeerExchange::request,
       [&]() -> Task<std::string> {
         SessionCreationRPC request(SessionCreationMethod::confirm, "op-1", selection, "a2");
         co_return text(co_await client.sessionCreation(std::move(request)));
       },
       "false", {ok("confirmIrohCreation")}},
      {"session.composerOptions", PeerExchange::request,
       [&]() -> Task<std::string> {
         const domain::PaseoSessionModelWire::Request model(support::Uuid::random(), "a1",
                                                            domain::PaseoSessionModelWire::Intent::catalog, std::nullopt);
         // The last argument separates reading from writing: false makes this
         // session.composerOptions, while the next case passes true and becomes
         // session.setOptions.
         ComposerOptionsRPC request(ComposerOption::model, json(model), false);
         co_return text(co_await client.composerOptions(std::move(request)));
       },
       R"("kind":"paseoSessionModelResponse","outcome":"unavailable")", {ok("irohSessionModel")}},
      {"session.setOptions", PeerExchange::request,
       [&]() -> Task<std::string> {
         const domain::PaseoPlanExit::Request exit(pendingSource());
         ComposerOptionsRPC request(ComposerOption::planExit, json(exit), true);
         co_return text(co_await client.composerOptions(std::move(request)));
       },
       R"("outcome":"unavailable")", {ok("exitIrohPlan")}},
      {"session.serviceTier", PeerExchange::request,
       [&]() -> Task<std::string> {
         const auto tier = domain::PaseoServiceTierWire::Request::forThread("a1", std::nullopt, std::nullopt, std::nullopt);
         ServiceTierRPC request(json(tier));
         co_return text(co_await client.serviceTier(std::move(request)));
       },
       R"("kind":"paseoServiceTierResponse","outcome":"unavailable")", {ok("irohServiceTier")}},
      {"push.control", PeerExchange::request,
       [&]() -> Task<std::string> {
         // The version sent, 3, must come back in the committed reply, which shows that the answer
         // belongs to this registration.
         const pairing::PushControlWire::Request registration(pairing::PushControlWire::Action::registration, 3,
                                                              "Y2FwYWJpbGl0eQ==", "show");
         PushControlRPC request(json(registration));
         co_return text(co_await client.pushControl(std::move(request), 15'000));
       },
       R"({"action":"register","outcome":"committed","version":3})", {ok("executeIrohPushControl")}},
      {"attachment.upload", PeerExchange::duplex,
       [&]() -> Task<std::string> {
         std::function<void(std::int64_t)> progress;
         co_await client.uploadImage(upload, picture, std::move(progress));
         co_return "staged";
       },
       "staged", {ok("permitsIrohImageUpload")}},
      {"message.send", PeerExchange::request,
       [&]() -> Task<std::string> {
         MessageSendRPC message("a2", "m-1", "hello", {}, std::nullopt);
         co_return text(co_await client.sendMessage(std::move(message)));
       },
       "accepted", {ok("sendIrohMessage")}},
      {"message.send", PeerExchange::duplex,
       [&]() -> Task<std::string> {
         const std::vector<UploadedImageReference> pictures{pictureReference};
         // Five thousand characters and a picture take the duplex form of message.send, whereas
         // the short text of the case before goes as a plain request. The message ID must be that
         // of the upload, or the staged picture would not belong to it.
         MessageSendRPC streamed("a2", "m-picture", std::string(5'000, 'w'), pictures, std::nullopt);
         const std::string receipt = text(co_await client.sendMessage(std::move(streamed)));
         std::string agent = "a2";
         std::string message = "m-picture";
         // Read after the receipt, when the sent picture should be in the archive. An empty result
         // leaves `archived` unset, so the gap shows in the next case and this one still reports
         // its receipt.
         const auto references = co_await archive->references(std::move(agent), std::move(message));
         if (!references.empty()) archived = references.front();
         co_return receipt;
       },
       "accepted", {ok("sendIrohMessage")}},
      {"attachment.download", PeerExchange::subscription,
       [&]() -> Task<std::string> {
         AttachmentDownloadRPC request(archived.value(), support::Uuid::random(), 0);
         std::function<void(std::int64_t)> progress;
         std::function<void(const AttachmentDownloadRPC&)> resuming;
         std::function<void(const AttachmentDownloadRPC&, const peer_bindings::IrohSubscriptionTiming&)> reportFrame;
         const Bytes back = co_await client.downloadImage(std::move(request), std::move(progress), std::move(resuming),
                                                          std::move(reportFrame));
         // Compares the whole content, so a picture that was cut short or altered on its way
         // through upload, archive and download gives "other bytes" and fails.
         co_return back == picture ? "the picture" : "other bytes";
       },
       "the picture", {}},
      {"attachment.historyAccess", PeerExchange::request,
       [&]() -> Task<std::string> {
         HistoryImageAccessRPC request(archived.value(), 144, support::Uuid::random(), false);
         const Bytes preview = co_await client.historyThumbnail(std::move(request));
         // The picture is 64 by 48, and the preview must still be 64 wide although 144 was passed
         // in the request: a small picture is not enlarged.
         co_return support::encodeJsonText(history_images::testing::pixelSize(preview).width);
       },
       "64", {}},
      {"approval.respond", PeerExchange::request,
       [&]() -> Task<std::string> {
         // Has to run before question.respond, whose "stale" depends on this approval having been
         // answered.
         ApprovalResponseRPC request(approvalSource, "allow", std::nullopt);
         co_return text(co_await client.respondToApproval(std::move(request)));
       },
       "accepted", {ok("respondToIrohApproval")}},
      {"question.respond", PeerExchange::request,
       [&]() -> Task<std::string> {
         const std::map<std::string, std::vector<std::string>> answers{{"q", {"a"}}};
         QuestionResponseRPC request(approvalSource, support::Uuid::random(), answers);
         co_return text(co_await client.respondToQuestion(std::move(request)));
       },
       "stale", {ok("respondToIrohQuestion")}},
      {"question.recover", PeerExchange::request,
       [&]() -> Task<std::string> {
         QuestionRecoveryRPC request(approvalSource, support::Uuid::random());
         // The operation ID is random and was never used to answer anything, so there is nothing
         // to recover and the answer is false.
         const bool fenced = co_await client.recoverQuestion(std::move(request));
         co_return support::encodeJsonText(fenced);
       },
       "false", {ok("recoverIrohQuestion")}},
      {"turn.interrupt", PeerExchange::request,
       [&]() -> Task<std::string> {
         TurnInterruptRPC request("a1", "turn-1", support::Uuid::random());
         co_return text(co_await client.interrupt(std::move(request)));
       },
       "stale", {ok("interruptIrohTurn")}},
      {"timeline.watch", PeerExchange::subscription,
       [&]() -> Task<std::string> {
         std::string head;
         std::string agent = "a1";
         std::function<void(support::Duration, const peer_bindings::IrohSubscriptionTiming&)> firstFrame;
         std::function<Task<void>(Bytes, std::shared_ptr<peer_bindings::IrohSubscription>)> consume =
             [&head](Bytes frame, std::shared_ptr<peer_bindings::IrohSubscription>) -> Task<void> {
           // Returns after the first frame, which ends the watch. That frame is the head of the
           // conversation and must already hold message m1.
           head = support::toString(frame);
           co_return;
         };
         co_await client.withTimelineWatch(std::move(agent), support::Uuid::random(), std::nullopt, std::nullopt,
                                           std::move(firstFrame), std::move(consume));
         co_return head;
       },
       R"("id":"m1")", {ok("openIrohTimeline")}},
      {"timeline.history", PeerExchange::request,
       [&]() -> Task<std::string> {
         TimelineHistoryRequest request("a1", std::nullopt, 20, std::nullopt, std::nullopt);
         const auto page = co_await client.timelineHistory(std::move(request));
         co_return unframed(page.bytes);
       },
       std::nullopt, {{"readIrohHistory", "orderUnavailable"}}},
      {"timeline.subagent.history", PeerExchange::request,
       [&]() -> Task<std::string> {
         // The parent "a1" in the last place makes this the subagent form of the history request.
         // Both forms reach readIrohHistory and end with the same code.
         TimelineHistoryRequest request("a1-sub", std::nullopt, 20, std::nullopt, "a1");
         const auto page = co_await client.timelineHistory(std::move(request));
         co_return unframed(page.bytes);
       },
       std::nullopt, {{"readIrohHistory", "orderUnavailable"}}},
      {"timeline.forkContext", PeerExchange::request,
       [&]() -> Task<std::string> {
         TimelineForkRequest request("a1", "v", 1, support::Uuid::random());
         // A fork the Mac cannot give is the client's typed failure.
         std::string refusal;
         try {
           (void)co_await client.timelineFork(std::move(request));
         } catch (const support::Error& e) {
           // Errors of another type go on as failures of the case. Should the fork succeed,
           // `refusal` stays empty and the search for "providerUnavailable" fails, so neither way
           // can pass by accident.
           if (!e.as<TimelineForkFailure>()) throw;
           refusal = e.code();
         }
         co_return refusal;
       },
       "providerUnavailable", {{"readIrohForkContext", "controlUnavailable"}}},
      {"git.diff", PeerExchange::subscription,
       [&]() -> Task<std::string> {
         GitDiffReadRPC request("a2", std::nullopt, support::Uuid::random());
         co_return text(co_await client.gitDiff(std::move(request)));
       },
       R"("code":"unavailable","eco":"paseo","kind":"gitDiffResponse","ok":false)", {ok("readIrohGitDiff")}},
      {"workspace.files", PeerExchange::subscription,
       [&]() -> Task<std::string> {
         WorkspaceFilesReadRPC request(support::Uuid::random(), "a2", std::nullopt, false);
         co_return text(co_await client.workspaceFiles(std::move(request)));
       },
       R"({"content":{"catalog":{"_0":["notes.txt"]}})", {ok("readIrohWorkspaceFiles")}},
      {"turn.diff", PeerExchange::subscription,
       [&]() -> Task<std::string> {
         const std::vector<std::string> tools{"t1"};
         TurnDiffReadRPC request("a1", tools, support::Uuid::random());
         const auto snapshot = co_await client.turnDiff(std::move(request));
         // Three distinct texts tell the outcomes apart: no snapshot at all, a snapshot without a
         // patch, or the patch itself. No turn diff was written for tool "t1", so the first is
         // expected.
         if (!snapshot) co_return "no snapshot";
         co_return snapshot->patch.value_or("no patch");
       },
       "no snapshot", {ok("readIrohDodivThread")}},
  };

  // Every method of the table has its case: a new method fails here until it is covered.
  for (const PeerMethod& entry : peerMethods()) {
    // Both fields must match. By name alone, the request case of message.send would also stand for
    // the duplex one, and that form could go untested unnoticed.
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const EveryMethodCase& c) {
      return c.method == entry.method && c.exchange == entry.exchange;
    })) << entry.method << " has no case";
  }
  for (const EveryMethodCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.exchange == PeerExchange::duplex ? " (duplex)" : ""));
    // Drops what was recorded before this case, such as the operations of the start and the
    // pairing, so that `reached` belongs to this call.
    engine->take();
    std::string answer;
    std::exception_ptr failure;
    try {
      // An exception is kept and judged below, since for some cases it is the expected result. The
      // clock steps only where the case says so, so other calls cannot pass because an engine wait
      // ran out.
      answer = awaitWithEngine(io, road.h, c.call(), c.waitsForPaseo ? 1s : support::Duration{});
    } catch (...) {
      failure = std::current_exception();
    }
    const auto reached = engine->take();
    std::string seen;
    for (const auto& [operation, end] : reached) seen += operation + ": " + end + "; ";
    if (c.answer) {
      EXPECT_FALSE(failure) << HostAttemptDiagnostic::failureCode(failure, false) << " / " << seen;
      // Compared exactly, because searching for an empty string succeeds in any text and would let
      // unexpected frames through.
      if (c.answer->empty()) {
        EXPECT_EQ(answer, "") << "the subscription ends with no frame";
      } else {
        EXPECT_NE(answer.find(*c.answer), std::string::npos) << answer;
      }
    } else {
      // The listener failed the call with the engine's refusal: the phone
      // gets the link's generic remote refusal, no time-out nor local failure.
      EXPECT_EQ(HostAttemptDiagnostic::failureCode(failure, false), "remoteRejected") << answer;
    }
    // Name and end are compared as a pair: an operation that was reached but ended with another
    // code fails too, and the message lists what was seen instead.
    for (const auto& expected : c.engine) {
      EXPECT_NE(std::find(reached.begin(), reached.end(), expected), reached.end())
          << expected.first << " should end " << expected.second << "; seen: " << seen;
    }
  }
  // Must come before the body ends, since the engine behind the recorder belongs to the local
  // `road`.
  await(io, listener->stop());
}

TEST_F(ListenerEndToEnd, ASecondListenerOnTheEndpointIsKeptOutUntilTheFirstStops) {
  const auto first = makeListener();
  // Starts without an engine, which is enough to take the lease and bind. The fake engine goes to
  // the second listener alone.
  first->startPairing();
  ASSERT_TRUE(bound(first));
  const auto second = makeListener();
  second->attachEngine(engine);
  // The second listener does not get as far as being bound, so its failure is awaited in the log.
  // Both listeners write to the same sink, but only the one kept out should report this message.
  ASSERT_TRUE(runUntil(io, [&] {
    for (const auto& record : sink->records()) {
      if (record.message == "pairingListenerFailed") return true;
    }
    return false;
  }));
  const auto failed = sink->first("pairingListenerFailed");
  EXPECT_EQ(RecordingLogSink::field(failed, "code"), "endpointAlreadyListening");
  EXPECT_EQ(failed.level, observability::LogLevel::error);
  const auto refused = peer_bindings::testing::awaitError(io, second->invitation());  // no waiting after a failure
  EXPECT_TRUE(refused);
  EXPECT_EQ(peer_bindings::testing::codeOf<KivListenerFailure>(refused), KivListenerFailure::invalidEcosystem);
  // Gives up the lease. Starting the second listener again before this has finished would fail in
  // the same way as its first attempt.
  await(io, first->stop());
  second->startPairing();  // a failed attempt is replaced
  ASSERT_TRUE(bound(second));
  // The engine was attached before the failed attempt and not again, so the listener must have
  // kept it and passed on the endpoint's ID.
  EXPECT_EQ(engine->pushHostID, rig.mac.id);
  const auto messages = sink->messages();
  // The sink holds the records of both listeners, so the count spans all the starts in this test.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "kivBusinessReady"), 2);
}

TEST_F(ListenerEndToEnd, RequestsWaitingAtTheGateFailWhenTheListenerStops) {
  const auto listener = makeListener();
  listener->startPairing();  // no engine: requests wait at the gate
  ASSERT_TRUE(bound(listener));
  const testing::Identity phone;
  const ProjectsClient client = pair(listener, phone);
  // Started without waiting for its end, since with no engine attached the call cannot be answered
  // yet; awaiting it here would block the test.
  auto waiting = peer_bindings::testing::start(
      io, client.interrupt(TurnInterruptRPC("agent-1", "turn-1", support::Uuid::random())));
  // The number of sleepers on the manual clock shows that the request has arrived and is waiting.
  // Stopping earlier might catch it still on the way, and the gate would not be tested.
  ASSERT_TRUE(runUntil(io, [&] { return rig.clock->pendingSleepers() >= 2; }));  // keep-alive and the business wait
  EXPECT_FALSE(waiting->done);
  await(io, listener->stop());
  // The call ends because of the stop and not because of a time-out: the rig's clock is not moved
  // in this test until TearDown.
  ASSERT_TRUE(runUntil(io, [&] { return waiting->done; }));
  EXPECT_TRUE(waiting->error);
  EXPECT_TRUE(engine->calls().empty());
  const auto host = sink->messages("iroh.host");
  EXPECT_EQ(host.back(), "kivListenerClosed");
  // After a stop the listener refuses at once.
  EXPECT_EQ(peer_bindings::testing::codeOf<KivListenerFailure>(
                peer_bindings::testing::awaitError(io, listener->pairedDevices())),
            KivListenerFailure::invalidEcosystem);
}

}  // namespace listener_end_to_end_test
}  // namespace varn::peer_listener
