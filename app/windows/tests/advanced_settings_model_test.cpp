#include "app/windows/advanced_settings_model.h"

#include <gtest/gtest.h>

#include <functional>

#include <QGuiApplication>

#include <fstream>

#include "app/windows/tests/fake_companion_model.h"
#include "observability/log_exporter.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"
#include "ui/theme/l10n.h"

namespace advanced_settings_model_test {

using namespace varn;
using namespace varn::app;
using namespace std::chrono_literals;
using fakes::Environment;

class FakeLoginItem : public LoginItem {
 public:
  LoginItemStatus status() const override { return current; }
  void registerItem() override {
    if (fail) throw std::runtime_error("refused");
    current = afterRegister;
  }
  void unregisterItem() override {
    if (fail) throw std::runtime_error("refused");
    current = LoginItemStatus::notRegistered;
  }
  LoginItemStatus current = LoginItemStatus::notRegistered;
  LoginItemStatus afterRegister = LoginItemStatus::enabled;
  bool fail = false;
};

TEST(AdvancedSettings, LoginItemStates) {
  Environment env;
  FakeLoginItem item;
  AdvancedSettingsModel pane(env.context(), item);
  pane.refreshLoginItemStatus();
  EXPECT_FALSE(pane.launchAtLoginOn());
  item.fail = true;
  pane.setLaunchAtLogin(true);
  EXPECT_TRUE(pane.loginItemErrorShown());
  EXPECT_FALSE(pane.launchAtLoginOn());
  item.fail = false;
  item.afterRegister = LoginItemStatus::requiresApproval;
  pane.setLaunchAtLogin(true);
  EXPECT_TRUE(pane.launchAtLoginOn());
  EXPECT_TRUE(pane.approvalRowShown());
  EXPECT_FALSE(pane.loginItemErrorShown());
  item.current = LoginItemStatus::enabled;
  pane.refreshLoginItemStatus();
  EXPECT_FALSE(pane.approvalRowShown());
  pane.setLaunchAtLogin(false);
  EXPECT_FALSE(pane.launchAtLoginOn());
  pane.openLoginItems();
  EXPECT_EQ(env.desktop.loginItemSettingsOpened, 1);
}

// What the platform tells Qt when the user leaves or comes back to the
// application (the offscreen platform has no such notion of its own).
void announceApplicationState(Qt::ApplicationState state) { Q_EMIT qGuiApp->applicationStateChanged(state); }

TEST(AdvancedSettings, TheLoginItemIsReadAgainWheneverTheApplicationBecomesActive) {
  Environment env;
  FakeLoginItem item;
  AdvancedSettingsModel pane(env.context(), item);
  pane.refreshLoginItemStatus();  // as the pane comes into view
  EXPECT_FALSE(pane.launchAtLoginOn());
  // The user turns it on in the desktop's start-up settings, then comes back.
  item.current = LoginItemStatus::enabled;
  EXPECT_FALSE(pane.launchAtLoginOn());
  announceApplicationState(Qt::ApplicationActive);
  EXPECT_TRUE(pane.launchAtLoginOn());
  // Leaving reads nothing; the next return reads again.
  item.current = LoginItemStatus::notRegistered;
  announceApplicationState(Qt::ApplicationInactive);
  announceApplicationState(Qt::ApplicationHidden);
  EXPECT_TRUE(pane.launchAtLoginOn());
  announceApplicationState(Qt::ApplicationActive);
  EXPECT_FALSE(pane.launchAtLoginOn());
}

TEST(AdvancedSettings, ExportAndRemove) {
  Environment env;
  ui::TolmL10n::setLanguageOverride("en");
  FakeLoginItem item;
  AdvancedSettingsModel pane(env.context(), item);
  pane.exportDiagnostics();
  env.run();
  EXPECT_TRUE(pane.exporting());
  pane.exportDiagnostics();  // disabled meanwhile
  env.advance(10ms);
  EXPECT_FALSE(pane.exporting());
  EXPECT_EQ(env.model.calls, (std::vector<std::string>{"flushLogs", "export"}));
  EXPECT_EQ(env.desktop.revealed, (std::vector<std::filesystem::path>{"/tmp/diagnostics.zip"}));
  env.model.exportSucceeds = false;
  pane.exportDiagnostics();
  env.advance(10ms);
  EXPECT_EQ(pane.exportError().toStdString(), "Export failed: disk full");
  pane.exportDiagnostics();
  env.run();
  EXPECT_TRUE(pane.exportError().isEmpty());  // a new export clears it at once
  env.advance(10ms);
  pane.removeMac();
  env.run();
  EXPECT_TRUE(pane.removeInFlight());
  env.advance(10ms);
  EXPECT_FALSE(pane.removeInFlight());
  EXPECT_TRUE(pane.removeError());
  env.model.removeSucceeds = true;
  pane.removeMac();
  env.advance(10ms);
  EXPECT_TRUE(pane.removeInFlight());  // stays until the application quits
  EXPECT_FALSE(pane.removeError());
}

// While the removal runs its row says what it waits for, looked at every
// half second: the keyring (its call, its password prompt), else the
// relay; nothing once it has ended.
TEST(AdvancedSettings, TheRemovalSaysWhatItWaitsFor) {
  Environment env;
  ui::TolmL10n::setLanguageOverride("en");
  FakeLoginItem item;
  AdvancedSettingsModel pane(env.context(), item);
  env.model.removeTakes = 3s;
  using Wait = PairingListener::KeyringWait;
  env.model.listener.keyring = Wait::asking;
  pane.removeMac();
  env.run();
  const struct {
    Wait keyring;
    const char* says;
  } moments[] = {
      {Wait::asking, "companion.remove.waits_keyring"},
      {Wait::prompting, "companion.remove.waits_prompt"},
      {Wait::none, "companion.remove.waits_relay"},
      {Wait::asking, "companion.remove.waits_keyring"},
  };
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.says);
    env.model.listener.keyring = moment.keyring;
    env.advance(500ms);
    EXPECT_TRUE(pane.removeInFlight());
    EXPECT_EQ(pane.removeWaiting().toStdString(), ui::TolmL10n::string(moment.says));
  }
  env.advance(2s);
  EXPECT_FALSE(pane.removeInFlight());
  EXPECT_TRUE(pane.removeError());
  EXPECT_TRUE(pane.removeWaiting().isEmpty());
}

