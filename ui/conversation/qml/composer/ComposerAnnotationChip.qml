// The chip above the input that counts the draft's annotations: the count
// opens them, the close glyph asks before removing them all.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model

    implicitWidth: chip.implicitWidth
    implicitHeight: chip.implicitHeight + (confirm.visible ? confirm.implicitHeight + 6 : 0)

    Rectangle {
        id: chip
        implicitWidth: chipRow.implicitWidth
        implicitHeight: 32
        width: implicitWidth
        height: implicitHeight
        radius: height / 2
        color: Theme.palette.mutedFill
        RowLayout {
            id: chipRow
            anchors.fill: parent
            spacing: 4
            MouseArea {
                objectName: "composer.annotation.open"
                implicitWidth: count.implicitWidth + 10
                implicitHeight: 32
                onClicked: root.model.open()
                Accessible.role: Accessible.Button
                Accessible.name: root.model.countText
                Row {
                    id: count
                    anchors.verticalCenter: parent.verticalCenter
                    x: 10
                    spacing: 4
                    TolmGlyph { anchors.verticalCenter: parent.verticalCenter; name: "text.bubble"; color: Theme.palette.contentPrimary }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.model.countText
                        textFormat: Text.PlainText
                        font.family: Theme.fonts.metadata.family
                        font.pixelSize: Theme.fonts.metadata.pixelSize
                        color: Theme.palette.contentPrimary
                    }
                }
            }
            MouseArea {
                objectName: "composer.annotation.remove"
                implicitWidth: 28
                implicitHeight: 32
                onClicked: root.model.askRemove()
                Accessible.role: Accessible.Button
                Accessible.name: L10n.string("annotation.remove")
                TolmGlyph { anchors.centerIn: parent; name: "xmark"; color: Theme.palette.contentPrimary }
            }
        }
    }
    // The confirmation, below the chip; a tap elsewhere on the card dismisses it.
    Rectangle {
        id: confirm
        visible: root.model.confirmingRemoval
        anchors.top: chip.bottom
        anchors.topMargin: 6
        implicitWidth: confirmColumn.implicitWidth + 24
        implicitHeight: confirmColumn.implicitHeight + 24
        width: implicitWidth
        height: implicitHeight
        radius: 12
        z: 5
        color: Theme.palette.selectorPanelBackground
        border.color: Theme.palette.hairline
        ColumnLayout {
            id: confirmColumn
            anchors.centerIn: parent
            spacing: 12
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: L10n.string("annotation.remove_prompt")
                textFormat: Text.PlainText
                font.family: Theme.fonts.body.family
                font.pixelSize: Theme.fonts.body.pixelSize
                color: Theme.palette.contentPrimary
            }
            MouseArea {
                objectName: "composer.annotation.confirm-remove"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: Math.max(Theme.tokens.Spacing.minimumHit, removeText.implicitWidth + 16)
                implicitHeight: Theme.tokens.Spacing.minimumHit
                onClicked: root.model.confirmRemove()
                Accessible.role: Accessible.Button
                Accessible.name: removeText.text
                Text {
                    id: removeText
                    anchors.centerIn: parent
                    text: L10n.string("common.remove")
                    textFormat: Text.PlainText
                    font.family: Theme.fonts.body.family
                    font.pixelSize: Theme.fonts.body.pixelSize
                    color: Theme.palette.failure
                }
            }
        }
    }
}
