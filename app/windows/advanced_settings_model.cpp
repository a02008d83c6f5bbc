#include "app/windows/advanced_settings_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "observability/log_exporter.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/error_description.h"
#include "support/task_handle.h"
#include "support/utf8.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/toast_presenter.h"

namespace varn::app {

std::string appVersionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
  if (shortVersion && build) return *shortVersion + " (" + *build + ")";
  if (shortVersion) return *shortVersion;
  if (build) return *build;
  return "\xE2\x80\x93";
}

std::optional<std::string> websiteDisplayText(std::string_view url) {
  const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
  QString text = parsed.host() + parsed.path();
  while (text.endsWith('/')) text.chop(1);
  return text.toStdString();
}

AdvancedSettingsModel::AdvancedSettingsModel(PaneContext context, LoginItem& loginItem, QObject* parent)
    : QObject(parent), context_(std::move(context)), loginItem_(loginItem) {
  connect(&context_.model, &CompanionModel::changed, this, &AdvancedSettingsModel::changed);
  // An entry changed in the desktop's start-up settings shows as soon as the
  // user comes back to the application.
  if (qGuiApp != nullptr) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) refreshLoginItemStatus();
    });
  }
}

AdvancedSettingsModel::~AdvancedSettingsModel() = default;

bool AdvancedSettingsModel::launchAtLoginOn() const {
  return loginItemStatus_ == LoginItemStatus::enabled || loginItemStatus_ == LoginItemStatus::requiresApproval;
}
bool AdvancedSettingsModel::launchAtLoginChangeable() const {
  return !(loginItem_.leavesEntryAlone() && launchAtLoginOn());
}
QString AdvancedSettingsModel::launchAtLoginNote() const {
  return launchAtLoginChangeable()
             ? QString()
             : QString::fromStdString(ui::TolmL10n::string("companion.settings.launch_at_login.installed_entry"));
}
// The approval row takes precedence over the error line.
bool AdvancedSettingsModel::approvalRowShown() const { return loginItemStatus_ == LoginItemStatus::requiresApproval; }
bool AdvancedSettingsModel::loginItemErrorShown() const { return !approvalRowShown() && loginItemError_; }
QString AdvancedSettingsModel::loginItemErrorText() const {
  return QString::fromStdString(ui::TolmL10n::string(loginItemFromBuildTree_
                                                         ? "companion.settings.launch_at_login.build_tree"
                                                         : "companion.settings.launch_at_login.error"));
}
bool AdvancedSettingsModel::preventIdleSleep() const { return context_.model.preventIdleSystemSleep(); }
QString AdvancedSettingsModel::preventIdleSleepUnavailable() const {
  return context_.model.keepAwakeUnavailable()
             ? QString::fromStdString(ui::TolmL10n::string("companion.toast.keep_awake_unavailable"))
             : QString();
}
void AdvancedSettingsModel::setPreventIdleSleep(bool prevent) {
  // The model finds out first: where the system keeps nothing awake the
  // setting stays off (and is stored off), and the reason stays under it.
  context_.model.setPreventIdleSystemSleep(prevent);
  // The switch follows the model, whatever the click made of it.
  Q_EMIT changed();
}
QString AdvancedSettingsModel::exportError() const {
  // Looked up when read: the language may have changed since the failure.
  return exportError_ ? QString::fromStdString(ui::TolmL10n::string("companion.settings.debug.export_failed", {*exportError_}))
                      : QString();
}
QString AdvancedSettingsModel::exportedText() const {
  return exported_ ? QString::fromStdString(ui::TolmL10n::string("companion.settings.debug.export_saved",
                                                                 {exported_->string()}))
                   : QString();
}
bool AdvancedSettingsModel::recoveryShown() const {
  return context_.model.engineState() == connector::EngineState::identityMismatch;
}
bool AdvancedSettingsModel::hasUpdater() const { return context_.model.hasUpdater(); }
QString AdvancedSettingsModel::versionText() const {
  return QString::fromStdString(appVersionText(context_.desktop.shortVersion(), context_.desktop.buildVersion()));
}
QString AdvancedSettingsModel::websiteText() const {
  const auto text = websiteDisplayText(kMakerWebsite);
  return text ? QString::fromStdString(*text) : QString();
}
QString AdvancedSettingsModel::supportEmail() const {
  const QUrl mail(QStringLiteral("mailto:") + QString::fromUtf8(kSupportEmail.data()), QUrl::StrictMode);
  return mail.isValid() ? QString::fromUtf8(kSupportEmail.data(), static_cast<qsizetype>(kSupportEmail.size()))
                        : QString();
}

void AdvancedSettingsModel::refreshLoginItemStatus() {
  loginItemStatus_ = loginItem_.status();
  if (loginItemStatus_ == LoginItemStatus::enabled) loginItemError_ = false;
  Q_EMIT changed();
}

