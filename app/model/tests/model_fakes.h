/*
 * Records what a model asks of its ports and lets a test script the answers: calls land in public
 * counters and vectors, and public fields hold what later calls return. Work that should hang
 * waits on a stream whose input the fake stores, and the test lets it go through that input. A
 * test prepares the Fixture's fakes, calls make(), then moves things along with run(), advance()
 * or await(); coroutines on the io_context stand still between those calls. Several fakes also
 * note the calling thread, so a test can tell where blocking work was done.
 */
#pragma once
// Fakes of the model's ports and a fixture that builds a model over them on
// a hand-driven io_context and a manual clock.

#include <boost/asio/io_context.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/model/connector_app_model.h"
#include "app/model/resync_replay_bridge.h"
#include "connector/discovery/ecosystem_probing.h"
#include "connector/engine/host_bridging.h"
#include "domain/tolm_snapshot.h"
#include "identity/in_memory_credential_store.h"
#include "observability/log_record.h"
#include "observability/log_store.h"
#include "support/clock.h"
#include "support/json_library.h"

#include "support/json_fwd.h"
#include "support/task_handle.h"

namespace varn::app::model_fakes {

using connector::DeviceRecord;
using connector::EcosystemStatus;

// Keeps log records in memory in the order they were written, for a test to search.
class RecordingSink final : public observability::LogSink {
 public:
  void write(const observability::LogRecord& record) override { records.push_back(record); }
  // Completes before returning: write() stores at once, so nothing is ever pending.
  void flush(observability::FlushCompletion done) override { done(); }
  // Matches the whole message, not a part of it, and returns copies, which stay valid when later
  // writes grow the vector.
  std::vector<observability::LogRecord> withMessage(std::string_view message) const {
    std::vector<observability::LogRecord> out;
    for (const auto& r : records) {
      if (r.message == message) out.push_back(r);
    }
    return out;
  }
  std::vector<observability::LogRecord> records;
};

// Answers from its fields without delay and records the calls a test may want to check. Calls with
// no matching field, such as noteHostProjectIDs, are accepted and dropped.
class FakeEngine final : public AppEngine {
 public:
  FakeEngine() {
    // The test keeps the writing end in eventInput and plays the engine through it. The buffer is
    // unbounded, so events yielded before the model starts reading wait for it.
    auto [stream, input] = support::makeAsyncStream<connector::EngineEvent>(support::StreamBuffering::unbounded());
    eventStream.emplace(std::move(stream));
    eventInput = input;
  }
  bool usesCloudRelay() override { return cloud; }
  connector::EngineState state() override { return engineState; }
  std::map<Ecosystem, bool> currentCaps() override { return caps; }
  support::Task<std::map<Ecosystem, bool>> refreshCaps() override { co_return caps; }
  // Stores the preference but returns caps unchanged. A test that expects the capabilities to
  // follow the switch has to set caps itself.
  std::map<Ecosystem, bool> setBridging(Ecosystem eco, bool enabled) override {
    preferences[eco] = enabled;
    return caps;
  }
  std::map<Ecosystem, bool> bridgingPreferences() override { return preferences; }
  std::vector<DeviceRecord> devicePublicKeys() override { return engineDevices; }
  void start() override {
    ++starts;
    startedOn = std::this_thread::get_id();
  }
  support::Task<void> stop() override {
    ++stops;
    co_return;
  }
  void rejectNewHellos() override { rejectingHellos = true; }
  void acceptNewHellos() override { rejectingHellos = false; }
  void clearIdentityMismatch() override { ++identityMismatchCleared; }
  // Moves the one stream out, so a FakeEngine serves a single events() subscriber.
  support::AsyncStream<connector::EngineEvent> events() override { return std::move(*eventStream); }

