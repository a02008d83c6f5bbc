#pragma once
// Test doubles of the services other libraries build for the engine (the
// component interfaces and collaborators the engine declares), and a
// harness that builds a real engine over them on a manually polled
// io_context and a manual clock. Everything of the engine itself is real.

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "connector/engine/bridging_preferences.h"
#include "connector/engine/cancel_fans.h"
#include "connector/engine/components/connector_transports.h"
#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/components/https_relay_operations.h"
#include "connector/engine/components/frame_ingress.h"
#include "connector/engine/components/lane_reads.h"
#include "connector/engine/components/request_handlers.h"
#include "connector/engine/connector_engine.h"
#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/contracts/discovery.h"
#include "connector/engine/contracts/http_action_tasks.h"
#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/contracts/key_store.h"
#include "connector/engine/contracts/relay_client.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/host_bridging.h"
#include "connector/handlers/handler_services.h"
#include "connector/model/ecosystem.h"
#include "connector/model/engine_values.h"
#include "connector/model/session.h"
#include "connector/push/push.h"
#include "observability/log_store.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace engine_fakes {

using namespace varn;
using namespace varn::connector;

// Every record the engine writes.
class RecordingLogSink final : public observability::LogSink {
 public:
  void write(const observability::LogRecord& record) override;
  void flush(observability::FlushCompletion done) override { done(); }
  std::vector<observability::LogRecord> records() const;
  std::vector<observability::LogRecord> withEvent(std::string_view event) const;
  std::size_t count(std::string_view event) const { return withEvent(event).size(); }

  // Called with each record as it is written (outside the sink's lock), for
  // benchmarks that time the road by its records; set before any traffic.
  std::function<void(const observability::LogRecord&)> onWrite;
  // False: records are handed to `onWrite` only, not kept (a benchmark's
  // road, whose time would otherwise include a copy of each record and,
  // now and then, the growth of the store that keeps them all).
  bool keepRecords = true;

 private:
  mutable std::mutex mutex_;
  std::vector<observability::LogRecord> records_;
};

// A relay leg driven by the test: frames are injected, sends recorded.
class FakeLeg final : public RelayLeg {
 public:
  FakeLeg();
  support::Task<void> send(pairing::RelayFrameHeader header, support::Bytes payload) override;
  support::AsyncStream<RelayLegFrame>& frames() override;
  support::Task<void> close() override;
  void deliver(RelayLegFrame frame);
  void end();  // the remote side went away
  int closeCount() const { return closes_.load(); }
  bool isClosed() const { return closes_.load() > 0; }

 private:
  std::mutex mutex_;
  std::optional<support::AsyncStream<RelayLegFrame>> stream_;
  support::StreamContinuation<RelayLegFrame> input_;
  std::atomic<int> closes_{0};
};

// A transport whose legs the test scripts: each opening takes the next
// scripted answer (a leg, or an error); with none left it waits until one is
// scripted.
class FakeTransport : public RelayTransporting {
 public:
  using Answer = std::function<std::shared_ptr<RelayLeg>()>;  // throws to fail

  void scriptConnectorLeg(Answer answer) { push(connector_, std::move(answer)); }
  void scriptLaneLeg(Answer answer) { push(lane_, std::move(answer)); }
  void scriptReadRelayLeg(Answer answer) { push(readRelay_, std::move(answer)); }
  int connectorAttempts() const { return connectorAttempts_.load(); }
  int laneAttempts() const { return laneAttempts_.load(); }
  int readRelayAttempts() const { return readRelayAttempts_.load(); }

  // A connect that ignores cancellation: it waits an hour on this clock.
  std::shared_ptr<support::Clock> deafClock;

  bool laneSupported = true;
  bool readRelaySupported = false;
  bool noLane = false;  // agentModelConnectorLeg answers no leg

