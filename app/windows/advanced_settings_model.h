#pragma once
// The advanced settings pane: preferences (language, theme), start-up and
// power (open at login, keep the computer awake), support (web site, support
// e-mail, diagnostics export), the application (version, updates) and this
// computer (identity repair, removal from the product).
//
// Linux stands in for the reference platform here: the login item is an XDG
// autostart entry (`XdgAutostartLoginItem`, which never asks for approval),
// keeping the computer awake is the model's logind inhibitor, and there is no
// updater: the update row shows "update unavailable". Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/windows/companion_model.h"
#include "support/enum_names.h"

namespace varn::app {

// "short (build)", one of them, or "–" (U+2013) when neither is known.
std::string appVersionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);

inline constexpr std::string_view kMakerWebsite = "https://varntolm.app/kiv/";
inline constexpr std::string_view kSupportEmail = "support@varntolm.app";
// The web site as the row shows it: host and path, no scheme, no final slash;
// none when the address does not parse.
std::optional<std::string> websiteDisplayText(std::string_view url);

class AdvancedSettingsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool launchAtLoginOn READ launchAtLoginOn NOTIFY changed)
  Q_PROPERTY(bool launchAtLoginChangeable READ launchAtLoginChangeable NOTIFY changed)
  Q_PROPERTY(QString launchAtLoginNote READ launchAtLoginNote NOTIFY changed)
  Q_PROPERTY(bool approvalRowShown READ approvalRowShown NOTIFY changed)
  Q_PROPERTY(bool loginItemErrorShown READ loginItemErrorShown NOTIFY changed)
  Q_PROPERTY(QString loginItemErrorText READ loginItemErrorText NOTIFY changed)
  Q_PROPERTY(bool preventIdleSleep READ preventIdleSleep WRITE setPreventIdleSleep NOTIFY changed)
  Q_PROPERTY(QString preventIdleSleepUnavailable READ preventIdleSleepUnavailable NOTIFY changed)
  Q_PROPERTY(bool exporting READ exporting NOTIFY changed)
  Q_PROPERTY(QString exportError READ exportError NOTIFY changed)
  Q_PROPERTY(QString exportedText READ exportedText NOTIFY changed)
  Q_PROPERTY(bool removeInFlight READ removeInFlight NOTIFY changed)
  Q_PROPERTY(bool removeError READ removeError NOTIFY changed)
  Q_PROPERTY(QString removeWaiting READ removeWaiting NOTIFY changed)
  Q_PROPERTY(bool recoveryShown READ recoveryShown NOTIFY changed)
  Q_PROPERTY(bool hasUpdater READ hasUpdater NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText CONSTANT)
  Q_PROPERTY(QString websiteText READ websiteText CONSTANT)
  Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)

 public:
  AdvancedSettingsModel(PaneContext context, LoginItem& loginItem, QObject* parent = nullptr);
  ~AdvancedSettingsModel() override;

  bool launchAtLoginOn() const;
  // False while the entry is another program's (the installed one's, read by
  // a build tree's program): the switch shows it and changes nothing.
  bool launchAtLoginChangeable() const;
  // Whose entry it is then; empty otherwise.
  QString launchAtLoginNote() const;
  bool approvalRowShown() const;
  bool loginItemErrorShown() const;
  // What the error line says: why the entry could not be changed.
  QString loginItemErrorText() const;
  // Off while the system does not keep the computer awake, whatever was asked.
  bool preventIdleSleep() const;
  // Stores the switch's new state; while the system keeps nothing awake,
  // whatever the click, the stored setting goes off.
  void setPreventIdleSleep(bool prevent);
  // Why the computer cannot be kept awake; empty while it can.
  QString preventIdleSleepUnavailable() const;
  bool exporting() const { return exporting_; }
  QString exportError() const;
  // Where the last export was saved; empty before one.
  QString exportedText() const;
  bool removeInFlight() const { return removeInFlight_; }
  bool removeError() const { return removeError_; }
  // While the removal runs, what it waits for, in a sentence: the keyring
  // (its call, or its password prompt open on screen), else the relay.
  // Looked at every half second. Empty otherwise.
  QString removeWaiting() const;
  bool recoveryShown() const;
  bool hasUpdater() const;
  QString versionText() const;
  QString websiteText() const;   // empty: no row
  QString supportEmail() const;  // empty: no row
  LoginItemStatus loginItemStatus() const { return loginItemStatus_; }

  // When the pane comes into view (its QML calls it) and whenever the
  // application becomes active (the view model follows the application's state).
  Q_INVOKABLE void refreshLoginItemStatus();
  Q_INVOKABLE void setLaunchAtLogin(bool enabled);
  Q_INVOKABLE void openLoginItems();
  Q_INVOKABLE void openWebsite();
  Q_INVOKABLE void openSupportEmail();
  // Asks where to save the package (proposing the download folder), then writes it there.
  Q_INVOKABLE void exportDiagnostics();
  Q_INVOKABLE void requestRepair();
  Q_INVOKABLE void checkForUpdates();
  // The confirmed removal.
  Q_INVOKABLE void removeMac();

 Q_SIGNALS:
  void changed();

 private:
  static support::Task<void> exportTask(QPointer<AdvancedSettingsModel> self, CompanionModel* model,
                                        std::filesystem::path file);
  static support::Task<void> removeTask(QPointer<AdvancedSettingsModel> self, CompanionModel* model);

  PaneContext context_;
  LoginItem& loginItem_;
  LoginItemStatus loginItemStatus_ = LoginItemStatus::notRegistered;
  bool loginItemError_ = false;
  bool loginItemFromBuildTree_ = false;  // the error: a build tree's program
  bool exporting_ = false;
  std::optional<std::string> exportError_;  // the failure's description
  std::optional<std::filesystem::path> exported_;  // where the last export went
  bool removeInFlight_ = false;
  bool removeError_ = false;
  PairingListener::KeyringWait removeKeyring_ = PairingListener::KeyringWait::none;
};

// The login item as an XDG autostart entry: "<autostart dir>/varn-kiv.desktop"
// (default $XDG_CONFIG_HOME/autostart, else ~/.config/autostart) that starts
// the given program, with the installed icon ("varn-kiv"). Enabled while the
// entry exists and is not hidden; the entry is written atomically (temporary
// file, fsync, rename). Throws support::Error(LoginItemError) on failure; a
// program path that a desktop entry cannot hold (not UTF-8, a control
// character other than newline, tab and carriage return) is
// `unsupportedProgram`; a program of a build tree (ui::buildTreeOf), which
// the next build replaces or a clean removes, is `buildTreeProgram`: no
// entry is written for it, and the entry it finds (the installed program's,
// at the same place) is never removed by it.
VARN_ENUM(LoginItemError, autostartUnavailable, writeFailed, removeFailed, unsupportedProgram, buildTreeProgram)
class XdgAutostartLoginItem : public LoginItem {
 public:
  XdgAutostartLoginItem(std::filesystem::path autostartDirectory, LoginCommand command);
  // The user's autostart folder from the environment; empty when there is none.
  static std::filesystem::path defaultDirectory();
  LoginItemStatus status() const override;
  void registerItem() override;
  void unregisterItem() override;
  bool leavesEntryAlone() const override { return buildTree_.has_value(); }
  std::filesystem::path entryPath() const;

 private:
  std::filesystem::path directory_;
  LoginCommand command_;
  std::optional<std::filesystem::path> buildTree_;  // the program's, when it is a build tree's
};

}  // namespace varn::app
