// The devices pane: paired phones with their revoke buttons, the connections
// card, and the ecosystem flow status list, over the window backdrop.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Kiv 1.0

Item {
    id: root
    property var model
    property var flowModel

    Rectangle { anchors.fill: parent; color: Theme.windowBackground }
    AmbientGlow { anchors.fill: parent; visible: !Theme.reduceTransparency }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        ColumnLayout {
            id: content
            width: Math.min(620, parent.width - 48)
            x: (parent.width - width) / 2
            y: 24
            spacing: 20

            SectionCard {
                title: L10n.string("companion.pairing.paired_devices")
                Layout.fillWidth: true
                RowLayout {
                    visible: root.model.devices.length === 0
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    Layout.bottomMargin: 16
                    spacing: 8
                    TolmGlyph { name: "iphone"; color: Theme.mutedText }
                    Text { text: L10n.string("companion.pairing.no_devices"); font: Theme.fonts.body; color: Theme.mutedText }
                }
                Repeater {
                    model: root.model.devices
                    delegate: ColumnLayout {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 0
                        Rectangle { visible: index > 0; Layout.fillWidth: true; height: 1; color: Theme.separator }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.topMargin: 12
                            Layout.bottomMargin: 12
                            spacing: 12
                            TolmGlyph { name: "iphone"; color: Theme.secondaryText; Layout.preferredWidth: 20; Accessible.ignored: true }
                            ColumnLayout {
                                spacing: 3
                                Layout.fillWidth: true
                                // A phone's name reads as it is: its controls drawn as marks.
                                MarkedText { objectName: "devices.name"; text: modelData.name; marks: modelData.nameMarks; font: Theme.fonts.calloutMedium; color: Theme.primaryText; wrapMode: MarkedTextItem.Wrap; Layout.fillWidth: true }
                                Text { textFormat: Text.PlainText; visible: modelData.dateLine.length > 0; text: modelData.dateLine; font: Theme.fonts.caption; color: Theme.mutedText }
                                TextEdit { text: modelData.deviceID; readOnly: true; selectByMouse: true; font: Theme.fonts.caption2; color: Theme.mutedText }
                            }
                            Item { Layout.minimumWidth: 12; Layout.fillWidth: true }
                            Button {
                                text: L10n.string("companion.common.revoke")
                                enabled: modelData.revokeEnabled
                                palette.buttonText: Theme.red
                                onClicked: root.model.revoke(modelData.deviceID)
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                SectionCard {
                    title: L10n.string("companion.devices.connections")
                    Layout.fillWidth: true
                    Repeater {
                        model: root.model.connections
                        delegate: ColumnLayout {
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            spacing: 0
                            Rectangle { visible: index > 0; Layout.fillWidth: true; height: 1; color: Theme.separator }
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.topMargin: 10
                                Layout.bottomMargin: 10
                                spacing: 12
                                Text { textFormat: Text.PlainText; text: modelData.name; font: Theme.fonts.calloutMedium; color: Theme.primaryText }
                                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                                RowLayout {
                                    spacing: 6
                                    BusyIndicator { visible: modelData.busy; running: visible; implicitWidth: 14; implicitHeight: 14 }
                                    TolmGlyph { visible: modelData.connected; name: "checkmark"; color: Theme.green }
                                    TolmGlyph { visible: modelData.failed; name: "exclamationmark.triangle"; color: Theme.orange }
                                    Text {
                                        text: modelData.text
                                        textFormat: Text.PlainText
                                        font: Theme.fonts.caption
                                        horizontalAlignment: Text.AlignRight
                                        color: modelData.muted ? Theme.mutedText : Theme.primaryText
                                    }
                                }
                            }
                        }
                    }
                    ColumnLayout {
                        visible: root.model.allSettled
                        Layout.fillWidth: true
                        spacing: 0
                        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
                        RowLayout {
                            Layout.topMargin: 10
                            Layout.bottomMargin: 10
                            spacing: 6
                            TolmGlyph { name: "checkmark.circle"; color: Theme.green }
                            Text { text: L10n.string("companion.pairing.all_set"); font: Theme.fonts.footnote; color: Theme.green }
                        }
                    }
                }
                Text { text: L10n.string("companion.pairing.auth_on_iphone"); font: Theme.fonts.caption; color: Theme.mutedText }
            }

            EcoFlowStatusList { model: root.flowModel; Layout.fillWidth: true }
        }
    }

    Dialog {
        // A popup keeps the colours it was made with unless it follows its pane.
        palette: root.palette
        anchors.centerIn: parent
        visible: root.model.revocationAlert
        modal: true
        title: L10n.string("companion.devices.revoke_failed")
        standardButtons: Dialog.Cancel
        Component.onCompleted: standardButton(Dialog.Cancel).text = L10n.string("common.ok")
        onClosed: root.model.dismissRevocationAlert()
    }
}