void AdvancedSettingsModel::setLaunchAtLogin(bool enabled) {
  // Another program's entry is shown, never changed.
  if (!launchAtLoginChangeable()) {
    refreshLoginItemStatus();
    return;
  }
  try {
    if (enabled) {
      loginItem_.registerItem();
    } else {
      loginItem_.unregisterItem();
    }
    loginItemError_ = false;
    loginItemFromBuildTree_ = false;
  } catch (const support::Error& error) {
    loginItemError_ = true;  // the error itself is dropped, but for a build tree's program
    loginItemFromBuildTree_ = error.is(LoginItemError::buildTreeProgram);
  } catch (const std::exception&) {
    loginItemError_ = true;
    loginItemFromBuildTree_ = false;
  }
  refreshLoginItemStatus();
}

void AdvancedSettingsModel::openLoginItems() { context_.desktop.openLoginItemSettings(); }
void AdvancedSettingsModel::openWebsite() {
  if (!context_.desktop.openUrl(std::string(kMakerWebsite))) {
    context_.toasts.present({ui::TolmL10n::string("companion.toast.no_browser", {std::string(kMakerWebsite)})});
  }
}
void AdvancedSettingsModel::openSupportEmail() {
  if (!context_.desktop.openUrl("mailto:" + std::string(kSupportEmail))) {
    context_.toasts.present({ui::TolmL10n::string("companion.toast.no_mail_program", {std::string(kSupportEmail)})});
  }
}
void AdvancedSettingsModel::requestRepair() { context_.model.setRepairConfirmPresented(true); }
void AdvancedSettingsModel::checkForUpdates() {
  if (context_.model.hasUpdater()) context_.model.checkForUpdates();
}

void AdvancedSettingsModel::exportDiagnostics() {
  if (exporting_) return;  // the row is disabled, the dialog open or the package being written
  exporting_ = true;
  exportError_.reset();
  Q_EMIT changed();
  const std::filesystem::path proposed =
      context_.desktop.downloadFolder() / observability::LogExporter::bundleFileName(context_.clock.now());
  QPointer<AdvancedSettingsModel> self(this);
  CompanionModel* model = &context_.model;
  context_.desktop.chooseSaveFile(proposed, [self, model](std::optional<std::filesystem::path> chosen) {
    if (!self) return;
    if (!chosen) {
      self->exporting_ = false;
      Q_EMIT self->changed();
      return;
    }
    support::spawn(self->context_.executor, exportTask(self, model, std::move(*chosen)));
  });
}

support::Task<void> AdvancedSettingsModel::exportTask(QPointer<AdvancedSettingsModel> self, CompanionModel* model,
                                                      std::filesystem::path file) {
  if (!self) co_return;
  std::optional<std::filesystem::path> written;
  std::optional<std::string> failure;
  try {
    co_await model->flushLogs();
    written = co_await model->exportDiagnosticsPackage(std::move(file));
  } catch (const std::exception&) {
    // Nothing holds this task, so nothing cancels it; the row shows the failure.
    failure = support::describeError(std::current_exception());
  }
  if (!self) co_return;
  if (written) {
    self->exported_ = *written;
    // The toast may come after the pane went away: it reaches the window's presenter weakly.
    QPointer<ui::ToastPresenter> toasts(&self->context_.toasts);
    const std::string path = written->string();
    self->context_.desktop.revealFile(*written, [toasts, path] {
      if (toasts) toasts->present({ui::TolmL10n::string("companion.toast.export_not_shown", {path})});
    });
  } else {
    self->exportError_ = failure.value_or("");
  }
  self->exporting_ = false;
  Q_EMIT self->changed();
}

void AdvancedSettingsModel::removeMac() {
  if (removeInFlight_) return;  // the row is disabled
  support::spawn(context_.executor, removeTask(this, &context_.model));
}

QString AdvancedSettingsModel::removeWaiting() const {
  if (!removeInFlight_) return {};
  const char* key = "companion.remove.waits_relay";
  if (removeKeyring_ == PairingListener::KeyringWait::asking) key = "companion.remove.waits_keyring";
  if (removeKeyring_ == PairingListener::KeyringWait::prompting) key = "companion.remove.waits_prompt";
  return QString::fromStdString(ui::TolmL10n::string(key));
}

