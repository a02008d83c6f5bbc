#pragma once
// What the companion's panes need of the application model and the platform.
//
// The panes read the model's published state and call its operations; every
// rule of a pane lives in its view model (the *_model.h files), which tests
// drive with fakes of these interfaces and no display. The application model
// (app/model/) implements `CompanionModel`; the Kiv listener's side the pairing
// panel uses is `PairingListener`; the desktop's services are
// `DesktopServices` and `LoginItem`.
//
// Threads: everything here is used on the window's thread. An asynchronous
// operation returns a `support::Task` that the view model starts on that
// thread's executor; its outcome reaches the panes through the published
// state, announced by `changed()` after every assignment (also of an equal
// value), which makes every pane evaluate itself again.

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/model/flow_states.h"
#include "connector/discovery/ecosystem_probing.h"
#include "connector/model/device_record.h"
#include "connector/model/ecosystem.h"
#include "connector/model/engine_values.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::ui {
class ToastPresenter;
}

namespace varn::app {

using connector::Ecosystem;

// One pairing invitation as the pairing panel shows it: the text of the QR
// code and the end of its validity in whole seconds since 1970-01-01 UTC.
struct PairPayloadWire {
  std::string payload;
  std::int64_t expiresAt = 0;
  friend bool operator==(const PairPayloadWire&, const PairPayloadWire&) = default;
};
// From a JSON object with "payload" (a string) and "expiresAt" (an integer),
// both required; other keys are ignored. None for anything else, and for a
// document over `kMaxPairPayloadJsonBytes`.
inline constexpr std::size_t kMaxPairPayloadJsonBytes = 64 * 1024;
std::optional<PairPayloadWire> decodePairPayloadWire(std::string_view json);

// The Kiv listener as the pairing panel uses it.
class PairingListener {
 public:
  virtual ~PairingListener() = default;
  // Whether pairing is offered on this computer; fixed when the listener is made.
  virtual bool enabled() const = 0;
  // Makes sure the listener runs with the engine attached: hands it the
  // engine, starts pairing and opens its business gate. Repeating it is harmless.
  virtual void prepareForInvitation() = 0;
  // The user asks again (↻): the keyring's answer for the run (a refusal,
  // a keyring that did not answer) is set aside, so that the listener's
  // next start may ask the user once more.
  virtual void askAgain() = 0;
  // A new invitation; fails with the service's error, or the cancellation
  // error when the calling task is cancelled.
  virtual support::Task<PairPayloadWire> invitation() = 0;
  // The code of the listener's last failure (its start's or an
  // invitation's: "network.-1003", "keychain.-25308", ...), if it had one.
  virtual std::optional<std::string> lastFailure() const = 0;
  // What the keyring is doing now: nothing, being asked, or showing its own
  // prompt, which waits for the user. Never waits.
  enum class KeyringWait { none, asking, prompting };
  virtual KeyringWait keyringWait() const = 0;
  // Whether the listener's start is under way (not bound, not failed).
  virtual bool starting() const = 0;
};

class CompanionModel : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~CompanionModel() override = default;

  // --- Published state ---------------------------------------------------------
  virtual connector::EngineState engineState() const = 0;
  virtual const std::map<Ecosystem, bool>& caps() const = 0;
  virtual const std::map<Ecosystem, bool>& bridgingEnabled() const = 0;
  virtual const std::set<Ecosystem>& assembledBridges() const = 0;
  virtual const std::set<Ecosystem>& pendingRestartBridges() const = 0;
  virtual const std::vector<connector::EcosystemStatus>& statuses() const = 0;
  virtual const std::vector<connector::DeviceRecord>& devices() const = 0;
  virtual const std::set<std::string>& revokingDeviceIDs() const = 0;
  virtual bool deviceRevocationFailed() const = 0;
  virtual void setDeviceRevocationFailed(bool failed) = 0;
  virtual const std::optional<std::string>& assemblyNote() const = 0;
  virtual const std::map<Ecosystem, ProvisioningRowState>& provisioningStates() const = 0;
  virtual const std::map<Ecosystem, EcoFlowState>& flowStates() const = 0;
  virtual std::int64_t pairingRefreshGeneration() const = 0;
  virtual void setRepairConfirmPresented(bool presented) = 0;
  virtual bool preventIdleSystemSleep() const = 0;
  virtual void setPreventIdleSystemSleep(bool prevent) = 0;
  // Keeping the computer awake is wanted but the system does not allow it.
  virtual bool keepAwakeUnavailable() const = 0;
  virtual bool canRequestPhoneAuthorization() const = 0;
  // Whether an update handle is attached (Linux has none: updates come with
  // the system's packages) and its user-initiated check.
  virtual bool hasUpdater() const = 0;
  virtual void checkForUpdates() = 0;
  // The ecosystems whose product feature is admitted, asked anew on every
  // evaluation (happy, paseo, herdr, opencode order); and those the pairing
  // page shows (the admitted ones without happy).
  virtual std::vector<Ecosystem> admittedEcosystems() const = 0;
  virtual std::vector<Ecosystem> ecosystemsShownOnPairingPage() const = 0;
  // The localised reason of a failed opencode flow whose password was rejected.
  virtual std::string opencodeCredentialRejectedReason() const = 0;
  // Whether an opencode password is stored.
  virtual bool openCodeCredentialSeeded() const = 0;
  virtual PairingListener& pairingListener() = 0;

