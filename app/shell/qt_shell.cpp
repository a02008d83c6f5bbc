/*
 * Runs the companion's desktop side on Qt's main thread. A timer polls an io_context from the Qt
 * event loop, so coroutines and widgets share that thread. CompanionWindows first builds the
 * theme, settings and toasts, then loads the QML window and the tray once the desktop's appearance
 * is known. Later attach() brings the started model, makes the pane view models over a
 * QtCompanionModel and replaces the placeholder. From then on model changes travel as `changed`
 * signals to QML and the tray, while clicks go back through openWindow(), confirmRepair() and
 * quit().
 */
#include "app/shell/qt_shell.h"

#include "app/shell/quit_sequence.h"
#include "app/shell/shell_log.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QUrl>

#include "app/windows/advanced_settings_model.h"
#include "app/windows/desktop_appearance.h"
#include "app/windows/device_management_model.h"
#include "app/windows/eco_flow_status_model.h"
#include "app/windows/ecosystem_panel_model.h"
#include "app/windows/language_theme.h"
#include "app/windows/linux_desktop_services.h"
#include "app/windows/pairing_panel_model.h"
#include "app/windows/skill_prompt_model.h"
#include "app/windows/windows_qml.h"
#include "connector/discovery/ecosystem_admission.h"
#include "connector/engine/bridging_preferences.h"
#include "domain/product_feature.h"
#include "identity/keychain_thread.h"
#include "observability/log_record.h"
#include "observability/log_store.h"
#include "support/actor.h"
#include "ui/theme/caret_blink.h"
#include "ui/theme/caret_blink_rules.h"
#include "ui/theme/l10n.h"
#include "ui/theme/qt_text.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/toast_presenter.h"
#include "ui/theme/ui_qml.h"

namespace varn::app {

namespace {

constexpr int kPumpMilliseconds = 10;
constexpr int kIdlePumpMilliseconds = 50;
constexpr int kIdleTicksBeforeSlowing = 20;


// The language and theme, kept in the user defaults.
class DefaultsSettingsStore final : public SettingsStore {
 public:
  DefaultsSettingsStore() : defaults_(connector::UserDefaults::standard()) {}
  std::optional<std::string> string(std::string_view key) const override { return defaults_->string(key); }
  void setString(std::string_view key, std::string_view value) override { defaults_->setString(key, value); }

 private:
  std::shared_ptr<connector::UserDefaults> defaults_;
};

}  // namespace

// --- the main thread's executor ------------------------------------------------------------------------

MainThreadExecutor::MainThreadExecutor() {
  // The guard counts as outstanding work, so the context does not stop when its queue runs empty
  // between two polls.
  guard_.emplace(context_.get_executor());
  timer_.setInterval(kPumpMilliseconds);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    // A stopped context runs no handlers until it is restarted; on one that is not stopped this
    // changes nothing.
    context_.restart();
    // poll() runs what is ready and returns without waiting, which keeps the Qt event loop
    // responsive.
    const std::size_t ran = context_.poll();
    // Idle for a while: look less often (work that other threads post then
    // waits up to the slower period); any work brings the quick period back.
    idleTicks_ = ran > 0 ? 0 : idleTicks_ + 1;
    // The 19th empty poll in a row still keeps 10 ms; the 20th, about 200 ms after the last work,
    // moves to 50 ms. One handler run sets the count to 0 and the period back to 10 ms.
    const int interval = idleTicks_ >= kIdleTicksBeforeSlowing ? kIdlePumpMilliseconds : kPumpMilliseconds;
    if (timer_.interval() != interval) timer_.setInterval(interval);
  });
  timer_.start();
}

// Queued handlers are not run here. They stay in context_, and with the guard gone a run() through
// context() can return once they are done.
void MainThreadExecutor::stop() {
  timer_.stop();
  guard_.reset();
}

// --- activities ---------------------------------------------------------------------------------------------

LogindActivities::LogindActivities(std::shared_ptr<observability::LogSink> log) : log_(std::move(log)) {}