  // A second registration for the same ecosystem replaces the first, so the map shows just the
  // bridge now in place.
  void registerBridge(Ecosystem eco, std::shared_ptr<connector::HostBridging> bridge) override { registered[eco] = bridge; }
  void unregisterBridge(Ecosystem eco) override {
    registered.erase(eco);
    unregistered.push_back(eco);
  }
  // Has the same effect on registered as unregisterBridge, but goes into its own list, so a test
  // can tell which of the two ways the model chose.
  void detachBridge(Ecosystem eco) override {
    registered.erase(eco);
    detached.push_back(eco);
  }
  void bindCreation(Ecosystem eco, std::shared_ptr<connector::CreationSourcing> source, connector::DirectoryGate,
                    std::shared_ptr<connector::CreationOptionsResolving>) override {
    // A null source stores false instead of erasing the entry: a missing key means the ecosystem
    // was never bound, false means it was last bound to nothing.
    creation[eco] = source != nullptr;
  }
  void setHistorySource(Ecosystem, std::shared_ptr<domain::TimelineSource>) override {}
  void setHerdrPaneServer(std::shared_ptr<connector::HerdrPaneServing> server) override { herdrServer = server != nullptr; }
  void beginPushSuppression(double seconds) override { suppressions.push_back(seconds); }
  support::Task<void> setHostSetupNeeds(support::Bytes needs) override {
    hostSetupNeeds.push_back(support::toString(needs));
    co_return;
  }
  support::Task<void> setHostSetupDirectory(std::vector<domain::CompanionHostEntry> hosts) override {
    // Keeps the number of hosts per call, not the entries: a call with two hosts and then one with
    // none leaves {2, 0}.
    hostSetupDirectories.push_back(hosts.size());
    co_return;
  }
  support::Task<bool> hasCloudSetupDevice() override { co_return cloudDevice; }
  support::Task<void> publishHostSetupAuth(support::Bytes frame) override {
    hostSetupFrames.push_back(support::toString(frame));
    co_return;
  }
  support::Task<void> retireHostSetupAuth(std::string requestID, std::string reason) override {
    (void)reason;
    retired.push_back(requestID);
    co_return;
  }
  support::Task<void> sendSealedToSession(support::Uuid connID, std::vector<support::Bytes> payloads) override {
    sent.push_back({connID, texts(payloads)});
    co_return;
  }
  support::Task<void> broadcastSealed(std::vector<support::Bytes> payloads) override {
    broadcasts.push_back(texts(payloads));
    co_return;
  }
  support::Task<bool> revoke(std::string deviceID) override {
    // The device is recorded even when revocationComplete is false, so revoked lists requests, not
    // successes.
    revoked.push_back(deviceID);
    co_return revocationComplete;
  }
  void noteHostConnection(Ecosystem eco, domain::ConnectionState state) override { connectionNotes.push_back({eco, state}); }
  support::Task<void> noteHostProjectIDs(Ecosystem eco, std::set<std::string> ids) override {
    (void)eco;
    (void)ids;
    co_return;
  }
  support::Task<void> noteHostDirectorySet(Ecosystem eco, std::set<std::string> ids) override {
    (void)eco;
    (void)ids;
    co_return;
  }
  // Counts the notes without running the predicate passed along with them.
  void notePaseoProjectCatalogChanged(const void*, std::function<bool()>) override { ++catalogNotes; }
  void notePaseoProviderSnapshot(const void*, std::int64_t, std::vector<connector::ProviderStatusEntry>,
                                 std::function<bool()>) override {}
  // The handlers are stored, not called. A test invokes provisioning, credential, decision or
  // cloudCredential to act as the engine reporting something.
  void setProvisioningHandler(ProvisioningHandler handler) override { provisioning = std::move(handler); }
  void setAuthCredentialHandler(CredentialHandler handler) override { credential = std::move(handler); }
  void setHostSetupAuthHandlers(HostSetupHandler d, HostSetupHandler c) override {
    decision = std::move(d);
    cloudCredential = std::move(c);
  }

  // Turns payload bytes into strings so that a test can compare them as text; one call's payloads
  // stay together as one inner vector, in order.
  static std::vector<std::string> texts(const std::vector<support::Bytes>& payloads) {
    std::vector<std::string> out;
    for (const auto& p : payloads) out.push_back(support::toString(p));
    return out;
  }

