/*
 * Builds the peer listener from the launch data and adapts it to the model's port: calls go on to
 * KivIrohProjects, and its results are rewritten as the model's own types. Invitations pass
 * through PairingCodeOnShow, whose two callbacks reach the same projects object, so the pairing
 * pane and the control socket share one code. setPeerEngine has to come before attachEngine, which
 * otherwise does nothing. Installing an identity at the end is a separate path that needs no
 * listener.
 */
#include "app/shell/kiv_listener_assembly.h"

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <utility>

#include "app/shell/kiv_build_hosts.h"
#include "identity/keychain_credential_store.h"
#include "identity/keychain_thread.h"
#include "peer-engine/peer_engine.h"
#include "peer-listener/kiv_iroh_identity.h"
#include "peer-listener/kiv_iroh_projects.h"
#include "peer-protocol/pairing_records.h"
#include "store/tolm_store.h"
#include "support/error.h"
#include "support/task_handle.h"

namespace varn::app {

std::shared_ptr<CompanionKivListener> CompanionKivListener::make(const InstanceLayout& layout,
                                                                 const LaunchArguments& arguments,
                                                                 support::Executor executor,
                                                                 std::shared_ptr<support::Clock> clock,
                                                                 std::shared_ptr<observability::LogSink> log,
                                                                 bool enabled) {
  peer_listener::KivListenerSettings settings;
  settings.hosts = kivIdentityHosts();
  settings.objectStorage.host = kivObjectStorageHost();
  // The instance directory named at launch picks the identity's keychain
  // service and keeps the phones' approvals in its files.
  settings.instanceDirectory = layout.instanceDirectory;
  // An identity file named by a relative path fails the listener's start
  // attempts (logged with their code), not the launch.
  std::exception_ptr identityFileError;
  // pairingIdentityFile throws when the flag is there without an absolute path; with no flag it
  // returns nothing and the identity file stays unset.
  try {
    settings.identityFile = KivLaunchArguments::pairingIdentityFile(arguments);
  } catch (const std::filesystem::filesystem_error&) {
    identityFileError = std::current_exception();
  }
  settings.enabled = enabled;
  // The clock is copied, not moved, because the listener's constructor below needs it too.
  peer_listener::KivListenerEnvironment environment =
      peer_listener::KivListenerEnvironment::production(settings, std::move(executor), clock, std::move(log));
  if (identityFileError) {
    // Replaces the production identity source, so each attempt to load the identity reports the
    // launch's error again.
    environment.identity = [identityFileError]() -> support::Task<peer_listener::KivIrohIdentity> {
      std::rethrow_exception(identityFileError);
      // Never reached, but its co_return makes the lambda a coroutine: the error then arrives
      // through the task instead of being thrown by the call itself.
      co_return peer_listener::KivIrohIdentity{};
    };
  }
  // The image and turn archives: in the instance directory, else beside the
  // control socket.
  environment.instanceDirectory = layout.instanceDirectory ? *layout.instanceDirectory : layout.socketPath.parent_path();
  auto projects = peer_listener::KivIrohProjects::make(std::move(environment));
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<CompanionKivListener>(new CompanionKivListener(std::move(projects), std::move(clock)));
}

PairingCodeOnShow::PairingCodeOnShow(Issue issue, Unclaimed unclaimed, std::shared_ptr<support::Clock> clock)
    : issue_(std::move(issue)), unclaimed_(std::move(unclaimed)), clock_(std::move(clock)) {}

// Works on a copy of the shown code, so the mutex is not held while the pairing service is asked.
// A code issued by another caller in the meantime does not change what this call returns.
support::Task<PairInvitation> PairingCodeOnShow::current() {
  std::optional<PairInvitation> shown;
  {
    const std::lock_guard lock(mutex_);
    shown = shown_;
  }
  const double now = clock_->now().unixSeconds();
  // With expiresAt 1000, a call at 994 has 6 s left and may reuse the code; at 995 exactly 5 s are
  // left, which is not more than the margin, so a new one is issued.
  if (shown && static_cast<double>(shown->expiresAt) - now > kValidityMargin) {
    std::optional<std::string> invite;
    try {
      invite = peer_protocol::IrohPairingInvite::scanned(shown->payload, now).invite;
    } catch (const std::exception&) {
      // Not an invitation this computer can read back: a new one replaces it.
    }
    if (invite) {
      bool unclaimed = true;
      try {
        unclaimed = co_await unclaimed_(*invite);
      } catch (const std::exception& error) {
        // Cancellation has to reach the caller; swallowed here, it would look like an unreadable
        // state and hand out the code.
        if (support::isCancellation(error)) throw;
        // Its state is not to be had now: it stands as the pane shows it.
      }
      // Moves from the local copy; shown_ keeps its value for the next caller.
      if (unclaimed) co_return std::move(*shown);
    }
  }
  co_return co_await fresh();
}

// A failing issue_ throws before shown_ is touched, so the former code stays on show.
support::Task<PairInvitation> PairingCodeOnShow::fresh() {
  PairInvitation issued = co_await issue_();
  // Locked only after the await: a mutex held across a suspension could be unlocked on a different
  // thread. Of two calls at once, the one that locks last sets shown_, and each still returns its
  // own code.
  const std::lock_guard lock(mutex_);
  shown_ = issued;
  co_return issued;
}

// The callbacks copy projects_, so it must be declared before codes_. Their captures live in the
// closures, not in the coroutine frames; codes_ keeps the closures, and must therefore outlive a
// task they started.
CompanionKivListener::CompanionKivListener(std::shared_ptr<peer_listener::KivIrohProjects> projects,
                                           std::shared_ptr<support::Clock> clock)
    : projects_(std::move(projects)),
      codes_(
          [projects = projects_]() -> support::Task<PairInvitation> {
            peer_listener::KivPairPayload payload = co_await projects->invitation();
            co_return PairInvitation{std::move(payload.payload), payload.expiresAt};
          },
          [projects = projects_](std::string invite) -> support::Task<bool> {
            const peer_listener::InviteStatus status = co_await projects->invitationStatus(std::move(invite));
            // Any state other than ready counts as claimed, and makes current issue a new code.
            co_return status.state == peer_listener::InviteState::ready;
          },
          std::move(clock)) {}

CompanionKivListener::~CompanionKivListener() = default;

void CompanionKivListener::setPeerEngine(std::shared_ptr<peer_engine::PeerEngine> engine) {
  peer_ = std::move(engine);
}

bool CompanionKivListener::enabled() const { return projects_->enabled(); }

void CompanionKivListener::attachEngine() {
  // Without an engine the gate stays closed and the requests go on waiting.
  if (peer_) projects_->attachEngine(peer_);
}

void CompanionKivListener::startPairing() { projects_->startPairing(); }

bool CompanionKivListener::hasPairedDeviceAccess() const { return projects_->hasPairedDeviceAccess(); }

support::Task<std::vector<connector::DeviceRecord>> CompanionKivListener::pairedDevices() {
  std::vector<peer_listener::KivPairedDevice> paired = co_await projects_->pairedDevices();
  std::vector<connector::DeviceRecord> records;
  records.reserve(paired.size());
  for (peer_listener::KivPairedDevice& device : paired) {
    records.emplace_back(std::move(device.publicKey), std::move(device.deviceName), device.pairedAt);
  }
  co_return records;
}

// The model's record is only a carrier for the key here. The list is read afresh, and the
// listener's own entry is what gets revoked.
support::Task<void> CompanionKivListener::revokePairedDevice(connector::DeviceRecord device) {
  // The listener revokes its own record of the phone: found by its key.
  std::vector<peer_listener::KivPairedDevice> paired = co_await projects_->pairedDevices();
  for (peer_listener::KivPairedDevice& candidate : paired) {
    if (candidate.publicKey == device.publicKey()) {
      co_await projects_->revokePairedDevice(std::move(candidate));
      co_return;
    }
  }
  // Reached when the key is not in the list just read, so the caller learns that nothing was
  // revoked.
  support::raise(store::TolmError::controlUnavailable, "no paired device matches the ID");
}

support::Task<PairInvitation> CompanionKivListener::invitation() { return codes_.fresh(); }

support::Task<PairInvitation> CompanionKivListener::currentInvitation() { return codes_.current(); }

support::Task<void> CompanionKivListener::stop() {
  // The companion quits: an attempt that waits for the keyring (its prompt
  // up, or a keyring that does not answer) ends now instead of holding the
  // quit.
  identity::stopWaitingForKeyring();
  co_await projects_->stop();
}

KivListenerReport CompanionKivListener::status() const {
  // State and last failure come from one snapshot, so the two belong together.
  const peer_listener::KivListenerStatus status = projects_->status();
  return KivListenerReport{std::string(support::rawValue(status.state)), status.lastFailure};
}

// Reads the identity from standard input and turns the outcome into the result that entryExit
// words for the user.
IdentityInstallResult installListenerIdentity(const LaunchArguments& arguments) {
  identity::KeychainCredentialStore store(peer_listener::KivIrohIdentity::storeService(
      std::nullopt, false, KivLaunchArguments::instanceDirectory(arguments)));
  const peer_listener::KivIdentityInstallExit exit =
      peer_listener::runIdentityInstall(STDIN_FILENO, store, kivIdentityHosts());
  // Failures are told apart by the exact text of the error line. A line not matched below, an
  // empty one included, is reported as identityImportFailed, so a new code needs a case here and
  // in entryExit.
  if (exit.status == 0) return IdentityInstallResult::installed;
  if (exit.standardErrorLine == "invalidConfiguration") return IdentityInstallResult::invalidConfiguration;
  if (exit.standardErrorLine == "identityNotRegistered") return IdentityInstallResult::identityNotRegistered;
  if (exit.standardErrorLine == "identityAlreadyInstalled") return IdentityInstallResult::identityAlreadyInstalled;
  return IdentityInstallResult::identityImportFailed;
}

}  // namespace varn::app