// The two kinds of sleep have an inhibitor each, so ending one does not release the other. A
// std::exception from acquire() is logged and not passed on; callers find out through holds().
void LogindActivities::begin(ProcessActivity activity) {
  if (activity == ProcessActivity::relayService) {
    logLifecycle(log_.get(), "serving paired devices", "relayServiceActivityBegan");
    return;
  }
  if (activity == ProcessActivity::displayAwake) {
    try {
      displayInhibitor_.acquire("Varn Kiv window open");
      logLifecycle(log_.get(), "idle display sleep inhibited", "displayAwakeBegan");
    } catch (const std::exception& e) {
      logLifecycle(log_.get(), std::string("idle display sleep not inhibited: ") + e.what(), "displayAwakeUnavailable");
    }
    return;
  }
  try {
    inhibitor_.acquire("Varn Kiv keep awake");
    logLifecycle(log_.get(), "idle sleep inhibited", "keepAwakeBegan");
  } catch (const std::exception& e) {
    // No logind here (a container, a server without a session): nothing to hold.
    logLifecycle(log_.get(), std::string("idle sleep not inhibited: ") + e.what(), "keepAwakeUnavailable");
    // Said once a run; the pane keeps the reason under its switch.
    if (keepAwakeUnavailable_ && !keepAwakeUnavailableTold_) {
      // Set before the call, so a notice that leads back into begin() is not repeated. Without a
      // notice installed the flag stays false, and one installed later is still told of the next
      // failure.
      keepAwakeUnavailableTold_ = true;
      keepAwakeUnavailable_();
    }
  }
}

void LogindActivities::end(ProcessActivity activity) {
  if (activity == ProcessActivity::relayService) {
    logLifecycle(log_.get(), "no paired device to serve", "relayServiceActivityEnded");
    return;
  }
  if (activity == ProcessActivity::displayAwake) {
    displayInhibitor_.release();
    return;
  }
  inhibitor_.release();
}

bool LogindActivities::holds(ProcessActivity activity) const {
  switch (activity) {
    case ProcessActivity::keepAwake: return inhibitor_.held();
    case ProcessActivity::displayAwake: return displayInhibitor_.held();
    // True even when begin() was not called or end() already was, so it does not tell whether
    // devices are being served.
    case ProcessActivity::relayService: return true;  // nothing to hold on Linux
  }
  return false;
}

// --- the panes' view of the model --------------------------------------------------------------------------

void ListenerForPanes::prepareForInvitation() {
  // Without a listener this does nothing, whereas invitation() throws, because it has no payload
  // to return.
  if (!listener_) return;
  listener_->startPairing();
  listener_->attachEngine();
}

void ListenerForPanes::askAgain() { identity::askKeyringAgain(); }

support::Task<PairPayloadWire> ListenerForPanes::invitation() {
  if (!listener_) throw std::runtime_error("pairing is not available on this computer");
  const PairInvitation invitation = co_await listener_->invitation();
  co_return PairPayloadWire{invitation.payload, invitation.expiresAt};
}

std::optional<std::string> ListenerForPanes::lastFailure() const {
  if (!listener_) return std::nullopt;
  return listener_->status().lastFailure;
}

// Prompting wins when both flags are set. The answer comes from the keyring state of the identity
// code, not from listener_, so it is given without a listener too.
PairingListener::KeyringWait ListenerForPanes::keyringWait() const {
  const identity::KeyringActivity activity = identity::keyringActivity();
  if (activity.prompting) return KeyringWait::prompting;
  return activity.asking ? KeyringWait::asking : KeyringWait::none;
}

bool ListenerForPanes::starting() const { return listener_ && listener_->status().state == "starting"; }

// listener_ is initialised from model_, not from the parameter, which has been moved from by then.
// This relies on model_ being declared before listener_ in the class.
QtCompanionModel::QtCompanionModel(std::shared_ptr<ConnectorAppModel> model, QObject* parent)
    : CompanionModel(parent), model_(std::move(model)), listener_(model_->listener()) {
  model_->setObserver([this] { Q_EMIT changed(); });
}

// The model is shared and may outlive this object, while the observer holds a raw `this`.
QtCompanionModel::~QtCompanionModel() { model_->setObserver({}); }

std::vector<Ecosystem> QtCompanionModel::ecosystemsShownOnPairingPage() const {
  return connector::ecosystemsShownOnPairingPage(domain::FeatureRuntime::current());
}

support::Task<std::filesystem::path> QtCompanionModel::exportDiagnosticsPackage(std::filesystem::path file) {
  co_return co_await model_->exportDiagnosticsPackage(std::move(file));
}

// --- the window and the tray ---------------------------------------------------------------------------------------

