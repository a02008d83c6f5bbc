#pragma once
// The desktop's services for the panes on Linux, over Qt: web and mail
// addresses open with the user's default handler, an exported file is shown
// selected in the file manager (org.freedesktop.FileManager1 on the session
// bus, else its folder is opened), a file is saved where a file dialog says, the clipboard is Qt's, and the computer's
// name, locale and time zone are the system's.
//
// The version is the one the build was configured with (-DVARN_KIV_VERSION,
// -DVARN_KIV_BUILD), the short version otherwise the application's own
// (QCoreApplication::applicationVersion). Made and used on the main thread
// once the QGuiApplication exists.

#include <filesystem>
#include <optional>
#include <string>

#include "app/windows/companion_model.h"

namespace varn::app {

class LinuxDesktopServices : public DesktopServices {
 public:
  // `loginItemsFolder`: the folder `openLoginItemSettings` opens, the user's
  // autostart folder unless another is given.
  explicit LinuxDesktopServices(std::optional<std::filesystem::path> loginItemsFolder = std::nullopt);

  // Only "http", "https" and "mailto" addresses; false for anything else and
  // when no handler took it.
  bool openUrl(const std::string& url) override;
  // Asks the file manager to show the file selected; when no file manager
  // answers, opens the file's folder instead, and when nothing opens that
  // either, runs `notShown`. Does not wait for the answer.
  void revealFile(const std::filesystem::path& file, std::function<void()> notShown) override;
  // QStandardPaths' download folder (the XDG user folder).
  std::filesystem::path downloadFolder() const override;
  // Qt's file dialog (the platform theme's own where it has one), opened
  // without a nested event loop; none, at once, without a QApplication.
  void chooseSaveFile(const std::filesystem::path& proposed,
                      std::function<void(std::optional<std::filesystem::path>)> chosen) override;
  // Linux has no settings page of programs started at login: opens the
  // autostart folder, where the entry of this application lives.
  void openLoginItemSettings() override;
  // False when there is no clipboard or it did not take the text.
  bool setClipboardText(const std::string& text) override;
  std::optional<std::string> hostName() const override;
  std::string currentLocale() const override;
  std::string timeZone() const override;
  std::optional<std::string> shortVersion() const override;
  std::optional<std::string> buildVersion() const override;

 private:
  std::filesystem::path loginItemsFolder_;
};

}  // namespace varn::app