support::Task<void> AdvancedSettingsModel::removeTask(QPointer<AdvancedSettingsModel> self, CompanionModel* model) {
  if (!self) co_return;
  PairingListener& listener = model->pairingListener();
  self->removeInFlight_ = true;
  self->removeError_ = false;
  self->removeKeyring_ = listener.keyringWait();
  Q_EMIT self->changed();
  support::Clock& clock = self->context_.clock;
  // Nothing cancels the removal (a cancelled one takes new phones again and
  // leaves this computer as it was): the pane only looks at it.
  const support::TaskHandle<bool> removal =
      support::spawn(self->context_.executor, [model]() { return model->removeThisMac(); });
  bool removed = false;
  while (true) {
    std::optional<bool> ended;
    try {
      ended = co_await support::withTimeout(clock, std::chrono::milliseconds(500), removal.value());
    } catch (const std::exception&) {
      ended = false;  // the row shows the failure
    }
    if (!self) co_return;
    if (ended) {
      removed = *ended;
      break;
    }
    const PairingListener::KeyringWait keyring = listener.keyringWait();
    if (keyring != self->removeKeyring_) {
      self->removeKeyring_ = keyring;
      Q_EMIT self->changed();
    }
  }
  // On success the application quits; the row keeps its progress until then.
  if (removed) co_return;
  self->removeInFlight_ = false;
  self->removeError_ = true;
  Q_EMIT self->changed();
}

// --- XDG autostart -------------------------------------------------------------

namespace {
constexpr const char* kEntryName = "varn-kiv.desktop";

// A desktop entry's Exec value running `words` (the program, then its
// arguments), by the Desktop Entry Specification's rules, each undone by a
// reader in the opposite order: a literal '%' is "%%" (field codes); each
// word is one argument in double quotes, inside which '"', '`', '$' and '\\'
// take a backslash; and the value is a string, whose own escapes come on
// top: every backslash doubled, newline, tab and carriage return as \n, \t
// and \r. A string may hold no other control character and must be UTF-8:
// such a command has no entry.
std::string execValue(const std::vector<std::string>& words) {
  std::string quoted;
  for (const std::string& word : words) {
    if (!support::isValidUtf8(word)) support::raise(LoginItemError::unsupportedProgram, "not UTF-8");
    if (!quoted.empty()) quoted += ' ';
    quoted += '"';
    for (char c : word) {
      if (c == '%') {
        quoted += "%%";
        continue;
      }
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          support::raise(LoginItemError::unsupportedProgram, "a control character");
        }
        value += c;
    }
  }
  return value;
}

// The words of the command. Its environment goes through env, which would
// take a program whose path holds '=' for one more assignment.
std::vector<std::string> execWords(const LoginCommand& command) {
  std::vector<std::string> words;
  if (!command.environment.empty()) {
    if (command.program.string().find('=') != std::string::npos) {
      support::raise(LoginItemError::unsupportedProgram, "'=' in a program started with an environment");
    }
    words.push_back("/usr/bin/env");
    words.insert(words.end(), command.environment.begin(), command.environment.end());
  }
  words.push_back(command.program.string());
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  return words;
}
}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path autostartDirectory, LoginCommand command)
    : directory_(std::move(autostartDirectory)), command_(std::move(command)), buildTree_(ui::buildTreeOf(command_.program)) {}

std::filesystem::path XdgAutostartLoginItem::defaultDirectory() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return std::filesystem::path(config) / "autostart";
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home) / ".config" / "autostart";
  }
  return {};
}

std::filesystem::path XdgAutostartLoginItem::entryPath() const { return directory_ / kEntryName; }

LoginItemStatus XdgAutostartLoginItem::status() const {
  if (directory_.empty()) return LoginItemStatus::notFound;
  std::ifstream in(entryPath());
  if (!in) return LoginItemStatus::notRegistered;
  std::string line;
  int lines = 0;
  while (std::getline(in, line) && ++lines < 1000) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return LoginItemStatus::notRegistered;
  }
  return LoginItemStatus::enabled;
}

void XdgAutostartLoginItem::registerItem() {
  if (directory_.empty()) support::raise(LoginItemError::autostartUnavailable, "no autostart folder");
  if (buildTree_) support::raise(LoginItemError::buildTreeProgram, "a program of the build tree " + buildTree_->string());
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  if (error) support::raise(LoginItemError::writeFailed, error.message());
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Varn Kiv\nIcon=varn-kiv\nExec=" +
                            execValue(execWords(command_)) + "\nX-GNOME-Autostart-enabled=true\n";
  const std::filesystem::path temporary = directory_ / (std::string(".") + kEntryName + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) support::raise(LoginItemError::writeFailed, std::strerror(errno));
  const bool written = ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), entryPath().c_str()) != 0) {
    ::unlink(temporary.c_str());
    support::raise(LoginItemError::writeFailed, "the autostart entry could not be written");
  }
}

void XdgAutostartLoginItem::unregisterItem() {
  if (directory_.empty()) support::raise(LoginItemError::autostartUnavailable, "no autostart folder");
  // The entry there is the installed program's: a build tree's program has none of its own to remove.
  if (buildTree_) support::raise(LoginItemError::buildTreeProgram, "a program of the build tree " + buildTree_->string());
  std::error_code error;
  std::filesystem::remove(entryPath(), error);
  if (error) support::raise(LoginItemError::removeFailed, error.message());
}

}  // namespace varn::app