CompanionWindows::CompanionWindows(support::Executor executor, std::shared_ptr<support::Clock> clock,
                                   std::function<void()> quitRequest, QObject* parent)
    : QObject(parent), executor_(std::move(executor)), clock_(std::move(clock)), quitRequest_(std::move(quitRequest)) {
  // The order follows the dependencies: the language settings take the store and the toasts, and
  // the appearance binding takes the language settings, the desktop's appearance and the theme.
  // All of them must exist before show(), which hands them to QML.
  desktop_ = std::make_unique<LinuxDesktopServices>();
  theme_ = std::make_unique<ui::ThemeObject>();
  toasts_ = std::make_unique<ui::ToastPresenter>(executor_, *clock_, std::chrono::seconds(3));
  settingsStore_ = std::make_unique<DefaultsSettingsStore>();
  languageTheme_ = std::make_unique<LanguageThemeSettings>(settingsStore_.get(), toasts_.get());
  // The theme and the motion of the desktop apply before the window's first
  // frame: it shows once the desktop has answered (at most a second).
  desktopAppearance_ = std::make_unique<DesktopAppearance>();
  appearance_ = std::make_unique<AppearanceBinding>(*languageTheme_, *desktopAppearance_, *theme_);
  // A caret stops blinking after the desktop's timeout without input, as GTK's do.
  caretBlink_ = std::make_unique<ui::CaretBlink>(executor_, *clock_);
  const auto followBlinkTimeout = [this] {
    const auto timeout = desktopAppearance_->caretBlinkTimeout();
    caretBlink_->setTimeout(timeout.value_or(ui::kDefaultCaretBlinkTimeout));
  };
  // The connection below acts only on later changes, so the present timeout is applied by hand
  // first.
  followBlinkTimeout();
  QObject::connect(desktopAppearance_.get(), &DesktopAppearance::changed, this, followBlinkTimeout);
  skillPrompt_ = std::make_unique<SkillPromptModel>(*desktop_, *toasts_);
  // Either branch leads to show() once. The single-shot connection matters because another show()
  // would replace engine_ and, with it, the open window.
  if (desktopAppearance_->ready()) {
    show();
  } else {
    QObject::connect(desktopAppearance_.get(), &DesktopAppearance::becameReady, this, [this] { show(); },
                     Qt::SingleShotConnection);
  }
}

void CompanionWindows::attach(std::shared_ptr<ConnectorAppModel> model, AppSettings& settings,
                              ProcessActivities& activities, LoginCommand loginCommand) {
  // Only the first non-null model is taken; later calls change nothing. assembled() is true from
  // the next line on, but QML is told only by the signal further down.
  if (model_ || !model) return;
  model_ = std::move(model);
  companion_ = std::make_unique<QtCompanionModel>(model_);
  loginItem_ = std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::defaultDirectory(), std::move(loginCommand));
  // From here on the visibility handler in followMainWindow() takes effect; until now it returned
  // early.
  displayGuard_.emplace(settings, activities);
  PaneContext context{*companion_, *desktop_, executor_, *clock_, *toasts_};
  pairing_ = std::make_unique<PairingPanelModel>(context, true);
  ecosystems_ = std::make_unique<EcosystemPanelModel>(context);
  devices_ = std::make_unique<DeviceManagementModel>(context);
  flows_ = std::make_unique<EcoFlowStatusModel>(context);
  advanced_ = std::make_unique<AdvancedSettingsModel>(context, *loginItem_);

  auto* self = this;
  model_->installWindowOpener([self](std::string identifier) { return self->openWindow(identifier); });
  QObject::connect(companion_.get(), &CompanionModel::changed, this, [this] {
    Q_EMIT modelChanged();
    syncTray();
  });
  // The window already open when the model arrives keeps the display awake from now.
  if (auto* window = mainWindow(); window && window->isVisible()) displayGuard_->windowOpened();
  // Emitted after all view models are made: QML reads the pane properties again on this signal and
  // would otherwise find null pointers.
  Q_EMIT assembledChanged();
  Q_EMIT modelChanged();
  // The tray may already show the assembling line. With model_ set, this builds the full menu in
  // its place.
  if (tray_) buildTrayMenu();
}

