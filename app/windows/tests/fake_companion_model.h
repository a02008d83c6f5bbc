/*
 * Lets a test play everything around a pane without real time, bus or desktop. The test creates an
 * Environment, hands its context() to the pane and sets members of the fake model and desktop.
 * Operations started by the pane are coroutines on the environment's io_context, and they move on
 * only in run() and advance(). Model, listener and toasts share one manual clock, so a delay ends
 * exactly when the test advances past it. What the pane did is then read from counters and lists.
 */
#pragma once
// Fakes of what the panes need, for the view-model and render tests: the
// model's published state as plain members (call `publish()` after changing
// them), operations that record their calls and take their time on the test's
// manual clock, a scripted Kiv listener and desktop services.
#include <QGuiApplication>

#include <boost/asio/io_context.hpp>

#include <deque>
#include <stdexcept>
#include <variant>

#include "app/windows/companion_model.h"
#include "app/windows/device_management_model.h"
#include "app/windows/language_theme.h"
#include "support/clock.h"
#include "support/task_handle.h"
#include "ui/theme/toast_presenter.h"
#include "ui/theme/tests/qt_test_app.h"

namespace varn::app::fakes {

// One application for the whole process, created on the first call and never deleted, so it
// outlasts the environments that refer to it. argc and argv are static because Qt keeps referring
// to them after the constructor. The scene graph is chosen before the application exists.
inline QGuiApplication& guiApp() {
  ui::testing::chooseTestSceneGraph();
  static int argc = 1;
  static char name[] = "app_windows_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

struct InvitationFailure : std::runtime_error {
  InvitationFailure() : std::runtime_error("pairing control service refused") {}
};

// Answers invitation requests from a script, one entry per request. With a failure followed by a
// payload, the first request throws, the second returns the payload and the third throws again
// because the script has run out.
class FakeListener : public PairingListener {
 public:
  explicit FakeListener(support::Clock& clock) : clock_(clock) {}
  bool enabled() const override { return enabledFlag; }
  void prepareForInvitation() override { ++prepared; }
  void askAgain() override { ++askedAgain; }
  support::Task<PairPayloadWire> invitation() override {
    // Counted before the wait, so a test can see a request that is still under way.
    ++requests;
    co_await clock_.sleep(delay);
    // Looked at after the sleep, so an entry added while a request waits still serves that
    // request.
    if (scripted.empty()) throw InvitationFailure();
    // A copy, since pop_front() destroys the entry it came from.
    auto next = scripted.front();
    scripted.pop_front();
    if (std::holds_alternative<std::monostate>(next)) throw InvitationFailure();
    co_return std::get<PairPayloadWire>(next);
  }
  std::optional<std::string> lastFailure() const override { return failureCode; }
  KeyringWait keyringWait() const override { return keyring; }
  bool starting() const override { return startingFlag; }
  KeyringWait keyring = KeyringWait::none;
  bool startingFlag = false;

  bool enabledFlag = true;
  int prepared = 0;
  int askedAgain = 0;
  int requests = 0;
  support::Duration delay = std::chrono::milliseconds(100);
  std::deque<std::variant<std::monostate, PairPayloadWire>> scripted;  // monostate: a failure
  std::optional<std::string> failureCode;  // what lastFailure answers

 private:
  support::Clock& clock_;
};

// Getters hand out the members below, mostly by reference, so a change by the test can be read at
// once; a pane that waits for the signal learns of it only through publish(). The setters the
// panes call publish by themselves.
class FakeModel : public CompanionModel {
 public:
  explicit FakeModel(support::Clock& clock) : listener(clock), clock_(clock) {}

  void publish() { Q_EMIT changed(); }

  connector::EngineState engineState() const override { return engineStateValue; }
  const std::map<Ecosystem, bool>& caps() const override { return capsValue; }
  const std::map<Ecosystem, bool>& bridgingEnabled() const override { return bridgingValue; }
  const std::set<Ecosystem>& assembledBridges() const override { return assembledValue; }
  const std::set<Ecosystem>& pendingRestartBridges() const override { return pendingRestartValue; }
  const std::vector<connector::EcosystemStatus>& statuses() const override { return statusesValue; }
  const std::vector<connector::DeviceRecord>& devices() const override { return devicesValue; }
  const std::set<std::string>& revokingDeviceIDs() const override { return revokingValue; }
  bool deviceRevocationFailed() const override { return revocationFailedValue; }
  void setDeviceRevocationFailed(bool failed) override {
    revocationFailedValue = failed;
    publish();
  }
  const std::optional<std::string>& assemblyNote() const override { return assemblyNoteValue; }
  const std::map<Ecosystem, ProvisioningRowState>& provisioningStates() const override { return provisioningValue; }
  const std::map<Ecosystem, EcoFlowState>& flowStates() const override { return flowValue; }
  std::int64_t pairingRefreshGeneration() const override { return generation; }
  void setRepairConfirmPresented(bool presented) override {
    repairConfirmPresented = presented;
    publish();
  }
  bool preventIdleSystemSleep() const override { return preventIdle; }
  bool keepAwakeUnavailable() const override { return keepAwakeFound; }
  // Set by a test to make switching keep-awake on fail.
  bool keepAwakeRefused = false;
  bool keepAwakeFound = false;  // a refusal found (as the model finds out first)
  int keepAwakeStores = 0;
  // With a refusal set, asking for true records the refusal, stores false and publishes, so the
  // switch springs back. Asking for false never touches the recorded refusal. The store count
  // rises in both cases.
  void setPreventIdleSystemSleep(bool prevent) override {
    if (prevent && keepAwakeRefused) {
      keepAwakeFound = true;
      prevent = false;
    }
    preventIdle = prevent;
    ++keepAwakeStores;
    publish();
  }
  bool canRequestPhoneAuthorization() const override { return canRequestAuthorization; }
  bool hasUpdater() const override { return false; }
  void checkForUpdates() override { ++updateChecks; }
  std::vector<Ecosystem> admittedEcosystems() const override { return admitted; }
  // Leaves out Happy and keeps the admitted order; the default list gives paseo, herdr and
  // opencode.
  std::vector<Ecosystem> ecosystemsShownOnPairingPage() const override {
    std::vector<Ecosystem> shown;
    for (Ecosystem eco : admitted) {
      if (eco != Ecosystem::happy) shown.push_back(eco);
    }
    return shown;
  }
  // A fixed text, because a flow counts as a rejected password only when its failure reason equals
  // this one exactly; any other reason is an ordinary failure.
  std::string opencodeCredentialRejectedReason() const override { return "The server rejected the password."; }
  bool openCodeCredentialSeeded() const override { return openCodeSeeded; }
  PairingListener& pairingListener() override { return listener; }

  // Records the ID alone and leaves the device list and the revoking set as they are; a test that
  // needs them changed does it itself.
  support::Task<void> revoke(connector::DeviceRecord device) override {
    revoked.push_back(device.deviceID());
    co_return;
  }
  support::Task<void> refreshEcosystems() override {
    // Raised before the sleep, so a refresh counts from its start, even if the pane that asked for
    // it is gone by the end.
    ++refreshes;
    co_await clock_.sleep(refreshDelay);
  }
  support::Task<void> setBridging(Ecosystem eco, bool enabled) override {
    bridgingCalls.emplace_back(eco, enabled);
    co_return;
  }
  // Goes into the shared list of calls, whose order tests compare. Revocations, refreshes and
  // bridging changes have records of their own and do not appear there.
  support::Task<void> applyEcoLifecycle() override {
    calls.push_back("applyEcoLifecycle");
    co_return;
  }
  void refreshSyncProjections() override { calls.push_back("refreshSyncProjections"); }
  support::Task<void> restartOpencodeCredential() override {
    calls.push_back("restartOpencodeCredential");
    co_return;
  }
  support::Task<void> evaluateProvisioningConditions() override {
    calls.push_back("evaluateProvisioningConditions");
    co_return;
  }
  support::Task<void> flushLogs() override {
    calls.push_back("flushLogs");
    co_return;
  }
  // The target is recorded before the wait and the possible failure, so a failed export shows up
  // in exportedTo too. The exception comes only after 10 ms on the clock.
  support::Task<std::filesystem::path> exportDiagnosticsPackage(std::filesystem::path file) override {
    calls.push_back("export");
    exportedTo.push_back(file);
    co_await clock_.sleep(std::chrono::milliseconds(10));
    if (!exportSucceeds) throw std::runtime_error("disk full");
    co_return file;
  }
  std::vector<std::filesystem::path> exportedTo;
  // Reports failure unless the test sets removeSucceeds, and takes removeTakes on the manual
  // clock, which leaves time to look at the pane meanwhile.
  support::Task<bool> removeThisMac() override {
    calls.push_back("remove");
    co_await clock_.sleep(removeTakes);
    co_return removeSucceeds;
  }

  connector::EngineState engineStateValue = connector::EngineState::idle;
  std::map<Ecosystem, bool> capsValue;
  std::map<Ecosystem, bool> bridgingValue;
  std::set<Ecosystem> assembledValue;
  std::set<Ecosystem> pendingRestartValue;
  std::vector<connector::EcosystemStatus> statusesValue;
  std::vector<connector::DeviceRecord> devicesValue;
  std::set<std::string> revokingValue;
  bool revocationFailedValue = false;
  std::optional<std::string> assemblyNoteValue;
  std::map<Ecosystem, ProvisioningRowState> provisioningValue;
  std::map<Ecosystem, EcoFlowState> flowValue;
  std::int64_t generation = 0;
  bool repairConfirmPresented = false;
  bool preventIdle = false;
  bool canRequestAuthorization = true;
  int updateChecks = 0;
  std::vector<Ecosystem> admitted{Ecosystem::happy, Ecosystem::paseo, Ecosystem::herdr, Ecosystem::opencode};
  bool openCodeSeeded = false;
  FakeListener listener;
  std::vector<std::string> revoked;
  int refreshes = 0;
  support::Duration refreshDelay = std::chrono::milliseconds(200);
  std::vector<std::pair<Ecosystem, bool>> bridgingCalls;
  std::vector<std::string> calls;
  bool exportSucceeds = true;
  bool removeSucceeds = false;
  support::Duration removeTakes = std::chrono::milliseconds(10);

 private:
  support::Clock& clock_;
};

// Answers at once and on the caller's stack: the callbacks for a file not shown and for a chosen
// file run before the method returns, so a caller must be ready for them by then.
class FakeDesktop : public DesktopServices {
 public:
  bool openUrl(const std::string& url) override {
    // A refused URL is not recorded, so opened lists just those that did open.
    if (!handlesUrls) return false;
    opened.push_back(url);
    return true;
  }
  void revealFile(const std::filesystem::path& file, std::function<void()> notShown) override {
    if (!showsFiles) {
      notShown();
      return;
    }
    revealed.push_back(file);
  }
  std::filesystem::path downloadFolder() const override { return "/home/user/Downloads"; }
  // The user's answer, at once: the file `saveAs` names, or none (cancelled).
  void chooseSaveFile(const std::filesystem::path& proposed,
                      std::function<void(std::optional<std::filesystem::path>)> chosen) override {
    proposedFiles.push_back(proposed);
    chosen(saveAs);
  }
  void openLoginItemSettings() override { ++loginItemSettingsOpened; }
  bool setClipboardText(const std::string& text) override {
    if (!clipboardAccepts) {
      // A refused copy also empties the clipboard, so a test cannot mistake an earlier text for
      // the new one.
      clipboard.clear();
      return false;
    }
    clipboard = text;
    return true;
  }
  std::optional<std::string> hostName() const override { return host; }
  // Locale and time zone are fixed, which keeps formatted dates the same on every machine.
  std::string currentLocale() const override { return "en_US"; }
  std::string timeZone() const override { return "UTC"; }
  std::optional<std::string> shortVersion() const override { return shortVersionValue; }
  std::optional<std::string> buildVersion() const override { return buildValue; }

  // Without a browser or a file manager nothing opens.
  bool handlesUrls = true;
  bool showsFiles = true;
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> revealed;
  std::optional<std::filesystem::path> saveAs = std::filesystem::path("/tmp/diagnostics.zip");
  std::vector<std::filesystem::path> proposedFiles;
  int loginItemSettingsOpened = 0;
  bool clipboardAccepts = true;
  std::string clipboard;
  // Without a value the host is unknown, which makes a pane use its fallback name.
  std::optional<std::string> host = "workstation";
  std::optional<std::string> shortVersionValue = "1.4.0";
  std::optional<std::string> buildValue = "812";
};

// A login item that is on and takes every change; settings that hold nothing.
class EnabledLoginItem : public LoginItem {
 public:
  LoginItemStatus status() const override {
    ++statusReads;
    return LoginItemStatus::enabled;
  }
  // Mutable because status() is const yet counts how often it is asked.
  mutable int statusReads = 0;
  void registerItem() override {}
  void unregisterItem() override {}
};
class NoSettings : public SettingsStore {
 public:
  // What setString() is given is dropped, so a read after a write still finds nothing and callers
  // use their defaults.
  std::optional<std::string> string(std::string_view) const override { return std::nullopt; }
  void setString(std::string_view, std::string_view) override {}
};

// The io_context, manual clock, model and desktop of one test.
struct Environment {
  // The order of the members matters: the application comes before the Qt objects, and the
  // io_context and clock before the model and toasts that use them. Destruction goes the other way
  // round.
  QGuiApplication& app = guiApp();
  boost::asio::io_context ioc;
  support::ManualClock clock{support::Date{}, support::Instant{}};
  FakeModel model{clock};
  FakeDesktop desktop;
  ui::ToastPresenter toasts{ioc.get_executor(), clock, std::chrono::seconds(3)};
  PaneContext context() { return PaneContext{model, desktop, ioc.get_executor(), clock, toasts}; }
  void run() {
    // An io_context that has run out of work is stopped, and poll() would then return without
    // running anything. poll() itself runs what is ready and does not wait.
    ioc.restart();
    ioc.poll();
  }
  void advance(support::Duration by) {
    // Lets tasks just started reach their sleep before the clock moves. Otherwise a 200 ms refresh
    // followed by advance(200ms) would begin its sleep at 200 and still be waiting; this way it is
    // due, and the second run finishes it.
    run();
    clock.advance(by);
    run();
  }
};

inline connector::EcosystemStatus installed(Ecosystem eco, std::string detail = "ok",
                                            std::optional<bool> healthy = std::nullopt) {
  return connector::EcosystemStatus{eco, connector::DiscoveryState::installed(std::move(detail)), healthy};
}
inline connector::EcosystemStatus notInstalled(Ecosystem eco) {
  return connector::EcosystemStatus{eco, connector::DiscoveryState::notInstalled(), std::nullopt};
}

// A model with something in every pane: tools installed, healthy and not,
// two phones, a failed opencode flow, a waiting happy flow, assembly notes
// and one scripted invitation.
inline void fillSampleState(FakeModel& m) {
  m.statusesValue = {installed(Ecosystem::happy), installed(Ecosystem::paseo, "ok", true),
                     notInstalled(Ecosystem::herdr), installed(Ecosystem::opencode, "auth-required: 401")};
  m.capsValue = {{Ecosystem::happy, true}, {Ecosystem::paseo, true}};
  m.assembledValue = {Ecosystem::happy, Ecosystem::paseo};
  m.devicesValue = {connector::DeviceRecord({1, 2, 3}, std::string("Ada's phone"), support::Date{788572800}),
                    connector::DeviceRecord({4, 5, 6}, std::nullopt, kDistantPast)};
  // Uses the model's own rejection text, so the flow shows as a rejected password and not as a
  // plain failure.
  m.flowValue[Ecosystem::opencode] = EcoFlowState{EcoFlowState::Failed{m.opencodeCredentialRejectedReason()}};
  m.flowValue[Ecosystem::happy] = EcoFlowState{EcoFlowState::WaitingPhone{true}};
  // Two notes in one string, separated by a semicolon.
  m.assemblyNoteValue = "herdr socket not found at /run/user/1000/herdr.sock;Paseo daemon not detected";
  // Replaces the script with a single entry, so a second request for an invitation fails.
  m.listener.scripted = {PairPayloadWire{"varntolm://pair?v=1&invite=Qm9vdHN0cmFwLWludml0YXRpb24", 978307200 + 300}};
}

}  // namespace varn::app::fakes