// The save dialog proposes the download folder and a dated name; the package
// goes where the user chose and the pane says where; a cancelled dialog
// exports nothing.
TEST(AdvancedSettings, TheExportGoesWhereTheUserSavesItAndSaysWhere) {
  Environment env;
  ui::TolmL10n::setLanguageOverride("en");
  FakeLoginItem item;
  AdvancedSettingsModel pane(env.context(), item);
  const std::string name = observability::LogExporter::bundleFileName(env.clock.now());
  env.desktop.saveAs = std::filesystem::path("/home/user/Documents/kept.zip");
  pane.exportDiagnostics();
  env.advance(10ms);
  ASSERT_EQ(env.desktop.proposedFiles.size(), 1u);
  EXPECT_EQ(env.desktop.proposedFiles[0], std::filesystem::path("/home/user/Downloads") / name);
  EXPECT_EQ(env.model.exportedTo, (std::vector<std::filesystem::path>{"/home/user/Documents/kept.zip"}));
  EXPECT_FALSE(pane.exporting());
  EXPECT_EQ(pane.exportedText().toStdString(), "Saved to /home/user/Documents/kept.zip.");

  env.desktop.saveAs.reset();
  pane.exportDiagnostics();
  env.advance(10ms);
  EXPECT_EQ(env.desktop.proposedFiles.size(), 2u);
  EXPECT_EQ(env.model.exportedTo.size(), 1u);  // nothing written
  EXPECT_FALSE(pane.exporting());
  EXPECT_TRUE(pane.exportError().isEmpty());
  EXPECT_EQ(pane.exportedText().toStdString(), "Saved to /home/user/Documents/kept.zip.");  // the last one stays
}