  bool cloud = false;
  bool cloudDevice = false;
  connector::EngineState engineState = connector::EngineState::connected;
  std::map<Ecosystem, bool> caps;
  std::map<Ecosystem, bool> preferences;
  std::vector<DeviceRecord> engineDevices;
  int starts = 0;
  std::thread::id startedOn;  // where start() was called
  int stops = 0;
  bool rejectingHellos = false;
  int identityMismatchCleared = 0;
  std::optional<support::AsyncStream<connector::EngineEvent>> eventStream;
  support::StreamContinuation<connector::EngineEvent> eventInput;
  std::map<Ecosystem, std::shared_ptr<connector::HostBridging>> registered;
  std::vector<Ecosystem> unregistered;
  std::vector<Ecosystem> detached;
  std::map<Ecosystem, bool> creation;
  bool herdrServer = false;
  std::vector<double> suppressions;
  std::vector<std::string> hostSetupNeeds;
  std::vector<std::size_t> hostSetupDirectories;
  std::vector<std::string> hostSetupFrames;
  std::vector<std::string> retired;
  std::vector<std::pair<support::Uuid, std::vector<std::string>>> sent;
  std::vector<std::vector<std::string>> broadcasts;
  std::vector<std::string> revoked;
  bool revocationComplete = true;
  std::vector<std::pair<Ecosystem, domain::ConnectionState>> connectionNotes;
  int catalogNotes = 0;
  ProvisioningHandler provisioning;
  CredentialHandler credential;
  HostSetupHandler decision;
  HostSetupHandler cloudCredential;
};

// Feeds resync signals by two routes: live ones yielded into input, and pending ones that the test
// places in recoveries or periodic for the model to collect.
class FakeResync final : public ResyncFeed {
 public:
  FakeResync() {
    auto [stream, in] = support::makeAsyncStream<connector::ResyncSignal>(support::StreamBuffering::unbounded());
    stream_.emplace(std::move(stream));
    input = in;
  }
  // Gives away the only stream, so subscribe() is good for one call per fake.
  support::AsyncStream<connector::ResyncSignal> subscribe() override { return std::move(*stream_); }
  void start() override { started = true; }
  // Taking empties the list: with two recoveries queued, the first call returns both and the next
  // returns none. A test can therefore see whether a signal is handled once.
  std::vector<connector::ResyncSignal> takePendingRecoveries() override { return std::exchange(recoveries, {}); }
  void finishRecovery(const connector::ResyncSignal& signal) override { finished.push_back(signal); }
  // Reads and clears the flag in one step, so one periodic request is handed out once.
  bool takePendingPeriodic() override { return std::exchange(periodic, false); }

  support::StreamContinuation<connector::ResyncSignal> input;
  std::vector<connector::ResyncSignal> recoveries;
  std::vector<connector::ResyncSignal> finished;
  bool periodic = false;
  bool started = false;