  support::Task<std::shared_ptr<RelayLeg>> connectorLeg() override;
  bool supportsAgentModelLane() const override { return laneSupported; }
  bool supportsReadRelayV2() const override { return readRelaySupported; }
  support::Task<std::shared_ptr<RelayLeg>> readRelayV2Leg(std::optional<ReadRelayV2Ticket> ticket) override;
  support::Task<std::shared_ptr<RelayLeg>> agentModelConnectorLeg() override;
  support::Task<std::shared_ptr<RelayLeg>> connectDevice(std::string deviceID) override;

 private:
  struct Queue {
    std::deque<Answer> answers;
    std::optional<support::StreamContinuation<int>> waiter;
  };
  void push(Queue& queue, Answer answer);
  support::Task<std::shared_ptr<RelayLeg>> take(Queue& queue);

  std::mutex mutex_;
  Queue connector_;
  Queue lane_;
  Queue readRelay_;
  std::atomic<int> connectorAttempts_{0};
  std::atomic<int> laneAttempts_{0};
  std::atomic<int> readRelayAttempts_{0};
};

class FakeCloudTransport final : public CloudRelayTransporting {
 public:
  support::Task<std::shared_ptr<RelayLeg>> connectorLeg() override;
  bool supportsAgentModelLane() const override { return true; }
  bool supportsReadRelayV2() const override { return false; }
  support::Task<std::shared_ptr<RelayLeg>> connectDevice(std::string deviceID) override;
  std::string baseURL() const override { return origin; }
  std::string connectorID() const override { return connector; }
  std::string signToken() const override;

  std::string origin = "https://127.0.0.1:1";
  std::string connector = "connector-1";
  mutable std::atomic<int> tokensSigned{0};
  std::atomic<bool> failSigning{false};
  mutable std::atomic<int> signingFailures{0};
};

// Transports: records what the engine asks of them. The pump reads the leg's
// frames until they end; downlink jobs run their write when `writeJobs`.
class FakeTransports final : public ConnectorTransports {
 public:
  explicit FakeTransports(EngineCore& core) : core_(core) {}

  void attachLegObservation(const std::shared_ptr<RelayLeg>& leg) override;
  support::Task<void> enqueueSessionResets(std::uint64_t legGeneration) override;
  support::Task<void> pumpLeg(std::shared_ptr<RelayLeg> leg, std::uint64_t generation) override;
  std::optional<support::TaskHandle<void>> retireControlReplayWork(const support::Uuid& connID) override;
  void emitSessionClosed(const support::Uuid& connID, const DisconnectReason& reason, RetirementTrigger trigger,
                         std::uint64_t legGeneration) override;
  void handleHeartbeatGiveUp(const support::Uuid& connID) override;
  std::shared_ptr<net::TolmNetLeg> makeTolmNetSendLeg() override;
  support::Task<void> serveAgentModelLeg(std::shared_ptr<RelayLeg> leg, std::optional<support::Uuid> connID) override;
  support::Task<void> uplink(domain::TolmChange change, Ecosystem eco) override;
  support::Task<void> broadcastPlaintext(support::Bytes plaintext) override;
  using ConnectorTransports::sendSealedToSession;
  support::Task<void> sendSealedToSession(IngressBinding binding, support::Uuid connID,
                                          std::vector<support::Bytes> plaintexts) override;
  support::Task<void> broadcastSealed(std::vector<support::Bytes> plaintexts) override;
  support::Task<void> broadcastControlReprojection(std::string trigger) override;
  void scheduleControlReprojection(const support::Uuid& connID, std::string trigger, bool includeCatalog) override;
  using ConnectorTransports::makeDownlinkJob;
  OutboundSendOrder::Job makeDownlinkJob(const IngressBinding& binding, const support::Uuid& connID,
                                         const support::Uuid& generation, support::Bytes plaintext,
                                         OutboundSendOrder::Priority priority, std::optional<GitDownlinkTrace> git,
                                         std::optional<ReadTrace> read, std::optional<GitNoticeScope> gitScope,
                                         std::function<bool()> isCurrent, bool handoffResult) override;
  void logDownlinkSessionGone(const support::Uuid& connID) override;
  // The leg-level operations: recorded or answered plainly; the real ones
  // are tested with the transports component itself.
  support::Task<void> sendOnLeg(IngressBinding binding, pairing::RelayFrameHeader header, support::Bytes payload,
                                std::optional<std::uint64_t> legGeneration,
                                std::function<bool()> shouldSubmit) override;
  support::Task<void> sendOrdered(pairing::RelayFrameHeader header, support::Bytes payload,
                                  OutboundSendOrder::Priority priority, std::uint64_t legGeneration,
                                  support::Uuid connID, std::function<bool()> shouldSubmit) override;
  void submitControl(pairing::RelayFrameHeader header, support::Bytes payload, std::uint64_t legGeneration,
                     WriteDone done) override;
  void applyRetainFault(const RetainFault&) override {}
  void retireLegIfCurrent(std::uint64_t legGeneration, bool close) override;
  void retireSchedulerSession(const support::Uuid&, const std::optional<support::Uuid>&) override {}
  CancelFans& cancelFans() override { return cancelFans_; }
  CancelFans cancelFans_;
  support::Task<bool> closeSession(support::Uuid connID, RetirementTrigger trigger,
                                   std::optional<support::Uuid> sessionGeneration) override;
  support::Task<void> notifyDeviceSessionReset(IngressBinding binding, support::Uuid connID) override;
  void rollbackHello(const support::Uuid&, const std::optional<support::Uuid>&) override {}
  std::function<void()> helloSerializerRelease() override {
    return [] {};
  }