  // --- Operations ----------------------------------------------------------------
  virtual support::Task<void> revoke(connector::DeviceRecord device) = 0;
  virtual support::Task<void> refreshEcosystems() = 0;
  virtual support::Task<void> setBridging(Ecosystem eco, bool enabled) = 0;
  virtual support::Task<void> applyEcoLifecycle() = 0;
  virtual void refreshSyncProjections() = 0;
  virtual support::Task<void> restartOpencodeCredential() = 0;
  virtual support::Task<void> evaluateProvisioningConditions() = 0;
  // Waits until every log line written so far is on disk.
  virtual support::Task<void> flushLogs() = 0;
  // Writes the diagnostics package to `file` (off the main thread) and
  // answers its path; throws on failure.
  virtual support::Task<std::filesystem::path> exportDiagnosticsPackage(std::filesystem::path file) = 0;
  // True when this computer was removed (the application then quits).
  virtual support::Task<bool> removeThisMac() = 0;

 Q_SIGNALS:
  void changed();
};

// The desktop's services the panes use.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Opens a web or mail address with the user's default handler.
  virtual bool openUrl(const std::string& url) = 0;
  // Shows a file selected in the file manager; `notShown` runs (later, on
  // this thread) when nothing could show it.
  virtual void revealFile(const std::filesystem::path& file, std::function<void()> notShown) = 0;
  // The user's download folder (XDG's "Download" folder, else the home folder).
  virtual std::filesystem::path downloadFolder() const = 0;
  // Asks where to save a file, in a dialog that proposes `proposed`;
  // `chosen` runs later, on this thread, with the path the user chose, or
  // with none when they cancelled (or no dialog could be shown).
  virtual void chooseSaveFile(const std::filesystem::path& proposed,
                              std::function<void(std::optional<std::filesystem::path>)> chosen) = 0;
  // Opens the desktop's settings of programs started at login.
  virtual void openLoginItemSettings() = 0;
  // Replaces the clipboard's content with plain text; false when refused.
  virtual bool setClipboardText(const std::string& text) = 0;
  // The computer's name; none when it has none.
  virtual std::optional<std::string> hostName() const = 0;
  // The user's locale ("en_US") and time zone ("Europe/Berlin").
  virtual std::string currentLocale() const = 0;
  virtual std::string timeZone() const = 0;
  // The application's short version and build, each when known.
  virtual std::optional<std::string> shortVersion() const = 0;
  virtual std::optional<std::string> buildVersion() const = 0;
};

// The application's own entry among the programs started at login.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual LoginItemStatus status() const = 0;
  // Throw on failure.
  virtual void registerItem() = 0;
  virtual void unregisterItem() = 0;
  // Whether the entry at this item's place, when there is one, starts
  // another program that this one leaves as it is (a build tree's program
  // reads the installed program's entry).
  virtual bool leavesEntryAlone() const { return false; }
};

// What open at login starts: the program with its arguments, and what it
// needs of the environment beyond the session's ("NAME=value", given through
// env), so that login starts the same companion as the one that asked.
struct LoginCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};

// What every pane's view model is built with. All must outlive the view
// models. `toasts` is the window's: it says what an action could not do.
struct PaneContext {
  CompanionModel& model;
  DesktopServices& desktop;
  support::Executor executor;
  support::Clock& clock;
  ui::ToastPresenter& toasts;
};

// The fixed display names of the ecosystems (literals, not localisation keys).
std::string_view ecosystemDisplayName(Ecosystem eco);
// Whether the first status of the ecosystem says it is installed.
bool isDiscovered(const std::vector<connector::EcosystemStatus>& statuses, Ecosystem eco);
const connector::EcosystemStatus* firstStatus(const std::vector<connector::EcosystemStatus>& statuses, Ecosystem eco);

}  // namespace varn::app
