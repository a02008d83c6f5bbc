#pragma once
// The Qt side of the program: the main thread's executor, the companion
// model the panes read (the application model's state, announced with
// `changed()` on the main thread), the desktop's services, the process
// activities, and the window with its tray icon.

#include <QObject>
#include <QTimer>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>

#include "app/model/connector_app_model.h"
#include "app/shell/display_sleep_guard.h"
#include "app/shell/window_sizing.h"
#include "app/windows/companion_model.h"
#include "app/windows/sleep_inhibitor.h"

class QQmlApplicationEngine;
class QSystemTrayIcon;
class QMenu;
class QAction;
class QQuickWindow;

namespace varn::ui {
class CaretBlink;
class ThemeObject;
class ToastPresenter;
}  // namespace varn::ui

namespace varn::app {

class AdvancedSettingsModel;
class AppearanceBinding;
class DesktopAppearance;
class DeviceManagementModel;
class EcoFlowStatusModel;
class EcosystemPanelModel;
class LanguageThemeSettings;
class PairingPanelModel;
class SkillPromptModel;
class SettingsStore;
class XdgAutostartLoginItem;

// An io_context run on the main thread, polled every 10 ms while there is
// work and every 50 ms after 20 idle polls (timers, and work that other
// threads post, wait at most that long).
class MainThreadExecutor : public QObject {
  Q_OBJECT
 public:
  MainThreadExecutor();
  support::Executor executor() { return context_.get_executor(); }
  boost::asio::io_context& context() { return context_; }
  void stop();

 private:
  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  QTimer timer_;
  int idleTicks_ = 0;
};

// Keep-awake through a logind inhibitor; the serving of paired devices needs
// no activity on Linux (no process is napped) and is only logged.
class LogindActivities final : public ProcessActivities {
 public:
  explicit LogindActivities(std::shared_ptr<observability::LogSink> log);
  void setLog(std::shared_ptr<observability::LogSink> log) { log_ = std::move(log); }
  // Runs when the user's keep-awake could not be had (no logind), on the
  // thread that began it; the window tells the user.
  void setKeepAwakeUnavailable(std::function<void()> notice) { keepAwakeUnavailable_ = std::move(notice); }
  void begin(ProcessActivity activity) override;
  void end(ProcessActivity activity) override;
  bool holds(ProcessActivity activity) const override;

 private:
  std::shared_ptr<observability::LogSink> log_;
  std::function<void()> keepAwakeUnavailable_;
  bool keepAwakeUnavailableTold_ = false;
  SleepInhibitor inhibitor_;
  SleepInhibitor displayInhibitor_;
};

// The Kiv listener as the pairing panel sees it; disabled without one.
class ListenerForPanes final : public PairingListener {
 public:
  explicit ListenerForPanes(std::shared_ptr<KivListener> listener) : listener_(std::move(listener)) {}
  bool enabled() const override { return listener_ && listener_->enabled(); }
  void prepareForInvitation() override;
  void askAgain() override;
  support::Task<PairPayloadWire> invitation() override;
  std::optional<std::string> lastFailure() const override;
  KeyringWait keyringWait() const override;
  bool starting() const override;

 private:
  std::shared_ptr<KivListener> listener_;
};

class QtCompanionModel final : public CompanionModel {
  Q_OBJECT
 public:
  explicit QtCompanionModel(std::shared_ptr<ConnectorAppModel> model, QObject* parent = nullptr);
  ~QtCompanionModel() override;