 private:
  std::optional<support::AsyncStream<connector::ResyncSignal>> stream_;
};

// Counts commands and interrupts and answers each with a default receipt. The arguments are
// ignored, so a test can check how many arrived but not what they held.
class FakeHostBridging final : public connector::HostBridging {
 public:
  support::Task<domain::CommandReceipt> handle(domain::DomainCommand command) override {
    (void)command;
    ++commands;
    co_return domain::CommandReceipt{};
  }
  support::Task<domain::CommandReceipt> handleInterrupt(std::string agentID, std::string turnID) override {
    (void)agentID;
    (void)turnID;
    ++interrupts;
    co_return domain::CommandReceipt{};
  }
  support::AsyncStream<domain::TolmChange> changes() override {
    auto [stream, input] = support::makeAsyncStream<domain::TolmChange>(support::StreamBuffering::unbounded());
    // Each subscription adds its own input, in call order: inputs[0] feeds the first subscriber
    // and inputs[1] the second. A change meant for both has to be yielded to both.
    inputs.push_back(input);
    return std::move(stream);
  }
  int commands = 0;
  int interrupts = 0;
  std::vector<support::StreamContinuation<domain::TolmChange>> inputs;
};

// A bridge whose directory is the list of agent ids given to it. It has no tunnel and is always
// online; a test reaches the commands that went through it by way of host.
class FakeBridge final : public BridgeHandle {
 public:
  explicit FakeBridge(std::vector<std::string> agents = {}, bool complete = true)
      : agentIDs(std::move(agents)), directoryComplete(complete) {}
  std::shared_ptr<connector::HostBridging> bridging() override { return host; }
  std::shared_ptr<connector::BridgeTunnel> tunnel() override { return nullptr; }
  // Built from agentIDs when the body runs, so a test can change the list between two snapshots to
  // show agents appearing or going away.
  support::Task<domain::TolmSnapshot> snapshot() override {
    domain::TolmSnapshot snapshot;
    for (const auto& id : agentIDs) {
      domain::AgentSummary agent;
      agent.id = id;
      snapshot.agents.push_back(agent);
    }
    co_return snapshot;
  }
  // False lets a test present a directory that was not read to its end, apart from what snapshot()
  // lists.
  support::Task<bool> directoryReadCompleted() override { co_return directoryComplete; }
  support::Task<domain::ConnectionState> connectionState() override { co_return domain::ConnectionState::online; }
  support::Task<void> resync(connector::ResyncSignal::Trigger trigger) override {
    (void)trigger;
    ++resyncs;
    co_return;
  }
  support::Task<void> stop() override {
    ++stops;
    co_return;
  }
  std::shared_ptr<FakeHostBridging> host = std::make_shared<FakeHostBridging>();
  std::vector<std::string> agentIDs;
  bool directoryComplete = true;
  int resyncs = 0;
  int stops = 0;
};

// Builds a new FakeBridge per successful call and keeps it in built, so a test can reach the same
// object the model holds and look at its counters.
class FakeAssembly final : public BridgeAssembling {
 public:
  support::Task<BridgeOutcome> assemble(Ecosystem eco, HostPageSignals signals, SyncLogger logger,
                                        VersionSkewSink skew) override {
    (void)signals;
    (void)logger;
    (void)skew;
    // Counted before the outcome is chosen, so calls also includes the attempts that end in a
    // note.
    ++calls[eco];
    // An entry in notes makes assembly for that ecosystem yield the text instead of a bridge.
    // Erasing the entry lets the next attempt succeed.
    if (auto note = notes.find(eco); note != notes.end()) co_return BridgeOutcome{note->second};
    auto bridge = std::make_shared<FakeBridge>();
    built[eco].push_back(bridge);
    co_return BridgeOutcome{AssembledBridge{bridge, nullptr, {}, nullptr, nullptr}};
  }
  std::string skipNote(Ecosystem eco, const std::vector<EcosystemStatus>&, bool passwordStored) override {
    // The suffix shows in the text whether the model passed on that a password is stored.
    return "skip " + std::string(support::rawValue(eco)) + (passwordStored ? " stored" : "");
  }
  std::string credentialRejectedNote() override { return "opencode rejected"; }
  std::string happyMissingNote() override { return "happy missing"; }
  std::shared_ptr<connector::HerdrPaneServing> herdrPaneServer() override { return nullptr; }

