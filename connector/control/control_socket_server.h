#pragma once
// The local control socket's server: each connection carries one JSON
// request from a local tool and its answer (control_protocol.h). It
// dispatches the actions against the `ConnectorEngine` facade and
// the collaborators the application hands it: ecosystem discovery, the key
// store, the pairing configuration, the bridging preferences and, when the
// application runs a Kiv peer listener, that listener's pairing and device
// operations; later the shell installs the window opener, the update handler
// and its state provider.
//
// Made with `std::make_shared`; `start()` opens the socket
// (control_socket_listener.h), `stop()` closes it. The wiring slots and the
// semantic idempotency state each have their own lock, held only to copy or
// check; the read budget reload runs one at a time under the reload lock.
//
// The application starts it with one call, `startControlSocket` (below).

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "connector/control/control_payloads.h"
#include "connector/control/control_protocol.h"
#include "connector/control/read_budget_file.h"
#include "connector/model/device_record.h"
#include "connector/model/ecosystem.h"
#include "observability/semantic_action_audit_line.h"
#include "pairing/pairing_code.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/date.h"
#include "support/json_fwd.h"
#include "support/task.h"

namespace varn::connector {

class ConnectorEngine;
class ControlSocketListener;
class EcosystemDiscovering;
class DeviceKeyStoring;
class BridgingPreferencesStoring;

namespace control_detail {
struct ActionRows;
}

// The pairing inputs of local pairing codes.
struct PairingConfig {
  // How long a device token the code carries stays valid: a year. A paired
  // device renews it by pairing again (a new "pair").
  static constexpr double deviceTokenLifetimeSeconds = 365.0 * 24 * 3600;

