#pragma once
// Hands the companion's panes to a QML engine, in module "Varn.Kiv" 1.0:
// AdvancedSettings, DeviceManagementPanel, EcoFlowStatusList, EcosystemPanel,
// PairingPanel, PairingPane, AssemblyNoteButton, SkillPromptButton and the QR
// code item. Each pane takes its view model as `model`. Install the UI module
// (ui/theme/ui_qml.h) first; call on the main thread.

class QQmlEngine;

namespace varn::app {
void installWindowsModule(QQmlEngine& engine);
}  // namespace varn::app