  std::map<Ecosystem, std::string> notes;
  std::map<Ecosystem, int> calls;
  std::map<Ecosystem, std::vector<std::shared_ptr<FakeBridge>>> built;
};

// The threads that call a keychain's stand-in; one of them (the window's)
// may be refused: a call there fails, as a keyring's wait would hold it.
struct CallingThreads {
  // Called first in each guarded method. The caller is recorded before a refusal is thrown, so
  // seen() also lists the refused thread.
  void note() {
    const std::thread::id caller = std::this_thread::get_id();
    {
      // The lock covers the insertion alone, since calls may come from several threads at once. It
      // is released before the check that can throw.
      std::lock_guard lock(mutex);
      callers.insert(caller);
    }
    if (refusedOn && caller == *refusedOn) throw std::runtime_error("a keychain call on the window's thread");
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // calling note().
  std::set<std::thread::id> seen() const {
    std::lock_guard lock(mutex);
    return callers;
  }
  // Not guarded by the mutex: set it before other threads start to call. Left empty, no thread is
  // refused.
  std::optional<std::thread::id> refusedOn;
  mutable std::mutex mutex;
  std::set<std::thread::id> callers;  // guarded by mutex
};

// Key storage that notes its callers. Since the note comes first, a refused call throws before it
// returns records or counts a reset.
class FakeKeyStore final : public AppKeyStore {
 public:
  std::vector<DeviceRecord> deviceRecords() override {
    threads.note();
    return records;
  }
  void resetIdentity() override {
    threads.note();
    ++resets;
  }
  std::vector<DeviceRecord> records;
  int resets = 0;
  CallingThreads threads;
};

// A credential store that notes the threads that call it.
class ThreadNotingStore final : public identity::CredentialStore {
 public:
  void save(std::string_view hostID, identity::ByteView secret) override {
    // Noted before the inner store is touched, so a refused save leaves the stored secret as it
    // was. To seed or read a secret without leaving a trace in threads, a test uses inner
    // directly.
    threads.note();
    inner.save(hostID, secret);
  }
  std::optional<identity::Bytes> load(std::string_view hostID) override {
    threads.note();
    return inner.load(hostID);
  }
  void remove(std::string_view hostID) override {
    threads.note();
    inner.remove(hostID);
  }
  identity::InMemoryCredentialStore inner;
  CallingThreads threads;
};

// Tracks which process activities are held, and can act as a system that denies some of them.
class FakeActivities final : public ProcessActivities {
 public:
  void begin(ProcessActivity activity) override {
    // A refused activity is not held but still counts in begun, so a test can tell a denied
    // request from one that was never made.
    if (!refused.contains(activity)) held.insert(activity);
    ++begun[activity];
  }
  // Holding is a set, not a count: after two begins, one end releases the activity. Ending one
  // that is not held does nothing.
  void end(ProcessActivity activity) override { held.erase(activity); }
  bool holds(ProcessActivity activity) const override { return held.contains(activity); }
  std::set<ProcessActivity> held;
  std::set<ProcessActivity> refused;  // what the system would not give
  std::map<ProcessActivity, int> begun;
};

class FakeDiscovery final : public connector::EcosystemDiscovering {
 public:
  // Returns statuses as they stand when the body runs, so a test can edit the list between two
  // discoveries.
  support::Task<std::vector<EcosystemStatus>> discover() const override { co_return statuses; }
  std::vector<EcosystemStatus> statuses;
};

// A listener whose device loads and revocations wait until released by hand.
class FakeListener final : public KivListener {
 public:
  struct Pending {
    support::StreamContinuation<int> release;
  };
  bool enabled() const override { return true; }
  void attachEngine() override { ++attached; }
  void startPairing() override { ++pairingStarts; }
  bool hasPairedDeviceAccess() const override { return true; }
  support::Task<std::vector<DeviceRecord>> pairedDevices() override {
    auto [stream, input] = support::makeAsyncStream<int>(support::StreamBuffering::unbounded());
    loads.push_back(input);
    // The index is fixed before the wait, so overlapping loads keep separate answers. The first
    // call gets 0 and the second 1; a test can fill answers[1] and release loads[1] first, and the
    // older load then finishes last with answers[0].
    const std::size_t index = answers.size();
    answers.emplace_back();
    auto s = std::move(stream);
    co_await s.next();
    // Checked after the gate opens, so a test can still decide on failure while the load is
    // waiting.
    if (failLoads) throw std::system_error(std::make_error_code(std::errc::connection_refused));
    co_return answers[index];
  }
  support::Task<void> revokePairedDevice(DeviceRecord device) override {
    // Counts revocations that have begun; revokedIDs gets the device only after the gate, the
    // cancellation check and the failure check. One held or failed revocation therefore leaves
    // revocations at 1 and revokedIDs empty.
    ++revocations;
    auto [stream, input] = support::makeAsyncStream<int>(support::StreamBuffering::unbounded());
    revokeGates.push_back(input);
    auto s = std::move(stream);
    co_await s.next();  // no value when cancelled: the next await throws, as the listener's own does
    co_await support::checkCancellation();
    if (failRevocations) throw std::system_error(std::make_error_code(std::errc::io_error));
    revokedIDs.push_back(device.deviceID());
  }
  support::Task<PairInvitation> invitation() override { co_return PairInvitation{"invite", 0}; }
  support::Task<void> stop() override { co_return; }
  KivListenerReport status() const override { return {"bound", std::nullopt}; }