  struct Written {
    support::Uuid connID;
    support::Bytes plaintext;
    std::optional<GitNoticeScope> gitScope;
    friend bool operator==(const Written&, const Written&) = default;
  };
  struct Closed {
    support::Uuid connID;
    DisconnectReason reason;
    RetirementTrigger trigger;
    std::uint64_t legGeneration;
  };

  // When set, takes every uplinked change in place of `uplinked` (set before start).
  std::function<void(const domain::TolmChange&, Ecosystem)> onUplink;
  std::mutex mutex;  // guards everything below
  std::vector<std::uint64_t> resetGenerations;
  std::vector<std::uint64_t> pumpedGenerations;
  std::vector<Closed> closed;
  std::vector<std::pair<domain::TolmChange, Ecosystem>> uplinked;
  std::vector<support::Bytes> broadcasts;
  std::vector<std::pair<support::Uuid, std::vector<support::Bytes>>> sealed;
  std::vector<std::string> reprojections;
  std::vector<Written> written;       // jobs whose write ran
  std::vector<std::string> abandoned;  // jobs dropped at write time, with the reason
  std::vector<std::uint64_t> lanesServed;

 private:
  EngineCore& core_;
};

class FakeIngress final : public FrameIngress {
 public:
  void scheduleAdmitted(ScheduledIngress) override {}
  void expireAdmitted(ScheduledIngress, bool) override {}
  support::Task<void> handleData(pairing::RelayFrameHeader header, support::Bytes payload, support::Instant at,
                                 std::uint64_t leg, std::shared_ptr<RawHold> hold) override {
    (void)header, (void)payload, (void)at, (void)leg, (void)hold;
    co_return;
  }
  support::Task<void> handleControl(pairing::RelayFrameHeader header, support::Bytes payload, support::Instant at,
                                    std::uint64_t leg, std::shared_ptr<RawHold> hold) override {
    (void)header, (void)payload, (void)at, (void)leg, (void)hold;
    co_return;
  }
};

class FakeRequestHandlers final : public RequestHandlers {
 public:
  support::Task<void> handleProvisioningRequest(std::string eco, std::string grantType, std::string payloadB64,
                                                support::Uuid connID, support::Date started) override {
    (void)eco, (void)grantType, (void)payloadB64, (void)connID, (void)started;
    co_return;
  }
  support::Task<void> handleAuthDecision(std::string requestID, std::string decision, support::Uuid connID,
                                         support::Date started) override {
    (void)requestID, (void)decision, (void)connID, (void)started;
    co_return;
  }
  support::Task<void> handleAuthCredential(std::string requestID, std::string secret, support::Uuid connID,
                                           support::Date started) override {
    (void)requestID, (void)secret, (void)connID, (void)started;
    co_return;
  }
};

