// The advanced settings pane: five titled sections over the window backdrop.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Kiv 1.0

Item {
    id: root
    property var model
    property var settings
    implicitWidth: 460
    implicitHeight: 460
    Component.onCompleted: model.refreshLoginItemStatus()

    Rectangle { anchors.fill: parent; color: Theme.windowBackground; opacity: 0.65 }
    AmbientGlow { anchors.fill: parent; visible: !Theme.reduceTransparency; opacity: 0.65 }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 48
        clip: true
        ColumnLayout {
            id: content
            width: Math.min(620, parent.width - 48)
            x: (parent.width - width) / 2
            y: 24
            spacing: 23

            SectionCard {
                title: L10n.string("companion.settings.preferences")
                cornerRadius: 13
                horizontalPadding: 0
                Layout.fillWidth: true
                SettingRow {
                    icon: "globe"
                    title: L10n.string("settings.language")
                    trailing: ComboBox {
                        id: languageBox
                        popup.palette: palette
                        model: root.settings ? root.settings.languageTitles : []
                        delegate: MenuItem {
                            required property var modelData
                            required property int index
                            width: ListView.view.width
                            text: modelData
                            font.weight: languageBox.currentIndex === index ? Font.DemiBold : Font.Normal
                            highlighted: languageBox.highlightedIndex === index
                            contentItem: PlainControlText {}
                        }
                        currentIndex: root.settings ? root.settings.languageIndex : 0
                        onActivated: (index) => root.settings.languageIndex = index
                        objectName: "kiv-settings-language"
                        Accessible.name: L10n.string("settings.language")
                    }
                }
                RowSeparator { }
                SettingRow {
                    icon: "circle.lefthalf.filled"
                    title: L10n.string("settings.theme")
                    trailing: ComboBox {
                        id: themeBox
                        popup.palette: palette
                        model: root.settings ? root.settings.themeTitles : []
                        delegate: MenuItem {
                            required property var modelData
                            required property int index
                            width: ListView.view.width
                            text: modelData
                            font.weight: themeBox.currentIndex === index ? Font.DemiBold : Font.Normal
                            highlighted: themeBox.highlightedIndex === index
                            contentItem: PlainControlText {}
                        }
                        currentIndex: root.settings ? root.settings.themeIndex : 0
                        onActivated: (index) => root.settings.themeIndex = index
                        objectName: "kiv-settings-theme"
                        Accessible.name: L10n.string("settings.theme")
                    }
                }
            }

            SectionCard {
                title: L10n.string("companion.settings.startup_power")
                cornerRadius: 13
                horizontalPadding: 0
                Layout.fillWidth: true
                SettingRow {
                    icon: "power"
                    title: L10n.string("companion.settings.launch_at_login")
                    help: L10n.string("companion.settings.launch_at_login.help")
                    note: launchAtLoginNote
                    trailing: KivSwitch {
                        checked: root.model.launchAtLoginOn
                        enabled: root.model.launchAtLoginChangeable
                        onToggled: root.model.setLaunchAtLogin(checked)
                        objectName: "kiv-settings-launch-at-login"
                        Accessible.name: L10n.string("companion.settings.launch_at_login")
                    }
                }
                InlineError {
                    id: launchAtLoginNote
                    visible: root.model.launchAtLoginNote.length > 0
                    text: root.model.launchAtLoginNote
                    color: Theme.secondaryText
                    objectName: "kiv-settings-launch-at-login-note"
                }
                RowSeparator { visible: root.model.approvalRowShown }
                SettingRow {
                    visible: root.model.approvalRowShown
                    icon: "exclamationmark.circle"
                    title: L10n.string("companion.settings.launch_at_login.approval")
                    trailing: Button {
                        flat: true
                        text: L10n.string("companion.settings.open_login_items")
                        onClicked: root.model.openLoginItems()
                        objectName: "kiv-settings-open-login-items"
                        Accessible.name: text
                    }
                }
                InlineError {
                    visible: root.model.loginItemErrorShown
                    text: root.model.loginItemErrorText
                }
                RowSeparator { }
                SettingRow {
                    icon: "moon.zzz"
                    title: L10n.string("companion.settings.prevent_idle_sleep")
                    help: L10n.string("companion.settings.prevent_idle_sleep.help")
                    note: preventIdleSleepReason
                    trailing: KivSwitch {
                        checked: root.model.preventIdleSleep
                        onToggled: root.model.preventIdleSleep = checked
                        objectName: "kiv-settings-prevent-idle-sleep"
                        Accessible.name: L10n.string("companion.settings.prevent_idle_sleep")
                    }
                }
                InlineError {
                    id: preventIdleSleepReason
                    visible: root.model.preventIdleSleepUnavailable.length > 0
                    text: root.model.preventIdleSleepUnavailable
                    color: Theme.secondaryText
                    objectName: "kiv-settings-prevent-idle-sleep-unavailable"
                }
            }

            SectionCard {
                title: L10n.string("companion.settings.support")
                cornerRadius: 13
                horizontalPadding: 0
                Layout.fillWidth: true
                SettingRow {
                    visible: root.model.websiteText.length > 0
                    icon: "globe.americas"
                    title: L10n.string("companion.settings.website")
                    trailing: LinkValue { text: root.model.websiteText }
                    onClicked: root.model.openWebsite()
                }
                RowSeparator { visible: root.model.websiteText.length > 0 }
                SettingRow {
                    visible: root.model.supportEmail.length > 0
                    icon: "envelope"
                    title: L10n.string("companion.settings.support_email")
                    trailing: LinkValue { text: root.model.supportEmail }
                    onClicked: root.model.openSupportEmail()
                }
                RowSeparator { visible: root.model.supportEmail.length > 0 }
                SettingRow {
                    icon: "stethoscope"
                    title: L10n.string("companion.settings.debug.export_package")
                    enabled: !root.model.exporting
                    trailing: [
                        BusyIndicator { visible: root.model.exporting; running: visible; implicitWidth: 16; implicitHeight: 16 },
                        ActionArrow { visible: !root.model.exporting }
                    ]
                    onClicked: root.model.exportDiagnostics()
                }
                InlineError { visible: root.model.exportError.length > 0; text: root.model.exportError }
                InlineError {
                    visible: root.model.exportedText.length > 0 && root.model.exportError.length === 0
                    text: root.model.exportedText
                    color: Theme.secondaryText
                    objectName: "kiv-settings-exported"
                }
            }

            SectionCard {
                title: "Varn Kiv"
                cornerRadius: 13
                horizontalPadding: 0
                Layout.fillWidth: true
                SettingRow {
                    icon: "info.circle"
                    title: L10n.string("about.version")
                    trailing: Text { textFormat: Text.PlainText; text: root.model.versionText; font: Theme.fonts.body; color: Theme.secondaryText }
                }
                RowSeparator { }
                SettingRow {
                    icon: "arrow.clockwise"
                    title: L10n.string("companion.settings.update.check")
                    enabled: root.model.hasUpdater
                    objectName: "kiv-settings-check-for-updates"
                    Accessible.name: L10n.string("companion.settings.update.check")
                    trailing: [
                        ActionArrow { visible: root.model.hasUpdater },
                        Text {
                            visible: !root.model.hasUpdater
                            text: L10n.string("companion.settings.update.unavailable")
                            font: Theme.fonts.caption
                            color: Theme.secondaryText
                        }
                    ]
                    onClicked: root.model.checkForUpdates()
                }
            }

            SectionCard {
                title: L10n.string("companion.remove.section")
                cornerRadius: 13
                horizontalPadding: 0
                Layout.fillWidth: true
                SettingRow {
                    visible: root.model.recoveryShown
                    icon: "exclamationmark.triangle"
                    title: L10n.string("companion.recovery.button")
                    trailing: ActionArrow { }
                    onClicked: root.model.requestRepair()
                }
                RowSeparator { visible: root.model.recoveryShown }
                SettingRow {
                    icon: "personalhotspot.slash"
                    title: L10n.string("companion.remove.button")
                    enabled: !root.model.removeInFlight
                    trailing: [
                        BusySpinner {
                            visible: root.model.removeInFlight
                            Accessible.name: L10n.string("companion.remove.progress")
                        },
                        ActionArrow { visible: !root.model.removeInFlight }
                    ]
                    note: removeWaitingNote
                    onClicked: removeConfirm.open()
                }
                // What the removal waits for while it runs (the keyring, or the relay).
                InlineError {
                    id: removeWaitingNote
                    visible: root.model.removeWaiting.length > 0
                    text: root.model.removeWaiting
                    color: Theme.secondaryText
                }
                InlineError { visible: root.model.removeError; text: L10n.string("companion.remove.error") }
            }
        }
    }

    Dialog {
        id: removeConfirm
        // A popup keeps the colours it was made with unless it follows its pane.
        palette: root.palette
        anchors.centerIn: parent
        modal: true
        title: L10n.string("companion.remove.confirm_title")
        Label { text: L10n.string("companion.remove.confirm_body"); wrapMode: Text.Wrap; width: 320 }
        footer: DialogButtonBox {
            Button { text: L10n.string("companion.remove.confirm_action"); DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole }
            Button { text: L10n.string("common.cancel"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            onClicked: (button) => { if (button.DialogButtonBox.buttonRole === DialogButtonBox.DestructiveRole) { removeConfirm.close(); root.model.removeMac() } }
            onRejected: removeConfirm.close()
        }
    }
}
