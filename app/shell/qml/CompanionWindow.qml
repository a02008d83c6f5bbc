// The companion window: the three panes in a sidebar, the selected one beside
// it, the skill prompt button in the sidebar's top band (clear of the panes'
// cards) and the toasts over everything.
// Until the companion has started it shows a large progress indicator in
// their place, and switches to the panes once, in one step. Its content is
// made anew when the language changes, so that every text on screen is
// looked up again at once (the pane on screen stays selected).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Varn.Ui 1.0
import Varn.Kiv 1.0

Window {
    id: window
    title: "Varn Kiv"
    visible: true
    width: 900
    height: 600
    minimumWidth: 900
    minimumHeight: 540
    color: Theme.windowBackground

    // Quit goes through the quit sequence; close window closes this window.
    Shortcut { sequences: [StandardKey.Quit]; context: Qt.ApplicationShortcut; onActivated: shell.quit() }
    Shortcut { sequences: [StandardKey.Close]; onActivated: window.close() }

    readonly property var panes: [
        { key: "companion.pairing.section_title", glyph: "qrcode" },
        { key: "companion.devices.section_title", glyph: "iphone" },
        { key: "companion.menu.window_advanced", glyph: "gearshape" }
    ]

    Loader {
        id: content
        anchors.fill: parent
        sourceComponent: shell.assembled ? windowContent : assemblingContent
    }
    Connections {
        target: shellLanguageTheme
        function onLanguageChanged() {
            content.active = false
            content.active = true
        }
    }

    Component {
        id: assemblingContent
        AssemblingPlaceholder { waitingForKeyring: shell.waitingForKeyring }
    }

    Component {
        id: windowContent
        // The sidebar's rows and the dialog draw in the appearance in effect.
        ThemedItem {
            id: themed
            RowLayout {
                anchors.fill: parent
                spacing: 0

                Item {
                    Layout.fillHeight: true
                    Layout.preferredWidth: 200
                    Layout.minimumWidth: 192
                    Layout.maximumWidth: 220
                    AmbientGlow { anchors.fill: parent }
                    Glass { anchors.fill: parent; cornerRadius: 0 }
                    SkillPromptButton {
                        objectName: "kiv-skill-prompt-button"
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.topMargin: 6
                        anchors.rightMargin: 12
                        model: shell.skillPrompt
                    }
                    ListView {
                        id: sidebar
                        anchors.fill: parent
                        anchors.topMargin: 48
                        model: window.panes
                        currentIndex: shell.selectedPane
                        delegate: ItemDelegate {
                            id: row
                            required property var modelData
                            required property int index
                            readonly property bool selected: index === shell.selectedPane
                            width: sidebar.width
                            leftPadding: 16
                            rightPadding: 12
                            // The selection in the theme's accent, softened on the
                            // glass, not the platform style's full highlight.
                            background: Rectangle {
                                objectName: "sidebarSelection"
                                x: 8
                                width: parent.width - 16
                                height: parent.height
                                radius: 6
                                visible: row.selected || row.down
                                color: Qt.rgba(Theme.controls.highlight.r, Theme.controls.highlight.g,
                                               Theme.controls.highlight.b, row.down && !row.selected ? 0.12 : (Theme.dark ? 0.32 : 0.2))
                            }
                            contentItem: RowLayout {
                                spacing: 8
                                TolmGlyph {
                                    name: modelData.glyph
                                    size: 16
                                    color: row.selected ? Theme.controls.highlight : Theme.primaryText
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: L10n.string(modelData.key)
                                    wrapMode: Text.WordWrap
                                    color: Theme.primaryText
                                    font.weight: row.selected ? Font.DemiBold : Font.Normal
                                }
                            }
                            onClicked: shell.selectedPane = index
                            Accessible.name: L10n.string(modelData.key)
                        }
                    }
                }

                StackLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    currentIndex: shell.selectedPane
                    PairingPane { pairingModel: shell.pairing; ecosystemModel: shell.ecosystems }
                    DeviceManagementPanel { model: shell.devices; flowModel: shell.flows }
                    AdvancedSettings { model: shell.advanced; settings: shellLanguageTheme }
                }
            }

            // The repair confirmation, raised by the recovery items while the
            // connector's identity no longer matches.
            Dialog {
                id: repair
                palette: themed.palette
                anchors.centerIn: parent
                modal: true
                visible: shell.repairConfirmPresented
                title: L10n.string("companion.recovery.confirm_title")
                Label { text: L10n.string("companion.recovery.confirm_body"); wrapMode: Text.WordWrap; width: 360 }
                footer: DialogButtonBox {
                    Button {
                        text: L10n.string("companion.recovery.confirm_action")
                        DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                        onClicked: shell.confirmRepair()
                    }
                    Button {
                        text: L10n.string("companion.menu.cancel")
                        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                    }
                }
                onRejected: shell.dismissRepair()
                onClosed: if (shell.repairConfirmPresented) shell.dismissRepair()
            }

            ToastHost { presenter: shellToasts; topInset: 0 }
        }
    }
}