  std::string relay;
  double window = 300;  // seconds a code stays valid
  pairing::Capabilities capabilities{15};
  pairing::Mode mode = pairing::RelayMode{};
  // Signs a device token for (device id, expiry in whole seconds since 1970);
  // throws on failure. Absent: codes carry no token and no device id is made.
  std::function<std::string(const std::string& deviceID, std::int64_t expiresAt)> deviceTokenSigner;
  // The fingerprints of earlier connector keys (the lineage store's).
  std::function<std::vector<std::string>()> lineageFingerprints;
  std::optional<std::string> machineID;
};

// A pairing code from the peer listener, and an invitation's state.
struct IssuedPairingCode {
  std::string payload;
  std::int64_t expiresAt = 0;
};
struct PairInviteState {
  std::string state;  // "ready", "pairing", "paired", "expired"
  std::int64_t expiresAt = 0;
};

// The peer listener's paired devices; when given they take the engine's place
// for "devicesList" and "devicesRevoke".
struct PairedDeviceOperations {
  std::function<support::Task<std::vector<DeviceRecord>>()> list;  // may throw
  std::function<support::Task<void>(DeviceRecord)> revoke;         // may throw
};

// The application's self-update; its implementation hops to its own main
// thread. Neither member fails.
class CompanionUpdateHandling {
 public:
  virtual ~CompanionUpdateHandling() = default;
  virtual support::Task<void> checkForUpdates() = 0;
  virtual support::Task<std::string> updateStatusSummary() = 0;
};

using WindowOpener = std::function<support::Task<std::string>(std::string windowID)>;

// Why a doctor export wrote nothing. Each is answered with its code: the
// first two "badRequest", `targetExists` "exportTargetExists",
// `notRegularFile` "exportTargetNotFile", `linkedFolder`
// "exportFolderLinked", the others "exportFailed".
enum class ExportRefusal {
  emptyPath,
  relativePath,    // it would land wherever the companion was started
  targetExists,    // a regular file is there and the request did not ask to replace it
  notRegularFile,  // a folder, a link, a FIFO, a socket or a device is there (seen without following a link)
  noFolder,        // its folder does not exist, or is no folder
  notPermitted,
  diskFull,
  readOnly,
  writeFailed,  // any other failure of the system
  linkedFolder,  // a folder on the way to the path is a link (links are not followed)
};

// What is wrong with a request the socket cannot read.
enum class BadRequestKind {
  notARequest,    // no JSON object, or one without what every request has
  missingField,   // a key its action needs is not there
  wrongField,     // a key holds a value of another kind
  unknownAction,  // "action" names none of the socket's actions
};

// The user's sentences for the failures a person meets at the socket, in the
// user's language, as the companion's window words them. An answer keeps its
// code; the sentence takes the place of its message. Each may be absent,
// which keeps the socket's own message.
struct ControlSentences {
  // Pairing could not start, for the peer listener's last failure code
  // (none when it has none); also beside that code in the doctor's answer.
  std::function<std::string(const std::optional<std::string>& listenerFailure)> pairingUnavailable;
  // "openWindow" while the companion has no window (no display).
  std::function<std::string()> noWindow;
  // "openWindow" of a window the companion does not have; `windows` are those it has.
  std::function<std::string(const std::string& window, const std::vector<std::string>& windows)> unknownWindow;
  // The doctor's export wrote nothing at `path`; `systemError` is the
  // symbolic name of the system's error for `writeFailed` ("EIO"), else empty.
  std::function<std::string(ExportRefusal refusal, const std::string& path, const std::string& systemError)>
      exportRefused;
  // A connection past the socket's connection limit.
  std::function<std::string()> busy;
  // A request the socket cannot read: the key at fault (for an unknown
  // action, its name), the request's action where it names one, and the
  // actions a user may send (`controlUserActionNames`).
  std::function<std::string(BadRequestKind kind, const std::string& key, const std::string& action,
                            const std::vector<std::string>& actions)>
      badRequest;
  // "devicesRevoke" of an id no paired device has.
  std::function<std::string(const std::string& id)> noSuchDevice;
  // "ecoEnable" or "ecoDisable" of a name that is no agent tool's.
  std::function<std::string(const std::string& eco)> unknownEcosystem;
  // "status" and "doctor" while the keyring is being asked (its own prompt
  // open, waiting for the user, when `prompting`): their figures of the
  // stores are those read at `readAt` (a local time), none before a first
  // reading.
  std::function<std::string(bool prompting, const std::optional<support::Date>& readAt)> keyringBusy;
  // "pair" while the keyring holds the listener's start past the wait.
  std::function<std::string(bool prompting)> pairingWaitsForKeyring;
  // A request of another "v" than the socket's 1.
  std::function<std::string(std::int64_t version)> unsupportedVersion;
  // An action that needs the connector before it has started
  // ("connectorUnreachable").
  std::function<std::string()> notStarted;
  // The paired devices could not be read ("deviceInventoryUnavailable"), or
  // a revocation could not be finished ("deviceRevocationFailed").
  std::function<std::string()> devicesUnreadable;
  std::function<std::string()> revocationUnfinished;
  // "updateCheck" of a companion without an updater.
  std::function<std::string()> noUpdater;
};

// What "pair" answers while the peer listener's start waits for the
// keyring past the bounded wait: the listener goes on, and a later "pair"
// gets its code. Thrown by the application's `issuePairingCode`.
struct PairingWaitsForKeyring : std::runtime_error {
  explicit PairingWaitsForKeyring(bool waitsForPrompt)
      : std::runtime_error("the keyring is still being asked"), prompting(waitsForPrompt) {}
  bool prompting;
};
using ShellStateProvider = std::function<support::Task<std::optional<SemanticShellStatePayload>>()>;

class ControlSocketServer : public std::enable_shared_from_this<ControlSocketServer> {
 public:
  struct Wiring {
    std::shared_ptr<EcosystemDiscovering> discovery;
    std::filesystem::path socketPath;
    std::optional<PairingConfig> pairing;
    std::shared_ptr<DeviceKeyStoring> keyStore;
    // The peer listener's three hooks: all or none.
    std::function<support::Task<IssuedPairingCode>()> issuePairingCode;
    std::function<support::Task<PairInviteState>(std::string)> readPairInviteStatus;
    std::optional<PairedDeviceOperations> pairedDevices;
    // The peer listener's state for "doctor"; absent without a listener.
    std::function<ListenerEntry()> listenerState;
    std::shared_ptr<BridgingPreferencesStoring> bridging;
    std::optional<std::string> buildVersion;
    std::int64_t protocolVersion = 1;
    std::function<void(observability::SemanticActionAuditLine)> auditLog;
    ControlSentences sentences;
    // The windows "openWindow" may name; empty: any name goes to the opener.
    std::vector<std::string> windows;
    // Told the error's description when the socket could not start (it is
    // logged as "controlSocketFailed" too).
    std::function<void(const std::string& description)> startFailed;
    // While the companion's start waits for the keyring, the sentence that
    // says so ("status" answers it, "doctor" carries it and reads no key
    // store meanwhile); none otherwise. Absent: the start never says so.
    std::function<std::optional<std::string>()> startWait;
    // Where the key store's and the push slots' reads run when they may wait
    // (the keyring's own thread); none: where the request runs. "status"
    // and "doctor" wait `storesWait` for them at most, then answer from the
    // stores' last reading, saying when it was made and that the keyring is
    // being asked; the reading goes on, and the next answer takes it.
    std::optional<support::Executor> storesExecutor;
    support::Duration storesWait = std::chrono::milliseconds(500);
    // Whether the keyring's own prompt is on screen, for that sentence.
    std::function<bool()> keyringPrompting;
    // The socket's read timeout and connection limit.
    support::Duration readTimeout = std::chrono::seconds(10);
    std::size_t connectionLimit = 32;
  };

  // How many accepted idempotency keys the semantic actions remember.
  static constexpr std::size_t semanticKeyMemory = 64;

  ControlSocketServer(ConnectorEngine& engine, Wiring wiring);
  ~ControlSocketServer();

  static std::filesystem::path defaultSocketPath();
  static bool anotherInstanceOwns(const std::filesystem::path& socketPath);

  // Opens the socket (throws as `ControlSocketListener::start`; a failure
  // is logged and told to `Wiring::startFailed` first).
  void start();
  void stop();
  bool isListening() const;
  const std::filesystem::path& socketPath() const { return wiring_.socketPath; }

