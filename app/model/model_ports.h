#pragma once
// What the application model drives, each behind a narrow interface so that
// the composition root (app/shell/) hands it the production parts and the
// tests hand it fakes: the connector engine (`AppEngine`), its resync book
// (`ResyncFeed`), the bridge assembly (`BridgeAssembling`), the key store's
// few operations the model calls (`AppKeyStore`), the Kiv peer listener
// (`KivListener`), the Happy account link (`HappyLinking`), removal of this
// computer from the product (`MacRemoval`), the local control socket
// (`ControlSocketPort`) and the process activities (`ProcessActivities`).
//
// Threads: the model calls every operation from its own executor (the
// application's main thread). Implementations may complete on other threads;
// the model's awaits resume on its executor.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "connector/discovery/ecosystem_probing.h"
#include "connector/model/creation_options.h"
#include "connector/model/device_record.h"
#include "connector/model/ecosystem.h"
#include "connector/model/engine_values.h"
#include "domain/companion_host_entry.h"
#include "domain/connection_state.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/error.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::domain {
class TimelineSource;
struct TolmSnapshot;
}  // namespace varn::domain

namespace varn::connector {
class HostBridging;
class BridgeTunnel;
class CreationSourcing;
class CreationOptionsResolving;
class HerdrPaneServing;
}  // namespace varn::connector

namespace varn::app {

using connector::Ecosystem;

// The answer to a device's provisioning request.
struct ProvisioningOutcome {
  std::string outcome;
  std::optional<std::string> detail;
  friend bool operator==(const ProvisioningOutcome&, const ProvisioningOutcome&) = default;
};

// The connector engine as the model drives it (connector/engine/connector_engine.h
// says what each operation does). None of them fails towards the model.
class AppEngine {
 public:
  virtual ~AppEngine() = default;
  virtual bool usesCloudRelay() = 0;
  virtual connector::EngineState state() = 0;
  virtual std::map<Ecosystem, bool> currentCaps() = 0;
  virtual support::Task<std::map<Ecosystem, bool>> refreshCaps() = 0;
  virtual std::map<Ecosystem, bool> setBridging(Ecosystem eco, bool enabled) = 0;
  virtual std::map<Ecosystem, bool> bridgingPreferences() = 0;
  virtual std::vector<connector::DeviceRecord> devicePublicKeys() = 0;
  virtual void start() = 0;
  // Ends the engine for good (it is never started again).
  virtual support::Task<void> stop() = 0;
  virtual void rejectNewHellos() = 0;
  // Undoes `rejectNewHellos` (a removal that did not go through).
  virtual void acceptNewHellos() = 0;
  virtual void clearIdentityMismatch() = 0;
  // The engine's one event stream (handed out once).
  virtual support::AsyncStream<connector::EngineEvent> events() = 0;

  virtual void registerBridge(Ecosystem eco, std::shared_ptr<connector::HostBridging> bridge) = 0;
  virtual void unregisterBridge(Ecosystem eco) = 0;
  virtual void detachBridge(Ecosystem eco) = 0;
  virtual void bindCreation(Ecosystem eco, std::shared_ptr<connector::CreationSourcing> source,
                            connector::DirectoryGate directoryGate,
                            std::shared_ptr<connector::CreationOptionsResolving> resolver) = 0;
  virtual void setHistorySource(Ecosystem eco, std::shared_ptr<domain::TimelineSource> source) = 0;
  virtual void setHerdrPaneServer(std::shared_ptr<connector::HerdrPaneServing> server) = 0;

  virtual void beginPushSuppression(double seconds) = 0;
  virtual support::Task<void> setHostSetupNeeds(support::Bytes needs) = 0;
  virtual support::Task<void> setHostSetupDirectory(std::vector<domain::CompanionHostEntry> hosts) = 0;
  virtual support::Task<bool> hasCloudSetupDevice() = 0;
  virtual support::Task<void> publishHostSetupAuth(support::Bytes frame) = 0;
  virtual support::Task<void> retireHostSetupAuth(std::string requestID, std::string reason) = 0;
  virtual support::Task<void> sendSealedToSession(support::Uuid connID, std::vector<support::Bytes> payloads) = 0;
  virtual support::Task<void> broadcastSealed(std::vector<support::Bytes> payloads) = 0;
  // Revokes a paired device; false when the cloud relay's record of it
  // still has to be written (the revocation holds locally either way).
  virtual support::Task<bool> revoke(std::string deviceID) = 0;

  // Host page signals.
  virtual void noteHostConnection(Ecosystem eco, domain::ConnectionState state) = 0;
  virtual support::Task<void> noteHostProjectIDs(Ecosystem eco, std::set<std::string> ids) = 0;
  virtual support::Task<void> noteHostDirectorySet(Ecosystem eco, std::set<std::string> ids) = 0;
  virtual void notePaseoProjectCatalogChanged(const void* source, std::function<bool()> isCurrent) = 0;
  virtual void notePaseoProviderSnapshot(const void* source, std::int64_t bridgeEpoch,
                                         std::vector<connector::ProviderStatusEntry> entries,
                                         std::function<bool()> isCurrent) = 0;