// Without a browser, a mail program or a file manager, what did not happen is
// said in the window's toast; with them no toast shows.
TEST(AdvancedSettings, AnActionTheDesktopCannotCarryOutSaysSoInAToast) {
  ui::TolmL10n::setLanguageOverride("en");
  const struct {
    const char* name;
    std::function<void(AdvancedSettingsModel&)> act;
    std::string toast;
  } cases[] = {
      {"website", [](AdvancedSettingsModel& pane) { pane.openWebsite(); },
       "No web browser could open https://varntolm.app/kiv/."},
      {"support e-mail", [](AdvancedSettingsModel& pane) { pane.openSupportEmail(); },
       "No mail program could open support@varntolm.app."},
      {"diagnostics export", [](AdvancedSettingsModel& pane) { pane.exportDiagnostics(); },
       "The diagnostics were saved to /tmp/diagnostics.zip, but no file manager could show them."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool desktopCan : {true, false}) {
      Environment env;
      env.desktop.handlesUrls = desktopCan;
      env.desktop.showsFiles = desktopCan;
      FakeLoginItem item;
      AdvancedSettingsModel pane(env.context(), item);
      c.act(pane);
      env.advance(10ms);
      EXPECT_EQ(env.toasts.shown(), !desktopCan);
      if (!desktopCan) {
        EXPECT_EQ(env.toasts.message().toStdString(), c.toast);
      }
    }
  }
}

TEST(AdvancedSettings, RowsThatDependOnTheModel) {
  Environment env;
  FakeLoginItem item;
  AdvancedSettingsModel pane(env.context(), item);
  EXPECT_FALSE(pane.recoveryShown());
  env.model.engineStateValue = connector::EngineState::identityMismatch;
  EXPECT_TRUE(pane.recoveryShown());
  pane.requestRepair();
  EXPECT_TRUE(env.model.repairConfirmPresented);
  EXPECT_FALSE(pane.hasUpdater());
  pane.checkForUpdates();
  EXPECT_EQ(env.model.updateChecks, 0);  // no updater: the row is disabled
  pane.setPreventIdleSleep(true);
  EXPECT_TRUE(env.model.preventIdle);
  EXPECT_EQ(pane.versionText().toStdString(), "1.4.0 (812)");
  EXPECT_EQ(appVersionText("1.4.0", std::nullopt), "1.4.0");
  EXPECT_EQ(appVersionText(std::nullopt, std::nullopt), "\xE2\x80\x93");
  EXPECT_EQ(websiteDisplayText("https://varntolm.app/kiv/"), "varntolm.app/kiv");
  EXPECT_EQ(websiteDisplayText("not a url"), std::nullopt);
  EXPECT_EQ(pane.supportEmail().toStdString(), "support@varntolm.app");
}

// Where the system keeps nothing awake, the model finds out before it
// stores "on": the switch stays off, the stored setting off, and the reason
// stays under the switch; a later click asks again, and once the system
// keeps the computer awake, it is on.
TEST(AdvancedSettings, KeepAwakeTheSystemRefusesStaysOffWithItsReason) {
  Environment env;
  ui::TolmL10n::setLanguageOverride("en");
  FakeLoginItem item;
  AdvancedSettingsModel pane(env.context(), item);
  env.model.keepAwakeRefused = true;
  EXPECT_TRUE(pane.preventIdleSleepUnavailable().isEmpty());  // nothing asked yet
  for (int click = 0; click < 3; ++click) {
    pane.setPreventIdleSleep(!pane.preventIdleSleep());
    EXPECT_FALSE(env.model.preventIdle) << click;
    EXPECT_FALSE(pane.preventIdleSleep()) << click;
    EXPECT_EQ(pane.preventIdleSleepUnavailable().toStdString(),
              "This computer cannot be kept awake: no login manager (logind) answers.");
  }
  env.model.keepAwakeRefused = false;
  pane.setPreventIdleSleep(!pane.preventIdleSleep());
  EXPECT_TRUE(env.model.preventIdle);
  EXPECT_TRUE(pane.preventIdleSleep());
}

struct TempDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("autostart-test-" + std::to_string(::getpid()));
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(XdgAutostartLoginItem, RegistersAndUnregistersItsEntry) {
  TempDir dir;
  XdgAutostartLoginItem item(dir.path / "autostart", {"/opt/varn kiv/bin/varn-kiv$1", {}, {}});
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  item.registerItem();
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  std::ifstream in(item.entryPath());
  std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(entry.find("Exec=\"/opt/varn kiv/bin/varn-kiv\\\\$1\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=varn-kiv\n"), std::string::npos) << entry;  // the installed icon
  item.unregisterItem();
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  item.unregisterItem();  // nothing to remove is no failure
  std::filesystem::create_directories(dir.path / "autostart");
  std::ofstream(item.entryPath()) << "[Desktop Entry]\nHidden=true\n";
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  XdgAutostartLoginItem nowhere("", {"/bin/true", {}, {}});
  EXPECT_EQ(nowhere.status(), LoginItemStatus::notFound);
  EXPECT_THROW(nowhere.registerItem(), support::Error);
}

