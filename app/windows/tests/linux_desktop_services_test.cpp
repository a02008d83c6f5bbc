// The desktop's services on the offscreen platform: which addresses open, the
// clipboard, and what the system says about itself. Showing a file through
// the file manager is tested on a private bus (desktop_services_bus_test.cpp).
#include "app/windows/linux_desktop_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QSysInfo>
#include <QTimeZone>

#include "app/windows/tests/fake_companion_model.h"
#include "app/windows/tests/url_recorder.h"

namespace linux_desktop_services_test {

using namespace varn::app;

TEST(LinuxDesktopServices, OpensOnlyWebAndMailAddresses) {
  fakes::guiApp();
  fakes::UrlRecorder handler({"http", "https", "mailto", "file", "javascript", "ftp", "varntolm"});
  LinuxDesktopServices desktop;
  const struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://varntolm.app/kiv/", true},
      {"http://example.com/download?x=1", true},
      {"mailto:support@varntolm.app", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"varntolm://pair?v=1", false},
      {"not a url", false},
      {"", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(desktop.openUrl(c.url), c.opens) << c.url;
    if (c.opens) expected.push_back(c.url);
  }
  EXPECT_EQ(handler.opened, expected);
}

TEST(LinuxDesktopServices, TheLoginItemsFolderOpensInTheFileManager) {
  fakes::guiApp();
  fakes::UrlRecorder handler({"file"});
  LinuxDesktopServices desktop(std::filesystem::path("/home/ada/.config/autostart"));
  desktop.openLoginItemSettings();
  LinuxDesktopServices nowhere{std::filesystem::path()};
  nowhere.openLoginItemSettings();  // no autostart folder: nothing to open
  EXPECT_EQ(handler.opened, std::vector<std::string>{"file:///home/ada/.config/autostart"});
}

TEST(LinuxDesktopServices, CopiesToTheClipboardAndReadsTheSystem) {
  fakes::guiApp();
  LinuxDesktopServices desktop;
  const std::string prompt = "Set up Varn Kiv \xE2\x9C\x93\n\nStep one";
  EXPECT_TRUE(desktop.setClipboardText(prompt));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), prompt);
  EXPECT_TRUE(desktop.setClipboardText(""));
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

  EXPECT_EQ(desktop.hostName().value_or(""), QSysInfo::machineHostName().toStdString());
  EXPECT_EQ(desktop.currentLocale(), QLocale::system().name().toStdString());
  EXPECT_EQ(desktop.timeZone(), QTimeZone::systemTimeZoneId().toStdString());
  // The build's version, else the application's own; the build only from the build.
  const std::string configured = VARN_KIV_VERSION;
  const std::string build = VARN_KIV_BUILD;
  const QString before = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion("2.5.1");
  EXPECT_EQ(desktop.shortVersion(), configured.empty() ? "2.5.1" : configured);
  QCoreApplication::setApplicationVersion("");
  EXPECT_EQ(desktop.shortVersion(), configured.empty() ? std::nullopt : std::optional(configured));
  QCoreApplication::setApplicationVersion(before);
  EXPECT_EQ(desktop.buildVersion(), build.empty() ? std::nullopt : std::optional(build));
}

// The export proposes the user's download folder as the XDG user folders
// name it, or the home folder while that folder does not exist (the dialog
// would open in the working directory); without a widgets application no
// dialog shows and the answer is none, at once.
TEST(LinuxDesktopServices, TheDownloadFolderIsTheXdgUsersOrTheHomeAndNoDialogMeansNoChoice) {
  fakes::guiApp();
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("desktop-services-home-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
    const char* value = std::getenv(name);
    saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  LinuxDesktopServices desktop;
  const std::filesystem::path beforeMade = desktop.downloadFolder();
  std::filesystem::create_directories(home / "Fetched");
  const std::filesystem::path downloads = desktop.downloadFolder();
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::filesystem::remove_all(home);
  EXPECT_EQ(beforeMade, home);
  EXPECT_EQ(downloads, home / "Fetched");

  std::optional<std::optional<std::filesystem::path>> answer;
  desktop.chooseSaveFile(downloads / "d.zip", [&answer](std::optional<std::filesystem::path> chosen) { answer = chosen; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::nullopt);
}

}  // namespace linux_desktop_services_test