// As property getters these leave ownership in C++. A parentless object returned from a
// Q_INVOKABLE instead could be deleted by the QML engine.
QObject* CompanionWindows::pairing() const { return pairing_.get(); }
QObject* CompanionWindows::ecosystems() const { return ecosystems_.get(); }
QObject* CompanionWindows::devices() const { return devices_.get(); }
QObject* CompanionWindows::flows() const { return flows_.get(); }
QObject* CompanionWindows::advanced() const { return advanced_.get(); }
// Made in the constructor, so unlike the five above it is not null before attach().
QObject* CompanionWindows::skillPrompt() const { return skillPrompt_.get(); }

void CompanionWindows::confirmRepair() {
  if (!model_) return;
  // Started and not awaited: the pane changes and the confirmation closes without knowing how the
  // reset ends.
  support::spawn(executor_, model_->resetConnectorIdentity());
  setSelectedPane(0);
  model_->setRepairConfirmPresented(false);
}

void CompanionWindows::dismissRepair() {
  if (model_) model_->setRepairConfirmPresented(false);
}

void CompanionWindows::syncTray() {
  // The separator, line and button are made and cleared together in buildTrayMenu(), so testing
  // one covers all three. They are null without a tray and while the companion assembles.
  if (!repairAction_ || !model_) return;
  const bool mismatch = model_->engineState() == connector::EngineState::identityMismatch;
  repairSeparator_->setVisible(mismatch);
  mismatchLine_->setVisible(mismatch);
  repairAction_->setVisible(mismatch);
}

CompanionWindows::~CompanionWindows() {
  // The opener holds a raw `this`, and the shared model may outlive the windows.
  if (model_) model_->installWindowOpener({});
  // The views go before the view models they read.
  tray_.reset();
  // Left to member order this would come too late: engine_ is declared before the pane models, so
  // it would be destroyed after them.
  engine_.reset();
}

void CompanionWindows::setWaitingForKeyring(bool waiting) {
  if (waiting == waitingForKeyring_) return;
  waitingForKeyring_ = waiting;
  Q_EMIT waitingForKeyringChanged();
}

void CompanionWindows::setSelectedPane(int pane) {
  // An index outside 0 to 2 falls back to the first pane: 3 becomes 0, and if pane 0 is already
  // selected no signal follows.
  if (pane < 0 || pane > 2) pane = 0;
  if (pane == selectedPane_) return;
  selectedPane_ = pane;
  Q_EMIT selectedPaneChanged();
}

QQuickWindow* CompanionWindows::mainWindow() const {
  // Null before show() has run, and also when the QML failed to load, so callers test the result.
  if (!engine_ || engine_->rootObjects().isEmpty()) return nullptr;
  return qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
}

void CompanionWindows::orderMainWindowFront() {
  auto* window = mainWindow();
  if (!window) return;
  if (window->windowState() & Qt::WindowMinimized) {
    // Clears only the minimised bit, so a window that was also maximised comes back maximised.
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
  }
  window->show();
  window->raise();
  window->requestActivate();
}

void CompanionWindows::bringMainWindowForward() {
  orderMainWindowFront();
  // Once more on the next turn, for a window whose opening was asked for in this one.
  QMetaObject::invokeMethod(this, [this] { orderMainWindowFront(); }, Qt::QueuedConnection);
}

// An unknown identifier still brings the window forward but leaves the pane as it is. Before the
// window exists nothing can be raised, yet the pane is remembered in selectedPane_.
std::string CompanionWindows::openWindow(const std::string& identifier) {
  const std::optional<CompanionPane> pane = paneForWindowIdentifier(identifier);
  bringMainWindowForward();
  if (pane) setSelectedPane(static_cast<int>(*pane));
  return windowOpenerAnswer(identifier);
}

void CompanionWindows::quit() {
  if (quitRequest_) quitRequest_();
}

