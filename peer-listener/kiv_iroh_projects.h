#pragma once
// The Kiv listener: this computer's own peer endpoint for paired phones. One
// lives for the whole process; the application creates it with the file log
// sink and starts it at once, and attaches the connector engine when it has
// one (which opens the business gate every request waits behind).
//
// A start attempt, in one task: the listener identity; the endpoint lease
// (a second listener on the endpoint, here or in another process, fails
// there with "endpointAlreadyListening"); the push host id; the image and
// turn archives of the instance directory; the pairing control client; the
// approval store; the pairing session, bound with the request handlers; the
// relay observation; then it stays open until `stop`. A failed step closes
// the attempt's gate, logs "pairingListenerFailed" with its code and marks
// the attempt failed; the next `startPairing` (from `attachEngine`, or the
// pairing pane) starts a fresh one. Records: category "iroh.host", fields
// "listener" (the attempt's id) and "ms" (since the attempt began).
//
// Invitations and paired devices work through the bound session:
//   invitation        waits while an attempt is starting (polling every 150
//                     ms, at most `invitationWaitLimit`, 60 s), re-enrols a
//                     self-enrolled Mac, issues an invitation and answers its
//                     QR text "varn-iroh://pair?ticket=..." and expiry;
//   invitationStatus  the control service's word on one invitation;
//   pairedDevices     the approval store's phones, newest first; a phone
//                     whose revocation stopped halfway (its entry reads
//                     "revoked") is listed with `revoked` set;
//   revokePairedDevice  the session's revocation in its fixed order.
// Without a pairing session they fail with KivListenerFailure::invalidEcosystem.
//
// Thread-safety: every operation may be called from any thread; the state is
// one mutex's, never held across a suspension.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/product_feature.h"
#include "history-images/history_image_http.h"
#include "net/tls_trust.h"
#include "peer-engine/peer_engine.h"
#include "peer-listener/kiv_endpoint_lease.h"
#include "peer-listener/kiv_iroh_identity.h"
#include "peer-listener/kiv_listener_log.h"
#include "peer-listener/kiv_pairing_session.h"
#include "support/clock.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/task_handle.h"

namespace varn::observability {
class LogSink;
}

namespace varn::identity {
class ListableCredentialStore;
}

namespace varn::peer_engine {
class PeerEngine;
}

namespace varn::peer_listener {

class KivBusinessEngine;

// Where the application's listener finds what it needs.
struct KivListenerSettings {
  KivIdentityHosts hosts;            // the pairing control service's and the peer relay's
  net::TlsTrust controlTrust{};      // of the control service's certificate
  history_images::ObjectStorageSettings objectStorage;
  std::optional<std::string> bundleIdentifier;  // none: the product's own
  // Builds that carry their instance directory themselves share one identity
  // and keep approvals in the keychain.
  bool bundleNamesInstanceDirectory = false;
  std::optional<std::filesystem::path> instanceDirectory;  // named at launch
  std::optional<std::filesystem::path> identityFile;       // named at launch
  bool enabled = true;  // false when the connector runs on an injected relay transport
};

// What the listener is built with; `production` fills it for the application.
struct KivListenerEnvironment {
  support::Executor executor;  // the attempts' tasks and the session's actors
  std::shared_ptr<support::Clock> clock;
  std::shared_ptr<observability::LogSink> logSink;  // none: the process-wide log store
  // Enables the history image archive and the turn archive.
  std::optional<std::filesystem::path> instanceDirectory;
  bool enabled = true;
  // The identity of a start attempt.
  std::function<support::Task<KivIrohIdentity>()> identity;
  KivIrohIdentity::MakeControl makeControl;
  // The approval store of an endpoint id.
  std::function<std::shared_ptr<identity::ListableCredentialStore>(const std::string& endpointID)> approvals;
  // Where listings of that store run: off the caller's executor, and for a
  // keychain store in the keychain thread's readings lane, behind what
  // someone waits for (identity/keychain_thread.h). None: `executor`.
  std::optional<support::Executor> approvalsExecutor;
  std::function<std::unique_ptr<KivIrohEndpointLease>(const std::string& endpointID)> lease;
  std::shared_ptr<history_images::IrohHistoryImageHTTP> objectStore;
  std::string computerName = "Mac";
  std::function<bool(domain::ProductFeature)> admitted;
  support::Duration businessWaitLimit = std::chrono::seconds(10);
  support::Duration invitationWaitLimit = std::chrono::seconds(60);
  support::Duration invitationPoll = std::chrono::milliseconds(150);
  // Attached by `KivIrohProjects::make` and kept for the listener's life.
  std::shared_ptr<peer_engine::PeerEngine> engine;

  // The approval store of the application: files in the instance directory's
  // "keychain/iroh-<endpoint id>" when one is named at launch (and the
  // application's bundle does not name it), else the keychain service
  // "varn-tolm.iroh-kiv.<endpoint id>".
  // The application's: the identity of this launch (the identity file, else
  // the identity item with self-enrolment: with such an instance directory a
  // file of its "keychain" folder, `identityStorage`, else the keychain item,
  // reached on the keychain's thread), the control client of the
  // settings, the approval store below, the user's lock folder, this
  // computer's host name, the process's feature runtime; with `engine`, the
  // engine's peer interface (`connector::sharedPeerEngine` in the
  // composition root), attached when the listener is made.
  static KivListenerEnvironment production(const KivListenerSettings& settings, support::Executor executor,
                                           std::shared_ptr<support::Clock> clock,
                                           std::shared_ptr<observability::LogSink> logSink,
                                           std::shared_ptr<peer_engine::PeerEngine> engine = nullptr);