// A program of a build tree (a folder above it holds CMakeCache.txt) is
// replaced by the next build: login never starts it, and the pane says what
// to do instead; an installed program's entry is written as ever.
TEST(XdgAutostartLoginItem, AProgramOfABuildTreeGetsNoEntryAndThePaneSaysWhy) {
  TempDir dir;
  ui::TolmL10n::setLanguageOverride("en");
  std::filesystem::create_directories(dir.path / "build" / "release" / "app" / "shell");
  std::ofstream(dir.path / "build" / "release" / "CMakeCache.txt") << "CMAKE_BUILD_TYPE:STRING=Release\n";
  XdgAutostartLoginItem item(dir.path / "autostart", {dir.path / "build" / "release" / "app" / "shell" / "varn-kiv",
                                                      {"--kiv-instance-directory", "/home/user/instance"}, {}});
  EXPECT_RAISES(LoginItemError::buildTreeProgram, item.registerItem());
  EXPECT_FALSE(std::filesystem::exists(item.entryPath()));

  Environment env;
  AdvancedSettingsModel pane(env.context(), item);
  pane.setLaunchAtLogin(true);
  EXPECT_FALSE(pane.launchAtLoginOn());
  EXPECT_TRUE(pane.loginItemErrorShown());
  EXPECT_EQ(pane.loginItemErrorText().toStdString(),
            "This Varn Kiv runs from a build folder, which the next build replaces: only an installed Varn Kiv opens "
            "at login. Install it (cmake --install build/release), then turn this on in its window.");
  FakeLoginItem refusing;
  refusing.fail = true;
  AdvancedSettingsModel other(env.context(), refusing);
  other.setLaunchAtLogin(true);
  EXPECT_EQ(other.loginItemErrorText().toStdString(), "Could not change the autostart entry.");

  XdgAutostartLoginItem installed(dir.path / "autostart", {dir.path / "prefix" / "bin" / "varn-kiv", {}, {}});
  installed.registerItem();
  EXPECT_EQ(installed.status(), LoginItemStatus::enabled);
}

// The build tree's program and the installed one read the same entry: the
// build's shows the installed one's entry as that one's, on and not to be
// changed from here, and never removes it.
TEST(XdgAutostartLoginItem, ABuildTreesProgramShowsTheInstalledProgramsEntryAndNeverRemovesIt) {
  TempDir dir;
  ui::TolmL10n::setLanguageOverride("en");
  std::filesystem::create_directories(dir.path / "build" / "release" / "app" / "shell");
  std::ofstream(dir.path / "build" / "release" / "CMakeCache.txt") << "CMAKE_BUILD_TYPE:STRING=Release\n";
  XdgAutostartLoginItem installed(dir.path / "autostart", {dir.path / "prefix" / "bin" / "varn-kiv", {}, {}});
  XdgAutostartLoginItem build(dir.path / "autostart",
                              {dir.path / "build" / "release" / "app" / "shell" / "varn-kiv", {}, {}});
  EXPECT_FALSE(installed.leavesEntryAlone());
  EXPECT_TRUE(build.leavesEntryAlone());
  Environment env;
  AdvancedSettingsModel pane(env.context(), build);
  pane.refreshLoginItemStatus();
  EXPECT_FALSE(pane.launchAtLoginOn());
  EXPECT_TRUE(pane.launchAtLoginChangeable());  // no entry: a click says why it writes none
  EXPECT_TRUE(pane.launchAtLoginNote().isEmpty());

  installed.registerItem();
  std::ifstream in(installed.entryPath());
  const std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pane.refreshLoginItemStatus();
  EXPECT_TRUE(pane.launchAtLoginOn());
  EXPECT_FALSE(pane.launchAtLoginChangeable());
  EXPECT_EQ(pane.launchAtLoginNote().toStdString(),
            "Open at login starts the installed Varn Kiv. This one runs from a build folder and leaves that entry as it "
            "is: turn it off in the installed one's window.");
  pane.setLaunchAtLogin(false);
  EXPECT_RAISES(LoginItemError::buildTreeProgram, build.unregisterItem());
  EXPECT_TRUE(pane.launchAtLoginOn());
  EXPECT_FALSE(pane.loginItemErrorShown());
  std::ifstream after(installed.entryPath());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), entry);
  // The installed program turns it off.
  installed.unregisterItem();
  pane.refreshLoginItemStatus();
  EXPECT_FALSE(pane.launchAtLoginOn());
  EXPECT_TRUE(pane.launchAtLoginChangeable());
}

