/*
 * Registers the panes' QML files and the QR code item as types of one module. QML type
 * registration is process-wide, so the engine goes unused and the static initialiser runs the work
 * once, however many engines are set up.
 */
#include "app/windows/windows_qml.h"

#include <QQmlEngine>
#include <QUrl>
#include <QtQml>

#include "app/windows/pairing_panel_model.h"

namespace varn::app {

void installWindowsModule(QQmlEngine&) {
  static const bool registered = [] {
    constexpr const char* module = "Varn.Kiv";
    qmlRegisterType<QrCodeItem>(module, 1, 0, "QrCodeItem");
    for (const char* name : {"AdvancedSettings", "DeviceManagementPanel", "EcoFlowStatusList", "EcosystemPanel",
                             "PairingPanel", "PairingPane", "AssemblyNoteButton", "SkillPromptButton", "SectionCard",
                             "SettingRow", "RowSeparator", "InlineError", "ActionArrow", "LinkValue",
                             "AssemblingPlaceholder"}) {
      // "PairingPane" becomes qrc:/varn/kiv/PairingPane.qml, so a type's name must match its
      // file's.
      qmlRegisterType(QUrl(QStringLiteral("qrc:/varn/kiv/%1.qml").arg(QLatin1String(name))), module, 1, 0, name);
    }
    return true;
  }();
  (void)registered;
}

}  // namespace varn::app