  int attached = 0;
  int pairingStarts = 0;
  int revocations = 0;
  bool failLoads = false;
  bool failRevocations = false;
  std::vector<support::StreamContinuation<int>> loads;
  std::vector<std::vector<DeviceRecord>> answers;
  std::vector<support::StreamContinuation<int>> revokeGates;
  std::vector<std::string> revokedIDs;
};

// Stands in for the control socket without opening one. The callbacks the model installs are kept
// in provider and opener, where a test can call them as a client's request would.
class FakeControlSocket final : public ControlSocketPort {
 public:
  void loadFixedReadBudgetTrial() override { ++trialLoads; }
  support::Task<void> start() override {
    // Throws before the count, so starts holds successful starts and stays at 0 after a failed
    // one.
    if (failStart) throw std::runtime_error("address in use");
    ++starts;
    co_return;
  }
  void stop() override { ++stops; }
  void setShellStateProvider(std::function<support::Task<std::optional<ShellState>>()> p) override { provider = std::move(p); }
  void setWindowOpener(std::function<support::Task<std::string>(std::string)> o) override { opener = std::move(o); }
  bool failStart = false;
  int trialLoads = 0;
  int starts = 0;
  int stops = 0;
  std::function<support::Task<std::optional<ShellState>>()> provider;
  std::function<support::Task<std::string>(std::string)> opener;
};

// Plays the two removal steps, with a hook in each that lets a test check the state of the engine
// at that moment.
class FakeRemoval final : public MacRemoval {
 public:
  support::Task<void> deregister() override {
    threads.note();  // it signs with the connector's key
    // Counted before the hook and before the error, so a failed attempt counts too. This differs
    // from deletions, which grows only when the delete succeeds.
    ++deregistrations;
    if (whileDeregistering) whileDeregistering();
    // Rethrows whatever exception the test stored, after the hook has run; with a null pointer the
    // step succeeds.
    if (error) std::rethrow_exception(error);
    co_return;
  }
  void deleteLocalIdentity() override {
    threads.note();
    if (whileDeleting) whileDeleting();
    // Thrown after the hook, so a test sees that the delete was reached even though deletions
    // stays unchanged.
    if (failDelete) throw std::filesystem::filesystem_error("remove", std::make_error_code(std::errc::permission_denied));
    ++deletions;
  }
  // What the model has done to the engine when each step runs.
  std::function<void()> whileDeregistering;
  std::function<void()> whileDeleting;
  std::exception_ptr error;
  bool failDelete = false;
  int deregistrations = 0;
  int deletions = 0;
  CallingThreads threads;
};

// Answers its outcome at once, or once its gate lets it (the phone's answer).
class FakeLinkSession final : public HappyLinkSession {
 public:
  // Without a gate the poll resolves at once. An empty outcome is a valid result too: the poll
  // then ends with no value.
  FakeLinkSession(std::optional<Outcome> outcome, std::optional<support::AsyncStream<int>> gate)
      : outcome_(std::move(outcome)), gate_(std::move(gate)) {}
  const std::string& qrPayload() const override { return qr_; }
  support::Task<std::optional<Outcome>> pollUntilResolved() override {
    // Any wake-up is enough: the value is ignored, and finishing the gate's input releases the
    // poll as well.
    if (gate_) co_await gate_->next();
    co_return outcome_;
  }

