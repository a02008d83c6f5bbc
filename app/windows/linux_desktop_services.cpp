/*
 * Carries out the panes' desktop requests through Qt and the session bus. Requests whose outcome
 * comes later, showing a file and choosing where to save one, return at once and report through
 * callbacks run from the event loop. Those callbacks capture what they need by value, so they do
 * not depend on this object still being there. Simple facts such as the host name and the versions
 * are read at each call, with an empty text reported as none.
 */
#include "app/windows/linux_desktop_services.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimeZone>
#include <QUrl>

#include <memory>

#include "app/windows/advanced_settings_model.h"
#include "ui/theme/l10n.h"
#include "ui/theme/qt_text.h"

#ifndef VARN_KIV_VERSION
#define VARN_KIV_VERSION ""
#endif
#ifndef VARN_KIV_BUILD
#define VARN_KIV_BUILD ""
#endif

namespace varn::app {

using ui::qs;

namespace {

std::optional<std::string> knownText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

LinuxDesktopServices::LinuxDesktopServices(std::optional<std::filesystem::path> loginItemsFolder)
    : loginItemsFolder_(loginItemsFolder ? std::move(*loginItemsFolder) : XdgAutostartLoginItem::defaultDirectory()) {}

bool LinuxDesktopServices::openUrl(const std::string& url) {
  const QUrl parsed(qs(url), QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")) {
    return false;
  }
  return QDesktopServices::openUrl(parsed);
}

void LinuxDesktopServices::revealFile(const std::filesystem::path& file, std::function<void()> notShown) {
  std::error_code error;
  // A file URL needs an absolute path, and the error overload reports a failure here instead of
  // throwing past `notShown`.
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) {
    if (notShown) notShown();
    return;
  }
  const QUrl item = QUrl::fromLocalFile(QString::fromStdString(absolute.string()));
  const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(absolute.parent_path().string()));
  // The fallback for both a missing bus and a failed call. It owns copies of the folder and the
  // callback because it may run long after this method has returned.
  const auto openFolder = [folder, notShown] {
    if (!QDesktopServices::openUrl(folder) && notShown) notShown();
  };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openFolder();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs and a startup id, left empty here. Full encoding makes the path
  // a valid URI: a space becomes %20.
  call << QStringList{item.toString(QUrl::FullyEncoded)} << QString();
  // A file manager started for the call may take a while: the answer is
  // awaited on the event loop, never here.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  // The watcher has no parent, so the handler must delete it; deleteLater is used because the
  // watcher is still sending its signal. An error covers a missing service as well as a call that
  // timed out.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [openFolder](QDBusPendingCallWatcher* finished) {
    if (finished->isError()) openFolder();
    finished->deleteLater();
  });
}

std::filesystem::path LinuxDesktopServices::downloadFolder() const {
  // A download folder that does not exist would open the dialog in the
  // working directory (a source checkout, for a companion started from one).
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // With the error overload a folder that cannot be examined counts as missing, and the home
  // folder is used instead of an exception leaving the method.
  std::error_code error;
  if (!folder.isEmpty() && std::filesystem::is_directory(folder.toStdString(), error)) return folder.toStdString();
  return QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
}

void LinuxDesktopServices::chooseSaveFile(const std::filesystem::path& proposed,
                                          std::function<void(std::optional<std::filesystem::path>)> chosen) {
  // QFileDialog is a widget, and widgets need a QApplication; a plain QGuiApplication is not
  // enough. The caller still gets its answer, an empty one.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    if (chosen) chosen(std::nullopt);
    return;
  }
  auto* dialog = new QFileDialog(nullptr, qs(ui::TolmL10n::string("companion.settings.debug.export_package")),
                                 QString::fromStdString(proposed.string()));
  // The dialog has no parent to free it, so closing must delete it. That deletion is also what
  // sends the `destroyed` signal used below.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // A name typed without an extension gets one: "report" becomes "report.zip".
  dialog->setDefaultSuffix(QStringLiteral("zip"));
  dialog->setNameFilter(QStringLiteral("*.zip"));
  // One answer comes, when the dialog is done (or goes without being done):
  // the file selected, if any.
  auto picked = std::make_shared<std::optional<std::filesystem::path>>();
  // A normal close brings `finished` and later `destroyed`, and both call `answer`. The shared
  // flag makes sure `chosen` runs once.
  auto answered = std::make_shared<bool>(false);
  const auto answer = [chosen = std::move(chosen), picked, answered] {
    if (*answered) return;
    *answered = true;
    if (chosen) chosen(*picked);
  };
  // The selection is only noted here; the answer goes out when the dialog ends. Cancelling selects
  // nothing, so `picked` stays empty.
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [picked](const QString& file) { *picked = std::filesystem::path(file.toStdString()); });
  QObject::connect(dialog, &QDialog::finished, dialog, [answer](int) { answer(); });
  // By the time `destroyed` is sent the dialog part of the object is gone, so this handler touches
  // only the shared state.
  QObject::connect(dialog, &QObject::destroyed, [answer] { answer(); });
  // open() returns immediately, unlike exec(), which would run a nested event loop.
  dialog->open();
}

void LinuxDesktopServices::openLoginItemSettings() {
  if (loginItemsFolder_.empty()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(loginItemsFolder_.string())));
}

bool LinuxDesktopServices::setClipboardText(const std::string& text) {
  // The clipboard belongs to the QGuiApplication and cannot be asked for without one.
  if (qGuiApp == nullptr) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  const QString value = qs(text);
  clipboard->setText(value, QClipboard::Clipboard);
  // A clipboard that refused the text (no display, no focus) still holds its old content.
  return clipboard->text(QClipboard::Clipboard) == value;
}

std::optional<std::string> LinuxDesktopServices::hostName() const {
  return knownText(QSysInfo::machineHostName().toStdString());
}

std::string LinuxDesktopServices::currentLocale() const { return QLocale::system().name().toStdString(); }

std::string LinuxDesktopServices::timeZone() const { return QTimeZone::systemTimeZoneId().toStdString(); }

std::optional<std::string> LinuxDesktopServices::shortVersion() const {
  // The build's version wins; when it is empty, knownText yields none and the application's own
  // version is tried, which may be none too.
  if (auto configured = knownText(VARN_KIV_VERSION)) return configured;
  return knownText(QCoreApplication::applicationVersion().toStdString());
}

std::optional<std::string> LinuxDesktopServices::buildVersion() const { return knownText(VARN_KIV_BUILD); }

}  // namespace varn::app