class FakeLaneReads final : public LaneReads {
 public:
  FakeLaneReads(const support::Executor& executor, std::shared_ptr<support::Clock> clock)
      : gitOperations_(std::make_shared<git::GitOperationRegistry>(executor, std::move(clock))) {}
  const std::shared_ptr<git::GitOperationRegistry>& gitOperations() const override { return gitOperations_; }
  void logReadV2Ticket(const ReadRelayV2Ticket& ticket, std::string event, std::string outcome,
                       std::optional<std::string> noticeID) override;
  support::Task<void> connectReadRelayV2Data(ReadRelayV2Ticket ticket, std::shared_ptr<RelayTransporting> transport,
                                             std::shared_ptr<ReadRelayV2Connections> connections,
                                             std::optional<std::string> noticeID) override;
  git::GitOperationRegistry::Work gitOperationWork(support::Bytes, support::Uuid, support::Uuid, support::Duration,
                                                   bool, bool) override {
    return []() -> support::Task<git::GitOperationRegistry::WorkResult> {
      co_return git::GitOperationRegistry::Failure::unavailable;
    };
  }
  void logOperationRejected(const support::Uuid&, const support::Uuid&) override {}
  support::Task<void> admitAgentModelRead(pairing::RelayFrameHeader header, support::Bytes payload,
                                          std::shared_ptr<AgentModelAttachment> attachment) override;

  std::mutex mutex;
  std::vector<std::string> ticketLogs;  // outcome per ticket frame
  std::vector<ReadRelayV2Ticket> dataStarted;
  std::vector<ReadRelayV2Ticket> dataEnded;
  std::vector<std::pair<pairing::RelayFrameHeader, std::uint64_t>> admitted;  // header, lane generation

 private:
  const std::shared_ptr<git::GitOperationRegistry> gitOperations_;
};

class FakePairing final : public EnginePairing {
 public:
  // Both run until cancelled, counting their starts and ends.
  support::Task<void> runResumablePairing(std::shared_ptr<RelayOperationChannel> channel,
                                          std::shared_ptr<CloudRelayTransporting> cloud) override;
  support::Task<void> runCloudRevocations(std::shared_ptr<CloudRelayTransporting> cloud) override;
  // Records the hello; runs `onHello` when set (else releases the identity).
  support::Task<void> handleHello(RelaySignal::DeviceHello hello, support::Uuid connID, std::uint64_t legGeneration,
                                  support::Uuid attempt, std::uint64_t authEpoch,
                                  std::function<support::Task<void>()> releaseIdentity) override;
  support::Task<DeviceRevocation> revoke(std::string deviceID) override;
  support::Task<std::optional<support::Bytes>> confirmCloudPairing(CloudPairingClaim claim,
                                                                  std::string connectorID) override;
  void noteSessionProven(const support::Uuid& connID, const support::Uuid& generation) override;
  struct HelloCall {
    RelaySignal::DeviceHello hello;
    support::Uuid connID;
    std::uint64_t legGeneration = 0;
    support::Uuid attempt;
    std::uint64_t authEpoch = 0;
  };
  std::function<support::Task<void>(const HelloCall&, std::function<support::Task<void>()> releaseIdentity)> onHello;
  std::mutex mutex;
  std::vector<HelloCall> hellos;
  std::vector<std::string> revoked;
  std::atomic<int> cloudTasksRunning{0};
};

