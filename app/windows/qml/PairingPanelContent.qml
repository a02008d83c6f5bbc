// The pairing panel: header with refresh, the scan hint, and the QR area with
// its countdown (or progress, or the no-code notice); a registration-blocked
// notice when pairing is not offered.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Kiv 1.0

ColumnLayout {
    id: root
    property var model
    spacing: 14
    Component.onCompleted: model.appear()
    Component.onDestruction: model.disappear()

    RowLayout {
        Layout.fillWidth: true
        Text { text: L10n.string("companion.pairing.section_title"); font: Theme.fonts.headline; color: Theme.primaryText }
        Item { Layout.fillWidth: true }
        ToolButton {
            visible: root.model.listenerEnabled
            enabled: !root.model.isLoading
            contentItem: TolmGlyph { name: "arrow.clockwise"; color: Theme.primaryText }
            ToolTip.text: L10n.string("companion.pairing.refresh")
            ToolTip.visible: refreshHover.hovered
            HoverHandler { id: refreshHover }
            Accessible.name: L10n.string("companion.pairing.refresh")
            onClicked: root.model.refresh()
        }
    }
    Text {
        visible: root.model.showsScanHint
        text: L10n.string("companion.pairing.scan_hint")
        font: Theme.fonts.callout
        color: Theme.secondaryText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        visible: !root.model.listenerEnabled
        text: L10n.string("companion.pairing.registration_blocked")
        font: Theme.fonts.callout
        color: Theme.orange
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        visible: !root.model.listenerEnabled && root.model.assemblyNote.length > 0
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        AssemblyNoteButton { lines: root.model.assemblyNoteLines }
    }

    Rectangle {
        visible: root.model.listenerEnabled
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 260
        radius: 8
        color: Theme.palette.surfaceSecondary
        border.color: Theme.separator

        ColumnLayout {
            anchors.centerIn: parent
            spacing: 12
            Item {
                visible: root.model.hasCode
                Layout.preferredWidth: 208
                Layout.preferredHeight: 208
                Layout.alignment: Qt.AlignHCenter
                QrCodeItem {
                    id: qr
                    anchors.fill: parent
                    payload: root.model.payload
                    visible: valid
                    Accessible.role: Accessible.Graphic
                    Accessible.name: L10n.string("companion.pairing.qr_label")
                }
                RowLayout {
                    visible: !qr.valid
                    anchors.centerIn: parent
                    TolmGlyph { name: "exclamationmark.triangle"; color: Theme.orange }
                    Text {
                        text: L10n.format("companion.pairing.qr_failed", [L10n.string("companion.pairing.qr_fallback_hint")])
                        textFormat: Text.PlainText
                        font: Theme.fonts.footnote
                        color: Theme.primaryText
                    }
                }
            }
            Text {
                visible: root.model.hasCode
                text: root.model.countdown
                textFormat: Text.PlainText
                font: Theme.fonts.footnote
                color: root.model.expired ? Theme.orange : Theme.secondaryText
                Layout.alignment: Qt.AlignHCenter
            }
            BusyIndicator {
                visible: !root.model.hasCode && root.model.isLoading
                running: visible
                Layout.preferredHeight: 208
                Layout.alignment: Qt.AlignHCenter
            }
            // The keyring's own prompt waits for the user: said under the spinner.
            Text {
                visible: root.model.keyringNote.length > 0
                text: root.model.keyringNote
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font: Theme.fonts.callout
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.maximumWidth: 360
                Layout.alignment: Qt.AlignHCenter
                objectName: "kiv-pairing-keyring-note"
            }
            Text {
                visible: !root.model.hasCode && !root.model.isLoading
                text: L10n.string("companion.pairing.no_code")
                color: Theme.secondaryText
                font: Theme.fonts.body
                height: 208
                Layout.alignment: Qt.AlignHCenter
            }
        }
        AssemblyNoteButton {
            visible: root.model.assemblyNote.length > 0
            lines: root.model.assemblyNoteLines
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 12
        }
    }
    Item {
        // Keeps the notice at the top when there is no QR area.
        visible: !root.model.listenerEnabled
        Layout.fillHeight: true
    }
    // Why there is no code and what to do: wraps within the card.
    TextEdit {
        visible: root.model.errorMessage.length > 0
        text: root.model.errorMessage
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        // The pane's one explanation of pairing: in its body text, not its smallest.
        font: Theme.fonts.body
        color: Theme.red
    }
}