  // The handlers the engine calls back (installed once by the model).
  using ProvisioningHandler =
      std::function<support::Task<ProvisioningOutcome>(std::string eco, std::string grantType, support::Bytes payload)>;
  using CredentialHandler =
      std::function<support::Task<void>(std::string requestID, std::string secret, support::Uuid connID)>;
  using HostSetupHandler = std::function<support::Task<bool>(std::string requestID, std::string text)>;
  virtual void setProvisioningHandler(ProvisioningHandler handler) = 0;
  virtual void setAuthCredentialHandler(CredentialHandler handler) = 0;
  virtual void setHostSetupAuthHandlers(HostSetupHandler decision, HostSetupHandler credential) = 0;
};

// The resync broadcaster's book (connector/engine/resync_signal_broadcaster.h).
class ResyncFeed {
 public:
  virtual ~ResyncFeed() = default;
  virtual support::AsyncStream<connector::ResyncSignal> subscribe() = 0;
  virtual void start() = 0;
  virtual std::vector<connector::ResyncSignal> takePendingRecoveries() = 0;
  virtual void finishRecovery(const connector::ResyncSignal& signal) = 0;
  virtual bool takePendingPeriodic() = 0;
};

// One built bridge: the tunnel over an ecosystem connection and its store.
class BridgeHandle {
 public:
  virtual ~BridgeHandle() = default;
  // The tunnel as the engine sees it.
  virtual std::shared_ptr<connector::HostBridging> bridging() = 0;
  // The concrete tunnel, for the Paseo session controls; none in tests.
  virtual std::shared_ptr<connector::BridgeTunnel> tunnel() = 0;
  virtual support::Task<domain::TolmSnapshot> snapshot() = 0;
  virtual support::Task<bool> directoryReadCompleted() = 0;
  virtual support::Task<domain::ConnectionState> connectionState() = 0;
  virtual support::Task<void> resync(connector::ResyncSignal::Trigger trigger) = 0;
  virtual support::Task<void> stop() = 0;
};

// The five callbacks through which bridges feed the host page cache; each
// may be called from any thread.
struct HostPageSignals {
  std::function<void(Ecosystem, domain::ConnectionState)> connection;
  std::function<void(Ecosystem, std::set<std::string>)> observedProjects;
  std::function<void(Ecosystem, std::set<std::string>)> directorySet;
  std::function<void(const void* source, std::function<bool()> isCurrent)> paseoProjectCatalogChanged;
  std::function<void(const void* source, std::int64_t epoch, std::vector<connector::ProviderStatusEntry>,
                     std::function<bool()> isCurrent)>
      providerSnapshot;
};

using SyncLogger = std::function<void(const std::string& event, const std::map<std::string, std::string>& fields)>;
using VersionSkewSink = std::function<void(std::string observed, std::string pinned)>;

// What the assembly built for one ecosystem.
struct AssembledBridge {
  std::shared_ptr<BridgeHandle> bridge;
  std::shared_ptr<connector::CreationSourcing> creationSource;
  // The Happy service's project directories (git facts gate); empty otherwise.
  connector::DirectoryGate directoryGate;
  // The Paseo source as options resolver; none otherwise.
  std::shared_ptr<connector::CreationOptionsResolving> resolver;
  std::shared_ptr<domain::TimelineSource> historySource;
};

struct BridgeOutcome {
  // A bridge, or the user-visible note saying why none could be built.
  std::variant<AssembledBridge, std::string> value;
};

// The bridge assembly: builds one ecosystem's connection, hooks its
// callbacks, wires the host page signals, makes its tunnel and creation
// source. Never fails: what cannot be built is a skip note.
class BridgeAssembling {
 public:
  virtual ~BridgeAssembling() = default;
  virtual support::Task<BridgeOutcome> assemble(Ecosystem eco, HostPageSignals signals, SyncLogger syncLogger,
                                                VersionSkewSink versionSkew) = 0;
  // Why an ecosystem without a tunnel has none, for the host directory;
  // `passwordStored`: an opencode password is stored, as the stores said at
  // their last reading (the note reads no store itself: it is asked on the
  // model's thread).
  virtual std::string skipNote(Ecosystem eco, const std::vector<connector::EcosystemStatus>& statuses,
                               bool passwordStored) = 0;
  // The note of a stored opencode password the server refused.
  virtual std::string credentialRejectedNote() = 0;
  // The note of a Happy bridge that could not be built again (its paths).
  virtual std::string happyMissingNote() = 0;
  // The pane server for herdr's panes; none while the herdr client is missing.
  virtual std::shared_ptr<connector::HerdrPaneServing> herdrPaneServer() = 0;
};

// The connector key store's operations the model calls.
class AppKeyStore {
 public:
  virtual ~AppKeyStore() = default;
  virtual std::vector<connector::DeviceRecord> deviceRecords() = 0;
  virtual void resetIdentity() = 0;
};

// One pairing invitation as the QR code shows it.
struct PairInvitation {
  std::string payload;
  std::int64_t expiresAt = 0;
};

// How the Kiv listener stands: "disabled", "stopped", "starting", "bound" or
// "failed", and the code of its last failure ("network.-1003", ...) when it had one.
struct KivListenerReport {
  std::string state;
  std::optional<std::string> lastFailure;
  friend bool operator==(const KivListenerReport&, const KivListenerReport&) = default;
};

// The Kiv peer listener (the computer's own peer endpoint for phones).
class KivListener {
 public:
  virtual ~KivListener() = default;
  virtual bool enabled() const = 0;
  // Hands the listener the engine, starts it and opens its business gate.
  virtual void attachEngine() = 0;
  virtual void startPairing() = 0;
  virtual bool hasPairedDeviceAccess() const = 0;
  virtual support::Task<std::vector<connector::DeviceRecord>> pairedDevices() = 0;
  virtual support::Task<void> revokePairedDevice(connector::DeviceRecord device) = 0;
  virtual support::Task<PairInvitation> invitation() = 0;
  virtual support::Task<void> stop() = 0;
  virtual KivListenerReport status() const = 0;
};

// An open Happy account link.
class HappyLinkSession {
 public:
  struct Linked {
    support::Bytes accountSecret;
  };
  struct TimedOut {};
  using Outcome = std::variant<Linked, TimedOut>;
  virtual ~HappyLinkSession() = default;
  virtual const std::string& qrPayload() const = 0;
  // None when the waiting task was cancelled.
  virtual support::Task<std::optional<Outcome>> pollUntilResolved() = 0;
};

class HappyLinking {
 public:
  virtual ~HappyLinking() = default;
  // None when no link could be started.
  virtual support::Task<std::shared_ptr<HappyLinkSession>> begin() = 0;
};

// Failures of relay deregistration. `deregisterRejected` carries the relay's
// HTTP status (-1: not an HTTP answer) and its error body's code and reason.
VARN_ENUM(RelayEnrollmentErrorKind, badRelayURL, insecureRelayURL, challengeFailed, deregisterRejected,
          badChallengeResponse, badSigningKeyMaterial)
struct RelayEnrollmentError : std::runtime_error {
  RelayEnrollmentErrorKind kind;
  std::int64_t status = -1;
  std::optional<std::string> code;
  std::optional<std::string> reason;
  RelayEnrollmentError(RelayEnrollmentErrorKind kind, std::string description, std::int64_t status = -1,
                       std::optional<std::string> code = std::nullopt, std::optional<std::string> reason = std::nullopt);
};

// Removal of this computer from the product. Both steps read or delete the
// connector's keys: the model calls them where the stores are called.
class MacRemoval {
 public:
  virtual ~MacRemoval() = default;
  // Deregisters the connector at the relay; throws `RelayEnrollmentError`
  // or the failing step's error.
  virtual support::Task<void> deregister() = 0;
  // Removes the machine manifest (throws when it exists and cannot be
  // removed), then the connector's keys and lineage.
  virtual void deleteLocalIdentity() = 0;
};

// The local control socket.
class ControlSocketPort {
 public:
  virtual ~ControlSocketPort() = default;
  virtual void loadFixedReadBudgetTrial() = 0;
  // Throws when listening fails.
  virtual support::Task<void> start() = 0;
  // For good: a start after it (a start that was still on its way when the
  // companion quit) listens no more.
  virtual void stop() = 0;
  // The shell state it reports, asked from the socket's own task.
  struct ShellState {
    std::string relay;
    bool enrolled = false;
    std::optional<std::string> assemblyNote;
    std::map<std::string, std::string> flowStates;
    std::map<std::string, std::string> provisioningStates;
    friend bool operator==(const ShellState&, const ShellState&) = default;
  };
  virtual void setShellStateProvider(std::function<support::Task<std::optional<ShellState>>()> provider) = 0;
  virtual void setWindowOpener(std::function<support::Task<std::string>(std::string)> opener) = 0;
};

// The process activities: keep the computer awake, the serving of paired
// devices (both the model's), and the display kept awake while the window is
// open (the shell's display sleep guard). Setting an activity that is already
// so is harmless. `holds` says whether an activity begun is had: false when
// the system would not give it (no logind to hold the computer awake).
VARN_ENUM(ProcessActivity, keepAwake, relayService, displayAwake)
class ProcessActivities {
 public:
  virtual ~ProcessActivities() = default;
  virtual void begin(ProcessActivity activity) = 0;
  virtual void end(ProcessActivity activity) = 0;
  virtual bool holds(ProcessActivity activity) const = 0;
};

}  // namespace varn::app