  connector::EngineState engineState() const override { return model_->engineState(); }
  const std::map<Ecosystem, bool>& caps() const override { return model_->caps(); }
  const std::map<Ecosystem, bool>& bridgingEnabled() const override { return model_->bridgingEnabled(); }
  const std::set<Ecosystem>& assembledBridges() const override { return model_->assembledBridges(); }
  const std::set<Ecosystem>& pendingRestartBridges() const override { return model_->pendingRestartBridges(); }
  const std::vector<connector::EcosystemStatus>& statuses() const override { return model_->statuses(); }
  const std::vector<connector::DeviceRecord>& devices() const override { return model_->devices(); }
  const std::set<std::string>& revokingDeviceIDs() const override { return model_->revokingDeviceIDs(); }
  bool deviceRevocationFailed() const override { return model_->deviceRevocationFailed(); }
  void setDeviceRevocationFailed(bool failed) override { model_->setDeviceRevocationFailed(failed); }
  const std::optional<std::string>& assemblyNote() const override { return model_->assemblyNote(); }
  const std::map<Ecosystem, ProvisioningRowState>& provisioningStates() const override {
    return model_->provisioningStates();
  }
  const std::map<Ecosystem, EcoFlowState>& flowStates() const override { return model_->flowStates(); }
  std::int64_t pairingRefreshGeneration() const override { return model_->pairingRefreshGeneration(); }
  void setRepairConfirmPresented(bool presented) override { model_->setRepairConfirmPresented(presented); }
  bool preventIdleSystemSleep() const override { return model_->preventIdleSystemSleep(); }
  bool keepAwakeUnavailable() const override { return model_->keepAwakeUnavailable(); }
  void setPreventIdleSystemSleep(bool prevent) override { model_->setPreventIdleSystemSleep(prevent); }
  bool canRequestPhoneAuthorization() const override { return model_->canRequestPhoneAuthorization(); }
  bool hasUpdater() const override { return false; }
  void checkForUpdates() override {}
  std::vector<Ecosystem> admittedEcosystems() const override { return model_->admittedEcosystems(); }
  std::vector<Ecosystem> ecosystemsShownOnPairingPage() const override;
  std::string opencodeCredentialRejectedReason() const override { return model_->opencodeCredentialRejectedReason(); }
  bool openCodeCredentialSeeded() const override { return model_->openCodeCredentialSeeded(); }
  PairingListener& pairingListener() override { return listener_; }

  support::Task<void> revoke(connector::DeviceRecord device) override { return model_->revoke(std::move(device)); }
  support::Task<void> refreshEcosystems() override { return model_->refreshEcosystems(); }
  support::Task<void> setBridging(Ecosystem eco, bool enabled) override { return model_->setBridging(eco, enabled); }
  support::Task<void> applyEcoLifecycle() override { return model_->applyEcoLifecycle(); }
  void refreshSyncProjections() override { model_->refreshSyncProjections(); }
  support::Task<void> restartOpencodeCredential() override { return model_->restartOpencodeCredential(); }
  support::Task<void> evaluateProvisioningConditions() override { return model_->evaluateProvisioningConditions(); }
  support::Task<void> flushLogs() override { return model_->flushLogs(); }
  support::Task<std::filesystem::path> exportDiagnosticsPackage(std::filesystem::path file) override;
  support::Task<bool> removeThisMac() override { return model_->removeThisMacFromVarnTolm(); }