  // The answer of one request line, and of one decoded request. Never fail.
  support::Task<ControlResponse> handle(support::Bytes rawRequest);
  support::Task<ControlResponse> handle(ControlRequest request);

  void setUpdateHandler(std::shared_ptr<CompanionUpdateHandling> handler);
  void setShellStateProvider(ShellStateProvider provider);
  void setWindowOpener(WindowOpener opener);

  // Gives the engine the read budgets file's timeouts (the production ones
  // without a valid file); the outcome is dropped.
  void loadFixedReadBudgetTrial();

  // --- the actions (the dispatcher's; public for the semantic actions' reuse and tests) ---
  support::Task<ControlResponse> status();
  support::Task<ControlResponse> doctor(std::optional<std::string> exportPath, bool replace);
  support::Task<ControlResponse> pair();
  support::Task<ControlResponse> pairInviteStatus(std::string id);
  support::Task<ControlResponse> devicesList();
  support::Task<ControlResponse> devicesRevoke(std::string id);
  support::Task<std::vector<EcoEntry>> ecoEntries();
  support::Task<ControlResponse> ecoSet(Ecosystem eco, bool enabled);
  static ControlResponse unknownEco(std::string_view eco);
  support::Task<ControlResponse> updateStatus();
  support::Task<ControlResponse> updateCheck(bool background);
  support::Task<ControlResponse> semanticState();
  support::Task<ControlResponse> semanticAction(std::string idempotencyKey, std::string kind,
                                                std::map<std::string, std::string> params);
  support::Task<ControlResponse> openWindow(std::string window);
  ControlResponse reloadReadBudget();

  // The shared failure of actions that need a started engine, with the
  // application's sentence when it gave one.
  ControlResponse unreachable() const;
  // The same in the socket's own words (the server already gone).
  static ControlResponse engineUnreachable();
  // "deviceRevocationFailed", with the application's sentence when it gave one.
  ControlResponse revocationFailed() const;
  // "pairingUnavailable" with the sentence of the listener's last failure
  // when the application gave sentences, else `ownWords`.
  ControlResponse listenerUnavailable(std::string ownWords) const;
  // The short form of an id: lower-cased, "-" removed, the first 12 characters.
  static std::string shortForm(std::string_view id);

 private:
  friend struct control_detail::ActionRows;

  std::string applyProductionReadBudget();
  ControlResponse exportRefused(ExportRefusal refusal, const std::string& path, int systemError = 0) const;
  ControlResponse unreadable(const support::DecodeError& error, std::string_view line) const;
  ControlResponse unknownEcoAnswer(std::string_view eco) const;
  ControlResponse noSuchDevice(const std::string& id) const;
  void noteStartFailure(const std::exception& error);
  ControlResponse finishControl(std::string_view service, ControlResponse response, support::Date started);
  support::Task<ControlResponse> dispatch(ControlRequest request);
  support::Task<ControlResponse> semanticPair();
  support::Task<ControlResponse> semanticDevicesRevoke(const std::map<std::string, std::string>& params);
  support::Task<ControlResponse> semanticEcoSet(std::string kind, const std::map<std::string, std::string>& params);
  support::Task<ControlResponse> semanticUpdateCheck(const std::map<std::string, std::string>& params);
  std::shared_ptr<CompanionUpdateHandling> updateHandler();
  // The peer listener's device list and revocation; none / false when they fail.
  support::Task<std::optional<std::vector<DeviceRecord>>> listenerDevices();
  support::Task<bool> listenerRevoke(DeviceRecord record);

  ConnectorEngine& engine_;
  Wiring wiring_;
  std::shared_ptr<ControlSocketListener> listener_;

  mutable std::mutex slotsMutex_;
  std::shared_ptr<CompanionUpdateHandling> updateHandler_;  // guarded by slotsMutex_
  ShellStateProvider shellProvider_;                        // guarded by slotsMutex_
  WindowOpener windowOpener_;                               // guarded by slotsMutex_

  std::mutex semanticMutex_;
  std::set<std::string> consumedKeys_;    // guarded by semanticMutex_
  std::deque<std::string> consumedOrder_;  // guarded by semanticMutex_

  std::mutex reloadMutex_;  // one read budget reload at a time

  struct StoresReadings;
  struct StoresAnswer;
  support::Task<StoresAnswer> storesReading();
  std::shared_ptr<StoresReadings> readings_;
};

// What the application calls once its engine is built: makes the server with
// `wiring`, loads the read budgets file into the engine and opens the socket.
// Answers the server (to wire the shell's slots into and stop at exit) and,
// when the socket could not be opened, the error's description for the
// assembly notes; the server is answered either way.
struct ControlSocketStart {
  std::shared_ptr<ControlSocketServer> server;
  std::optional<std::string> failure;
};
ControlSocketStart startControlSocket(ConnectorEngine& engine, ControlSocketServer::Wiring wiring);

}  // namespace varn::connector