void CompanionWindows::show() {
  engine_ = std::make_unique<QQmlApplicationEngine>();
  try {
    // The bundle is looked up before installUiModule() is entered, so if the lookup throws,
    // nothing has been installed yet and the call in the handler starts afresh.
    installUiModule(*engine_, *theme_, ui::findResourceBundle());
  } catch (const std::exception&) {
    // The start has already written that the bundle is missing; the
    // windows open with the built-in look.
    installUiModule(*engine_, *theme_, {});
  }
  installWindowsModule(*engine_);
  auto* context = engine_->rootContext();
  // These names must be set before load(), since the QML bindings that use them are evaluated
  // while it loads.
  context->setContextProperty("shell", this);
  context->setContextProperty("shellLanguageTheme", languageTheme_.get());
  context->setContextProperty("shellToasts", toasts_.get());
  engine_->load(QUrl(QStringLiteral("qrc:/varn/shell/CompanionWindow.qml")));
  ui::resolveUrlsAsWritten(*engine_);
  // Has to follow load(): until then there is no root object to connect to.
  followMainWindow();

  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/varn/shell/tray.svg")));
    buildTrayMenu();
    // The menu's texts follow the language.
    QObject::connect(languageTheme_.get(), &LanguageThemeSettings::languageChanged, this, [this] { buildTrayMenu(); });
    tray_->setToolTip(QStringLiteral("Varn Kiv"));
    tray_->show();
  } else {
    // No tray: the window is the only way in, and closing it quits.
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, this, [this] { quit(); });
  }
}

// The display sleep guard follows the main window (shown, closed) once the
// model is attached; the initial height applies once.
void CompanionWindows::followMainWindow() {
  if (auto* window = mainWindow()) {
    QObject::connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
      // Before attach() there is no guard to tell; attach() itself reports a window that is
      // already visible.
      if (!displayGuard_) return;
      if (visible) {
        displayGuard_->windowOpened();
      } else {
        displayGuard_->windowWillClose(window->title().toStdString());
      }
    });
    // The initial height: once, the first time the window is active, its top edge kept (Qt keeps it on a resize).
    QObject::connect(window, &QWindow::activeChanged, this, [this, window] {
      // The signal also fires when the window loses focus; that case must not reach the one-time
      // height.
      if (!window->isActive()) return;
      const bool fullScreen = window->windowStates() & Qt::WindowFullScreen;
      if (auto height = initialHeight_.windowBecameActive(window->height(), fullScreen)) {
        window->resize(window->width(), static_cast<int>(*height));
      }
    });
  }
}

void CompanionWindows::buildTrayMenu() {
  // Needs tray_, which it uses unchecked: show() calls it after making the tray, and attach()
  // tests first. It builds a whole new menu each time, as the texts are fixed when the actions are
  // added.
  auto menu = std::make_unique<QMenu>();
  if (!model_) {
    // While the companion assembles: only the line that says so.
    QAction* assembling = menu->addAction(ui::keyText("companion.menu.assembling"));
    assembling->setEnabled(false);
    repairSeparator_ = mismatchLine_ = repairAction_ = nullptr;
    // The tray does not own its menu. It is pointed at the new one before the assignment below
    // destroys the old one, and the same order is kept at the end of the function.
    tray_->setContextMenu(menu.get());
    trayMenu_ = std::move(menu);
    return;
  }
  // Pairs of text key and window identifier. The identifier has to be one that
  // paneForWindowIdentifier() knows, or a click would raise the window without changing the pane.
  const std::pair<const char*, const char*> panes[] = {{"companion.pairing.section_title", "pairing"},
                                                      {"companion.devices.section_title", "devices"},
                                                      {"companion.menu.window_advanced", "advanced"}};
  for (const auto& [key, identifier] : panes) {
    const std::string id = identifier;
    // fromStdString() reads UTF-8, so the three bytes appended here become a single character.
    QAction* action = menu->addAction(QString::fromStdString(ui::TolmL10n::string(key) + "\xE2\x80\xA6"));
    QObject::connect(action, &QAction::triggered, this, [this, id] { openWindow(id); });
  }
  // While the connector's identity no longer matches: the recovery line and button.
  repairSeparator_ = menu->addSeparator();
  mismatchLine_ = menu->addAction(ui::keyText("companion.menu.state.identity_mismatch"));
  mismatchLine_->setEnabled(false);
  repairAction_ = menu->addAction(ui::keyText("companion.recovery.button"));
  QObject::connect(repairAction_, &QAction::triggered, this, [this] {
    openWindow("pairing");
    // model_ is not null here: this item is built only with a model, and attach() never replaces
    // or clears it.
    model_->setRepairConfirmPresented(true);
  });
  menu->addSeparator();
  QAction* quitAction = menu->addAction(ui::keyText("companion.menu.quit"));
  QObject::connect(quitAction, &QAction::triggered, this, [this] { quit(); });
  tray_->setContextMenu(menu.get());
  trayMenu_ = std::move(menu);
  // New actions start out visible, so the recovery entries must be hidden at once unless the
  // identity really mismatches.
  syncTray();
}

}  // namespace varn::app