// Page cache: records what the engine tells it; answers scripted.
class FakeHostPageCache final : public HostPageCache {
 public:
  explicit FakeHostPageCache(HostPageCacheConfig config) : config(std::move(config)) {}
  void bind(HostPageCacheFetches f) override { fetches = std::move(f); }
  void bindSinks(HostPageCacheSinks s) override { sinks = std::move(s); }
  void bindProbes(HostPageCacheProbes p) override { probes = std::move(p); }
  void drop(std::string eco, std::optional<std::uint64_t> activeSourceID) override;
  void invalidateOptions(std::string eco, std::uint64_t epoch) override;
  void bumpOptionRead(std::string eco, std::optional<std::string> provider,
                      std::optional<std::string> directory) override;
  void noteAuthoritativeDirectoryChanged(std::string eco, std::uint64_t sourceID) override;
  void recordGitSignal(std::string canonicalPath) override;
  void noteWatchEvent(git::HostGitWatchEvent event) override;
  void setWatch(std::function<void(std::set<std::string> paths)> watch) override { config.watch = std::move(watch); }
  support::Task<void> noteObservedProjectIDs(std::string eco, std::set<std::string> ids) override;
  support::Task<void> noteDirectorySet(std::string eco, std::set<std::string> ids) override;
  support::Task<void> noteMachinesChanged(std::string eco) override;
  std::optional<std::uint64_t> noteProviderSnapshot(std::uint64_t sourceID, std::uint64_t optionsEpoch,
                                                    ProviderNotice notice) override;
  support::Task<ThreadCatalogFactsWire> serveDirectory(std::string eco, std::uint64_t sourceID, bool force,
                                                       std::optional<support::Instant> readCutoff) override;
  std::optional<ThreadCatalogFactsWire> directorySnapshot(std::string eco) override;
  void releaseGates() override;
  void close() override;

  HostPageCacheConfig config;
  HostPageCacheFetches fetches;
  HostPageCacheSinks sinks;
  HostPageCacheProbes probes;
  std::mutex mutex;  // guards the records below
  std::vector<std::string> calls;  // "drop:paseo:1", "invalidate:paseo:1", ...
  std::function<void()> onDrop;  // called after a drop is recorded, outside the mutex
  std::vector<ProviderNotice> providerNotices;
  std::optional<std::uint64_t> providerRevisionToAnswer;
  std::optional<ThreadCatalogFactsWire> snapshot;
  // What `serveDirectory` answers (empty facts by default), or throws; runs
  // `onServe` first (a test may re-bind the ecosystem there).
  ThreadCatalogFactsWire served;
  std::exception_ptr serveError;
  std::function<void()> onServe;
  int gatesReleased = 0;
  bool closed = false;
};

class FakeTimelineStreams final : public ConnectorTimelineStreams {
 public:
  support::Task<void> retireAll() override {
    ++retireAllCalls;
    co_return;
  }
  support::Task<void> retireInvalid() override {
    ++retireInvalidCalls;
    co_return;
  }
  std::atomic<int> retireAllCalls{0};
  std::atomic<int> retireInvalidCalls{0};
};


// An in-memory host-setup state that records each publication.
class FakeHostSetup final : public ConnectorHostSetup {
 public:
  support::Task<std::vector<support::Bytes>> configs() override;
  support::Task<bool> updateConfigs(std::vector<support::Bytes> frames) override;
  support::Task<void> publish() override;
  support::Task<void> invalidate(pairing::HostSetupWire::Invalidation invalidation) override;
  support::Task<void> updateNeeds(support::Bytes needs) override;
  support::Task<void> updateDirectory(support::Bytes directory) override;
  support::Task<std::optional<std::string>> latestReadyDevice() override;
  support::Task<void> request(std::string id, support::Bytes frame, std::string device) override;
  support::Task<void> retire(std::string id, support::Bytes cancel) override;
  support::Task<void> revoke(std::string device) override;

  std::mutex mutex;
  std::vector<std::string> revokedDevices;
  std::vector<support::Bytes> storedConfigs;
  std::optional<support::Bytes> needs;
  std::optional<support::Bytes> directory;
  std::map<std::string, pairing::HostSetupWire::Invalidation> invalidations;
  std::map<std::string, std::pair<support::Bytes, std::string>> pending;  // id → frame, device
  std::map<std::string, support::Bytes> cancellations;
  std::optional<std::string> readyDevice;
  int publications = 0;
};