 private:
  std::string qr_ = "happy:///account?key";
  std::optional<Outcome> outcome_;
  std::optional<support::AsyncStream<int>> gate_;
};

// Hands out linking sessions that all show the same payload and differ in their outcome and gate.
class FakeHappyLinking final : public HappyLinking {
 public:
  support::Task<std::shared_ptr<HappyLinkSession>> begin() override {
    ++begins;
    // The attempt is already counted here, so begins also includes those that got no session.
    if (!startable) co_return nullptr;
    std::optional<support::AsyncStream<int>> gate;
    // Read at each begin: switching holdPolls on affects later sessions only. pollGates grows just
    // for held sessions, so its index can fall behind the number of begins.
    if (holdPolls) {
      auto [stream, input] = support::makeAsyncStream<int>(support::StreamBuffering::unbounded());
      gate.emplace(std::move(stream));
      pollGates.push_back(input);
    }
    // The outcome is copied into the session now. A test that holds a poll must set outcome before
    // begin(); changing it afterwards reaches the next session, not the waiting one.
    co_return std::make_shared<FakeLinkSession>(outcome, std::move(gate));
  }
  bool startable = true;
  bool holdPolls = false;  // each session's poll waits for its gate
  std::optional<HappyLinkSession::Outcome> outcome;
  int begins = 0;
  std::vector<support::StreamContinuation<int>> pollGates;
};

// A credential store that refuses writes and deletes.
class RefusingStore final : public identity::CredentialStore {
 public:
  void save(std::string_view, identity::ByteView) override {
    throw std::filesystem::filesystem_error("save", std::make_error_code(std::errc::read_only_file_system));
  }
  // Reading still works, so a credential put into inner by a test can be found but neither
  // replaced nor removed through this store.
  std::optional<identity::Bytes> load(std::string_view hostID) override { return inner.load(hostID); }
  void remove(std::string_view) override {
    throw std::filesystem::filesystem_error("remove", std::make_error_code(std::errc::read_only_file_system));
  }
  identity::InMemoryCredentialStore inner;
};

inline EcosystemStatus installed(Ecosystem eco, std::string detail = "ok") {
  return EcosystemStatus{eco, connector::DiscoveryState::installed(std::move(detail)), true};
}

// The key byte tells devices apart: device(1) has the key {1, 2, 3} and device(2) has {2, 2, 3}.
// The name does not enter the key, so two devices with one byte and different names share a key.
inline DeviceRecord device(std::uint8_t key, std::string name = "phone") {
  return DeviceRecord(support::Bytes{key, 2, 3}, name, support::Date{0});
}

// Owns the loop, the clock and the fakes. Members are destroyed in reverse order, so model goes
// first and ioc last, after everything that may still refer to its executor. The callbacks made in
// parts() capture this, so the fixture must outlive the model's use of them.
struct Fixture {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<FakeResync> resync = std::make_shared<FakeResync>();
  std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
  std::shared_ptr<FakeAssembly> assembly = std::make_shared<FakeAssembly>();
  std::shared_ptr<FakeKeyStore> keyStore = std::make_shared<FakeKeyStore>();
  std::shared_ptr<FakeActivities> activities = std::make_shared<FakeActivities>();
  std::shared_ptr<FakeControlSocket> control = std::make_shared<FakeControlSocket>();
  std::shared_ptr<FakeRemoval> removal = std::make_shared<FakeRemoval>();
  // A test that needs a listener assigns one before make(); parts() passes on the pointer it
  // finds.
  std::shared_ptr<FakeListener> listener;  // none: disabled
  std::shared_ptr<FakeHappyLinking> happyLinking = std::make_shared<FakeHappyLinking>();
  std::shared_ptr<HostPageSignalTrampoline> trampoline = HostPageSignalTrampoline::make();
  std::shared_ptr<identity::CredentialStore> happyStore = std::make_shared<identity::InMemoryCredentialStore>();
  std::shared_ptr<identity::CredentialStore> opencodeStore = std::make_shared<identity::InMemoryCredentialStore>();
  std::map<Ecosystem, AssembledBridge> bridges;
  std::optional<support::Executor> secretsExecutor;
  std::function<void(bool)> secretsWait;
  std::optional<support::Executor> fileExecutor;
  int terminations = 0;
  std::shared_ptr<ConnectorAppModel> model;

  // The model's loops hold it while they run: a test ends them as the
  // companion does when it quits.
  ~Fixture() {
    // A test may end without having built a model; the clock and the loop are still wound down
    // below.
    if (model) {
      support::spawn(ioc.get_executor(), model->stop());
      run();
    }
    // Waits on the manual clock end only when it is moved, so it is pushed far ahead and the loop
    // is run once more to let the woken coroutines finish.
    clock->advance(std::chrono::hours(1));  // pending fades end
    run();
  }

