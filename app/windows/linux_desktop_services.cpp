#include "app/windows/linux_desktop_services.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QSysInfo>
#include <QTimeZone>
#include <QUrl>

#include "app/windows/advanced_settings_model.h"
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
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) {
    if (notShown) notShown();
    return;
  }
  const QUrl item = QUrl::fromLocalFile(QString::fromStdString(absolute.string()));
  const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(absolute.parent_path().string()));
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
  call << QStringList{item.toString(QUrl::FullyEncoded)} << QString();
  // A file manager started for the call may take a while: the answer is
  // awaited on the event loop, never here.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [openFolder](QDBusPendingCallWatcher* finished) {
    if (finished->isError()) openFolder();
    finished->deleteLater();
  });
}

void LinuxDesktopServices::openLoginItemSettings() {
  if (loginItemsFolder_.empty()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(loginItemsFolder_.string())));
}

bool LinuxDesktopServices::setClipboardText(const std::string& text) {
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
  if (auto configured = knownText(VARN_KIV_VERSION)) return configured;
  return knownText(QCoreApplication::applicationVersion().toStdString());
}

std::optional<std::string> LinuxDesktopServices::buildVersion() const { return knownText(VARN_KIV_BUILD); }

}  // namespace varn::app