class FakeHTTPActionTasks final : public HTTPActionTaskStopping {
 public:
  explicit FakeHTTPActionTasks(int capacity) : capacity(capacity) {}
  support::Task<void> stop() override {
    stopped = true;
    co_return;
  }
  int capacity;
  std::atomic<bool> stopped{false};
};

class FakeCreationFence final : public CreationExecutionFence {
 public:
  explicit FakeCreationFence(std::filesystem::path directory) : directory(std::move(directory)) {}
  support::Task<CreationReservation> reserve(std::string scope, std::string operationID,
                                             support::Bytes payload) override;
  support::Task<bool> matches(std::string scope, std::string operationID, support::Bytes payload) override;
  std::filesystem::path directory;
  std::map<std::pair<std::string, std::string>, support::Bytes> claims;  // in memory
};

class FakeDiscovery final : public EcosystemDiscovering {
 public:
  support::Task<std::vector<EcosystemStatus>> discover() const override;
  void set(std::vector<EcosystemStatus> statuses);

 private:
  mutable std::mutex mutex_;
  std::vector<EcosystemStatus> statuses_;
};

class FakeKeyStore final : public DeviceKeyStoring {
 public:
  std::vector<std::string> revokedMarkerDeviceIDs() override { return revoked; }
  support::Bytes connectorPrivateKey() override;
  std::vector<DeviceRecord> deviceRecords() override { return devices; }
  std::optional<support::Bytes> cloudPairingLedger() override;
  void saveCloudPairingLedger(support::Bytes document) override;
  std::optional<support::Bytes> pairingNonce(const std::string& deviceID) override {
    auto it = nonces.find(deviceID);
    if (it == nonces.end()) return std::nullopt;
    return it->second;
  }
  void upsert(const DeviceRecord& device) override;
  void remove(const std::string& deviceID) override;
  std::optional<support::Bytes> pendingPairingNonce() override { return pending; }
  void setPendingPairingNonce(std::optional<support::Bytes> nonce) override { pending = std::move(nonce); }
  void storePairingNonce(const std::string& deviceID, support::ByteView nonce) override {
    nonces[deviceID] = support::Bytes(nonce.begin(), nonce.end());
  }
  void markRevoked(const std::string& deviceID) override;
  void clearRevokedMarker(const std::string& deviceID) override;

  std::vector<std::string> revoked;
  std::optional<support::Bytes> privateKey;
  std::vector<DeviceRecord> devices;
  std::optional<support::Bytes> ledger;
  std::map<std::string, support::Bytes> nonces;  // by device id
  std::optional<support::Bytes> pending;
  bool failSave = false;
  int ledgerReads = 0;
};

class MemoryBridgingStore final : public BridgingPreferencesStoring {
 public:
  std::map<Ecosystem, bool> bridgingEnabled() override { return switches; }
  bool setBridging(Ecosystem eco, bool enabled) override {
    switches[eco] = enabled;
    return true;
  }
  std::map<Ecosystem, bool> switches;
};

// A bridge whose change stream the test feeds.
class FakeBridge final : public HostBridging {
 public:
  support::Task<domain::CommandReceipt> handle(domain::DomainCommand) override;
  support::AsyncStream<domain::TolmChange> changes() override;
  void emit(domain::TolmChange change);
  void finish();
  int streamsOpened() const { return opened_.load(); }

 private:
  std::mutex mutex_;
  std::vector<support::StreamContinuation<domain::TolmChange>> outputs_;
  std::atomic<int> opened_{0};
};