 private:
  std::shared_ptr<ConnectorAppModel> model_;
  ListenerForPanes listener_;
};


// The window with the panes, and the tray icon (a plain window stays open
// when the desktop has no tray). Made at launch: until the model has started
// and is attached, the window shows its assembling placeholder and the tray
// menu only the line that says so.
class CompanionWindows : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool assembled READ assembled NOTIFY assembledChanged)
  // While assembling: the companion waits for the keyring (or its user).
  Q_PROPERTY(bool waitingForKeyring READ waitingForKeyring NOTIFY waitingForKeyringChanged)
  Q_PROPERTY(int selectedPane READ selectedPane WRITE setSelectedPane NOTIFY selectedPaneChanged)
  Q_PROPERTY(bool repairConfirmPresented READ repairConfirmPresented NOTIFY modelChanged)
  // The panes' view models, none before `attach`.
  Q_PROPERTY(QObject* pairing READ pairing NOTIFY assembledChanged)
  Q_PROPERTY(QObject* ecosystems READ ecosystems NOTIFY assembledChanged)
  Q_PROPERTY(QObject* devices READ devices NOTIFY assembledChanged)
  Q_PROPERTY(QObject* flows READ flows NOTIFY assembledChanged)
  Q_PROPERTY(QObject* advanced READ advanced NOTIFY assembledChanged)
  Q_PROPERTY(QObject* skillPrompt READ skillPrompt NOTIFY assembledChanged)
 public:
  // `quitRequest` runs the quit sequence (the tray's Quit).
  CompanionWindows(support::Executor executor, std::shared_ptr<support::Clock> clock, std::function<void()> quitRequest,
                   QObject* parent = nullptr);
  ~CompanionWindows() override;
  // The started model: the panes replace the placeholder in one step.
  // `settings` and `activities` serve the display sleep guard; both outlive the windows.
  // `loginCommand` is what open at login starts: this companion again.
  void attach(std::shared_ptr<ConnectorAppModel> model, AppSettings& settings, ProcessActivities& activities,
              LoginCommand loginCommand);
  bool assembled() const { return model_ != nullptr; }
  bool waitingForKeyring() const { return waitingForKeyring_; }
  void setWaitingForKeyring(bool waiting);
  int selectedPane() const { return selectedPane_; }
  void setSelectedPane(int pane);
  // "main", "pairing", "connection", "devices", "advanced"; brings the window forward.
  std::string openWindow(const std::string& identifier);
  Q_INVOKABLE void quit();
  bool repairConfirmPresented() const { return model_ && model_->repairConfirmPresented(); }
  // The repair confirmation's action: a new connector identity, then the pairing pane.
  Q_INVOKABLE void confirmRepair();
  Q_INVOKABLE void dismissRepair();
  // The window's toast: what an action could not do.
  ui::ToastPresenter& toasts() { return *toasts_; }

  QObject* pairing() const;
  QObject* ecosystems() const;
  QObject* devices() const;
  QObject* flows() const;
  QObject* advanced() const;
  QObject* skillPrompt() const;

 Q_SIGNALS:
  void assembledChanged();
  void waitingForKeyringChanged();
  void selectedPaneChanged();
  void modelChanged();

 private:
  void show();
  void followMainWindow();
  void buildTrayMenu();
  QQuickWindow* mainWindow() const;
  // Restores the main window when minimised, shows it, raises and activates it.
  void orderMainWindowFront();
  // orderMainWindowFront now and once more on the next turn.
  void bringMainWindowForward();
  void syncTray();

  std::shared_ptr<ConnectorAppModel> model_;
  support::Executor executor_;
  std::shared_ptr<support::Clock> clock_;
  std::function<void()> quitRequest_;
  std::unique_ptr<QtCompanionModel> companion_;
  std::unique_ptr<DesktopServices> desktop_;
  std::unique_ptr<XdgAutostartLoginItem> loginItem_;
  std::unique_ptr<ui::ThemeObject> theme_;
  std::unique_ptr<ui::ToastPresenter> toasts_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::unique_ptr<PairingPanelModel> pairing_;
  std::unique_ptr<EcosystemPanelModel> ecosystems_;
  std::unique_ptr<DeviceManagementModel> devices_;
  std::unique_ptr<EcoFlowStatusModel> flows_;
  std::unique_ptr<AdvancedSettingsModel> advanced_;
  std::unique_ptr<SkillPromptModel> skillPrompt_;
  std::unique_ptr<LanguageThemeSettings> languageTheme_;
  std::unique_ptr<DesktopAppearance> desktopAppearance_;
  std::unique_ptr<AppearanceBinding> appearance_;
  std::unique_ptr<ui::CaretBlink> caretBlink_;  // every text field's caret, after the desktop's timeout
  std::unique_ptr<SettingsStore> settingsStore_;
  InitialWindowHeight initialHeight_;
  std::optional<DisplaySleepGuard> displayGuard_;  // made by `attach`
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu> trayMenu_;
  QAction* mismatchLine_ = nullptr;
  QAction* repairAction_ = nullptr;
  QAction* repairSeparator_ = nullptr;
  int selectedPane_ = 0;
  bool waitingForKeyring_ = false;
};

}  // namespace varn::app