std::string execLine(const std::filesystem::path& entryPath) {
  std::ifstream in(entryPath);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Exec=")) return line.substr(5);
  }
  return "<none>";
}

// What the file holds is undone by a reader in three steps: the string's
// escapes (\\, \n, \t, \r), then the quoting ("\"" "\`" "\$" "\\" inside
// double quotes), then the field codes ("%%").
TEST(XdgAutostartLoginItem, TheExecLineQuotesTheProgramByTheDesktopEntryRules) {
  TempDir dir;
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/usr/bin/varn-kiv", R"("/usr/bin/varn-kiv")"},
      {"/opt/Varn Kiv/varn kiv", R"("/opt/Varn Kiv/varn kiv")"},
      {"/opt/say \"hi\"/kiv", R"("/opt/say \\"hi\\"/kiv")"},
      {"/opt/back\\slash/kiv", R"("/opt/back\\\\slash/kiv")"},
      {"/opt/$HOME/kiv", R"("/opt/\\$HOME/kiv")"},
      {"/opt/`id`/kiv", R"("/opt/\\`id\\`/kiv")"},
      {"/opt/100%/kiv %u", R"("/opt/100%%/kiv %%u")"},
      {"/opt/it's;&|<>~*?#()/kiv", R"("/opt/it's;&|<>~*?#()/kiv")"},
      {"/opt/two\nlines\tand\rreturn", R"("/opt/two\nlines\tand\rreturn")"},
      {"/opt/caf\xC3\xA9/kiv", "\"/opt/caf\xC3\xA9/kiv\""},
  };
  for (const auto& c : cases) {
    XdgAutostartLoginItem item(dir.path / "autostart", {c.program, {}, {}});
    item.registerItem();
    EXPECT_EQ(execLine(item.entryPath()), c.exec) << c.program;
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  }
  // A desktop entry holds UTF-8 without other control characters: no entry,
  // and the one before stays.
  for (const char* refused : {"/opt/bell\a/kiv", "/opt/\xFF/kiv", "/opt/del\x7F"}) {
    XdgAutostartLoginItem item(dir.path / "autostart", {refused, {}, {}});
    EXPECT_RAISES(LoginItemError::unsupportedProgram, item.registerItem()) << refused;
    EXPECT_EQ(execLine(item.entryPath()), "\"/opt/caf\xC3\xA9/kiv\"");
  }
}

// The entry starts the same companion: its arguments and the environment it
// needs (through env) are words of the same Exec line, quoted alike.
TEST(XdgAutostartLoginItem, TheExecLineCarriesTheArgumentsAndTheEnvironment) {
  TempDir dir;
  const struct {
    LoginCommand command;
    const char* exec;
  } cases[] = {
      {{"/usr/bin/varn-kiv", {"--kiv-instance-directory", "/home/a b/inst"}, {}},
       R"("/usr/bin/varn-kiv" "--kiv-instance-directory" "/home/a b/inst")"},
      {{"/usr/bin/varn-kiv", {"--kiv-instance-directory", "/i/100%"}, {"VARN_UI_BUNDLE_DIR=/opt/$x/TolmUI_TolmUI.bundle"}},
       R"("/usr/bin/env" "VARN_UI_BUNDLE_DIR=/opt/\\$x/TolmUI_TolmUI.bundle" "/usr/bin/varn-kiv" "--kiv-instance-directory" "/i/100%%")"},
  };
  for (const auto& c : cases) {
    XdgAutostartLoginItem item(dir.path / "autostart", c.command);
    item.registerItem();
    EXPECT_EQ(execLine(item.entryPath()), c.exec);
  }
  // env would take a program path with '=' for one more assignment.
  XdgAutostartLoginItem refused(dir.path / "autostart", {"/opt/a=b/varn-kiv", {}, {"VARN_UI_BUNDLE_DIR=/b"}});
  EXPECT_THROW(refused.registerItem(), support::Error);
  EXPECT_NE(execLine(refused.entryPath()).find("/i/100%%"), std::string::npos);  // the entry before stays
}

}  // namespace advanced_settings_model_test