// A creation source nobody calls: tests that need only a bound source (and
// the identity of its provider signals).
class IdleCreationSource : public CreationSourcing {
 public:
  IdleCreationSource() = default;
  explicit IdleCreationSource(const void* noticeSource) : noticeSource_(noticeSource) {}
  const void* providerNoticeSource() const override { return noticeSource_; }
  support::Task<ThreadCatalogFactsWire> catalog() override;
  support::Task<domain::HostCreationResult> create(std::string, domain::ThreadSelection) override;
  support::Task<domain::HostCreationResult> lookup(std::string, std::optional<std::string>) override;
  support::Task<domain::HostCreationCancellationResult> cancel(std::string, std::optional<std::string>) override;

 private:
  const void* noticeSource_ = nullptr;
};

// A push dispatcher that is wired and posts nothing: for roads where push
// control needs only that one exists.
class IdlePushDispatcher final : public PushDispatching {
 public:
  support::Task<void> dispatch(PushEvent, support::Bytes, std::optional<std::string>) override { co_return; }
};

// A real engine over the fakes.
struct Harness {
  struct Options {
    std::shared_ptr<RelayTransporting> transport;
    std::shared_ptr<RelayPathWatching> pathWatch;
    EngineConfig config;
    std::map<Ecosystem, std::shared_ptr<HostBridging>> bridges;
    std::map<Ecosystem, bool> switches;  // in the bridging store before the engine is built
    // Replace the fakes of these components (the real transports component,
    // a recording ingress) when set.
    EngineParts::Make<ConnectorTransports> transports;
    EngineParts::Make<FrameIngress> ingress;
    EngineParts::Make<LaneReads> laneReads;  // `laneReads` below stays null then
    EngineParts::Make<RequestHandlers> requestHandlers;
    // In place of the fake cache (`cache` then stays empty).
    std::function<std::shared_ptr<HostPageCache>(EngineCore&, const HostPageCacheConfig&)> hostPageCache;
    std::shared_ptr<RelayClientMaking> relayClients;
    // In place of `relayClients`: clients built on the harness's executor and clock.
    std::function<std::shared_ptr<RelayClientMaking>(support::Executor, std::shared_ptr<support::Clock>)>
        relayClientsOn;
    std::function<std::unique_ptr<HTTPSRelayOperations>(EngineCore&, const HTTPActionPools&)> httpsOperations;
    std::function<std::shared_ptr<ConnectorTerminalSessions>(EngineCore&, std::shared_ptr<RelayTerminalSocket>)>
        terminalSessions;
    // In place of the fake device streams (`timelineStreams` and `hostSetup`
    // below then stay unused by the engine).
    ServiceMaker<DeviceTimelineStreams> timelineStreams;
    ServiceMaker<HostSetupState> hostSetup;
    // Services added after the harness's own.
    std::vector<EngineServiceMaker> services;
    // Where the services are kept: the harness fills the first four (the
    // services over their own state, real ones), the makers above and
    // `production` may fill the others; the harness's `slots` are these.
    HandlerServices slots;
    // In place of the fake pairing (`pairing` then stays null) and of the fake
    // key store (`keyStore` is then not the engine's).
    EngineParts::Make<EnginePairing> pairing;
    std::shared_ptr<DeviceKeyStoring> keyStore;
    // In place of the in-memory fence (the real one on disk, say).
    std::function<std::shared_ptr<CreationExecutionFence>(const std::filesystem::path&)> creationExecutionFence;
    // In place of the fake action and upload pools (`actionTasks` then stays
    // empty): pools made on the harness's executor.
    std::function<std::function<std::shared_ptr<HTTPActionTaskStopping>(int)>(support::Executor)> httpActionTasksOn;
    // Called on the parts last, as the application's composition is
    // (`fillHandlerParts`, say): what it sets replaces the harness's fakes
    // and the options above, its services the harness's own.
    std::function<void(EngineParts&)> production;
  };

  Harness();
  explicit Harness(Options options);
  ~Harness();