  // Collects the model's dependencies from the current members. A test can also take this value,
  // change single entries and build a model from it by hand.
  ConnectorAppModel::Parts parts() {
    ConnectorAppModel::Parts p;
    p.executor = ioc.get_executor();
    p.clock = clock;
    p.logSink = sink;
    // The same sink serves both roles, so a record the model writes to both appears twice in
    // sink->records.
    p.fileLogSink = sink;
    p.currentLogFiles = [] { return std::vector<std::string>{}; };
    p.engine = engine;
    p.resync = resync;
    p.discovery = discovery;
    p.assembly = assembly;
    p.keyStore = keyStore;
    p.controlSocket = control;
    p.listener = listener;
    p.removal = removal;
    p.happyLinking = happyLinking;
    p.activities = activities;
    p.hostPageSignals = trampoline;
    // Looks the store up on each call instead of copying the pointer, so a test can put a
    // RefusingStore into happyStore even after the model is built.
    p.happyCredentials = HappyCredentialWriting([this] { return happyStore; });
    p.openCodeCredentials = OpenCodeCredentialWriting([this] { return opencodeStore; });
    // Needs no catalogue: the key and its arguments are joined with bars, so the key "a" with the
    // arguments "b" and "c" gives "a|b|c". Tests can compare keys instead of translated sentences.
    p.texts = [](std::string_view key, std::vector<std::string> args) {
      std::string out(key);
      for (const auto& a : args) out += "|" + a;
      return out;
    };
    p.admittedEcosystems = [] {
      return std::vector<Ecosystem>{Ecosystem::happy, Ecosystem::paseo, Ecosystem::herdr, Ecosystem::opencode};
    };
    p.terminate = [this] { ++terminations; };
    p.fileExecutor = fileExecutor;
    p.osVersion = "Linux test";
    p.effectiveRelay = "wss://relay.example";
    p.bridges = bridges;
    p.secretsExecutor = secretsExecutor;
    p.secretsWait = secretsWait;
    return p;
  }

  // Members are read at this call. Replacing bridges, listener or an executor afterwards does not
  // reach the model, while changes inside the shared fakes do.
  ConnectorAppModel& make() {
    model = ConnectorAppModel::make(parts());
    return *model;
  }

  // Drives the loop until a round finds nothing ready, for at most 50 rounds. It does not wait for
  // timers or for work on other threads: if secretsExecutor or fileExecutor runs elsewhere, their
  // results need another run() once they have been posted back.
  void run() {
    for (int i = 0; i < 50; ++i) {
      // An io_context that ran out of work is stopped, and poll() would then return 0 at once even
      // with new handlers queued; restart() clears that state.
      ioc.restart();
      if (ioc.poll() == 0) break;
    }
  }
  void advance(support::Duration by) {
    // Runs first so that coroutines reach their waits and set their deadlines from the old time.
    // Without it, a wait begun after the jump would count from the new time and not fire.
    run();
    clock->advance(by);
    run();
  }
  // Runs a task of the model to its end.
  template <class T>
  T await(support::Task<T> task) {
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    run();
    // Reached with an unfinished task when it waits for something run() cannot supply, such as a
    // closed gate or the clock. Open the gate or use advance() instead of await() for those.
    if (!handle.isDone()) throw std::runtime_error("the task did not finish");
    std::optional<T> result;
    // The value can only be read by awaiting the handle, so a second small coroutine moves it into
    // result. It refers to locals of this function, which is sound because run() drives it before
    // the return.
    support::spawn(ioc.get_executor(), [&]() -> support::Task<void> { result.emplace(co_await handle.value()); });
    run();
    return std::move(*result);
  }
  void await(support::Task<void> task) {
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    run();
    if (!handle.isDone()) throw std::runtime_error("the task did not finish");
  }
};

// The value of "kind" in a JSON payload, or "".
inline std::string kindOf(const std::string& payload) {
  try {
    const support::Json json = support::parseJson(payload);
    // The object check comes first because contains and the key lookup make sense only on an
    // object, and the string check keeps get from throwing on a number or null.
    if (!json.is_object() || !json.contains("kind") || !json["kind"].is_string()) return "";
    return json["kind"].get<std::string>();
  } catch (...) {
    return "";
  }
}

}  // namespace varn::app::model_fakes