  // The file store of the identity item in an instance directory:
  // "keychain/<service without the instance's suffix>", like the
  // application's other secrets there.
  static std::filesystem::path identityStorage(const std::optional<std::string>& bundleIdentifier,
                                               const std::filesystem::path& instanceDirectory);

  static std::shared_ptr<identity::ListableCredentialStore> approvalStorage(
      const std::string& endpointID, const std::optional<std::filesystem::path>& instanceDirectory,
      bool bundleNamesInstanceDirectory);
};

// One phone paired over the peer path.
struct KivPairedDevice {
  std::string deviceID;  // first 16 hex digits of the key's SHA-256
  support::Bytes publicKey;
  std::optional<std::string> deviceName;
  support::Date pairedAt;  // the entry's creation, or the distant past
  bool revoked = false;    // a revocation under way or stopped halfway
  friend bool operator==(const KivPairedDevice&, const KivPairedDevice&) = default;
};

// How the listener stands, for the pairing pane and the doctor: `disabled`
// (never starts), `stopped` (no attempt yet, or stopped), `starting` (an
// attempt runs, not yet bound), `bound`, or `failed` (the last attempt
// failed; the next `startPairing` tries again). `lastFailure` is the code of
// the last failure, a start attempt's or an invitation's (the codes of
// `listenerFailureCode`), kept until a later one replaces it.
VARN_ENUM(KivListenerState, disabled, stopped, starting, bound, failed)
struct KivListenerStatus {
  KivListenerState state = KivListenerState::stopped;
  std::optional<std::string> lastFailure;
  friend bool operator==(const KivListenerStatus&, const KivListenerStatus&) = default;
};

// The pairing payload the QR code shows.
struct KivPairPayload {
  std::string payload;
  std::int64_t expiresAt = 0;  // Unix seconds
  friend bool operator==(const KivPairPayload&, const KivPairPayload&) = default;
};

class KivIrohProjects : public std::enable_shared_from_this<KivIrohProjects> {
 public:
  static std::shared_ptr<KivIrohProjects> make(KivListenerEnvironment environment);
  ~KivIrohProjects();

  bool enabled() const { return environment_.enabled; }
  // Starts an attempt unless one is running or bound; only a failed one is
  // replaced. Returns at once.
  void startPairing();
  // Remembers the engine (weakly: the caller keeps it), starts pairing,
  // opens the current gate.
  void attachEngine(std::shared_ptr<peer_engine::PeerEngine> engine);
  // Closes the gate and the listener; returns once the server is closed and
  // the lease released.
  support::Task<void> stop();

  support::Task<KivPairPayload> invitation();
  support::Task<InviteStatus> invitationStatus(std::string id);
  support::Task<std::vector<KivPairedDevice>> pairedDevices();
  support::Task<void> revokePairedDevice(KivPairedDevice device);
  bool hasPairedDeviceAccess() const;
  KivListenerStatus status() const;

  // The bound server (for tests and the relay's quit): none before binding.
  std::optional<peer_bindings::IRPCServer> server() const;
  // The failure code of a start step's error ("endpointAlreadyListening", ...).
  static std::string listenerFailureCode(const std::exception_ptr& error);

 private:
  struct Attempt;
  struct PairedDeviceAccess {
    std::shared_ptr<identity::ListableCredentialStore> storage;
    std::function<support::Task<void>(std::string)> revoke;
  };
  explicit KivIrohProjects(KivListenerEnvironment environment);
  support::Task<void> run(std::shared_ptr<Attempt> attempt);
  support::Task<void> bindAndServe(std::shared_ptr<Attempt> attempt);
  // Finishes each revocation the store shows stopped halfway (its phone
  // marked "revoked"): the service told, the approval removed.
  static support::Task<void> finishRevocations(PairedDeviceAccess access, support::Executor storeExecutor,
                                               KivListenerLog log, std::string listenerID);
  void log(const Attempt& attempt, std::string message, bool error = false, std::optional<std::string> code = {}) const;

  const KivListenerEnvironment environment_;
  mutable std::mutex mutex_;
  std::optional<KivPairingSession> pairing_;             // guarded by mutex_
  std::optional<PairedDeviceAccess> access_;             // guarded by mutex_
  std::optional<peer_bindings::IRPCServer> server_;      // guarded by mutex_
  support::TaskHandle<void> listener_;                   // guarded by mutex_
  bool startupFailed_ = false;                           // guarded by mutex_
  std::optional<std::string> lastFailure_;               // guarded by mutex_
  std::shared_ptr<KivBusinessEngine> gate_;              // guarded by mutex_
  std::weak_ptr<peer_engine::PeerEngine> attachedEngine_;          // guarded by mutex_
};

}  // namespace varn::peer_listener