  // Runs every ready handler (bounded, so a busy loop fails rather than hangs).
  void poll();
  // Runs handlers until `done` answers true, waiting for work of other
  // threads (a journal's worker) for at most 120 s of wall time, a hang
  // bound: a condition that does not hold by then fails the test.
  void waitUntil(const std::function<bool()>& done);
  // Moves the clock on and runs what became ready.
  void advance(support::Duration by);
  // Runs `task` to its end (or fails after a bounded number of polls).
  template <class T>
  T run(support::Task<T> task);
  void stop();

  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock;
  std::shared_ptr<RecordingLogSink> log = std::make_shared<RecordingLogSink>();
  // The engine's services (`Options::slots`).
  HandlerServices slots;
  std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
  std::shared_ptr<FakeKeyStore> keyStore = std::make_shared<FakeKeyStore>();
  std::shared_ptr<MemoryBridgingStore> bridging = std::make_shared<MemoryBridgingStore>();
  std::shared_ptr<FakeTimelineStreams> timelineStreams = std::make_shared<FakeTimelineStreams>();
  std::shared_ptr<FakeHostSetup> hostSetup = std::make_shared<FakeHostSetup>();
  std::vector<std::shared_ptr<FakeHTTPActionTasks>> actionTasks;
  std::shared_ptr<FakeHostPageCache> cache;
  FakeTransports* transports = nullptr;
  FakeLaneReads* laneReads = nullptr;
  FakePairing* pairing = nullptr;
  double jitter = 0.5;
  std::unique_ptr<ConnectorEngine> engine;
  EngineCore& core() { return *engine->core(); }

 private:
  void build(Options options);
};

// A task without a value runs as it is (a device's send in the benchmarks
// runs here, inside the road's time): no task around it to give it one.
template <class T>
T Harness::run(support::Task<T> task) {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  std::exception_ptr error;
  bool done = false;
  support::spawn(ioc.get_executor(), [&, t = std::move(task)]() mutable -> support::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
      } else {
        result.emplace(co_await std::move(t));
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  });
  waitUntil([&done] { return done; });
  if (!done) throw std::runtime_error("task did not finish");
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

domain::TolmChange controlChange(const std::string& agentID);

// The names of the engine's running tasks, in the order they started.
std::vector<std::string> taskNames(EngineCore& core);

// A device session as hello handling would install it; `configure` adjusts
// the session before it is stored. Answers it.
Session addSession(EngineCore& core, const std::function<void(Session&)>& configure = nullptr);

// What a test outside the engine arranges and reads of the engine's records
// (the device sessions, the counters, the user's switches, the lane's leg):
// each call is one short section under the record's lock, whose answer
// leaves as a copy, so a test sets up what hello handling, revocation and
// the user would have left, without the records' types.
class EngineProbe {
 public:
  explicit EngineProbe(EngineCore& core) : core_(core) {}

  ConnectorStats stats();
  std::size_t sessionCount();
  bool hasSession(const support::Uuid& connID);
  // The session of `connID`; throws std::out_of_range when it has none.
  Session session(const support::Uuid& connID);
  // Stores `session` under its connection id, as hello handling would.
  void putSession(Session session);
  // `edit` on the session of `connID` (which must exist).
  void editSession(const support::Uuid& connID, const std::function<void(Session&)>& edit);
  // `visit` on every session in one section, in connection-id order.
  void eachSession(const std::function<void(const support::Uuid&, Session&)>& visit);
  void eraseSession(const support::Uuid& connID);
  // The connection was a revoked device's.
  void tombstone(const support::Uuid& connID);
  // The user's switch for `eco`: on, off, or never chosen.
  void setSwitch(Ecosystem eco, std::optional<bool> on);
  // The engine takes no new devices.
  void refuseHellos();
  // The agent/model lane's leg the engine serves for itself (none yet).
  std::shared_ptr<RelayLeg> agentModelLeg();
  // The lane's reads in flight: its project reads, or all of them.
  std::int64_t agentModelReads(bool project);
  // As if the lane's first attempt had not resolved yet (a hello that asks
  // for the lane then waits for it).
  void unresolveFirstAgentModelAttempt();

 private:
  EngineCore& core_;
};

}  // namespace engine_fakes
