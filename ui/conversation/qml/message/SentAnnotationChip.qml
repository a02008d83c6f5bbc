// The capsule under a sent message that counts its annotations; a tap opens
// a sheet listing each annotated passage with its comment, closed by its
// button or any other dismissal.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model

    objectName: "message.annotation.open"
    implicitWidth: label.implicitWidth + 20
    implicitHeight: Math.max(32, label.implicitHeight)
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: ConversationStyle.systemFills[1]
    Accessible.role: Accessible.Button
    Accessible.name: root.model ? root.model.countText : ""
    Accessible.onPressAction: root.model.open()
    KeyPress.onPressed: root.model.open()

    Row {
        id: label
        anchors.centerIn: parent
        spacing: 4
        Accessible.ignored: true
        TolmGlyph {
            anchors.verticalCenter: parent.verticalCenter
            name: "text.bubble"
            symbolSize: Theme.fonts.metadata.pixelSize
            color: Theme.primaryText
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.model ? root.model.countText : ""
            textFormat: Text.PlainText
            font: Theme.fonts.metadata
            color: Theme.primaryText
        }
    }
    MinimumHitArea { onClicked: root.model.open() }

    Popup {
        id: sheet
        parent: Overlay.overlay
        visible: root.model !== null && root.model !== undefined && root.model.showsAnnotations
        modal: true
        // The sheet takes the keys while it shows, so an escape closes it.
        focus: true
        anchors.centerIn: parent
        width: Math.min(480, (parent ? parent.width : 480) - 32)
        height: Math.min(sheetColumn.implicitHeight + 2 * Theme.spacing.block, (parent ? parent.height : 480) - 32)
        padding: Theme.spacing.block
        onClosed: if (root.model) root.model.close()
        background: Rectangle {
            radius: 12
            color: Theme.palette.selectorPanelBackground
            border.color: Theme.palette.hairline
        }
        contentItem: Flickable {
            objectName: "message.annotation.sheet"
            clip: true
            contentHeight: sheetColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: sheetColumn
                width: parent.width
                spacing: Theme.spacing.block
                Item {
                    width: parent.width
                    height: Math.max(sheetTitle.implicitHeight, closeText.implicitHeight + 12)
                    Text {
                        id: sheetTitle
                        anchors.centerIn: parent
                        text: L10n.string("annotation.title")
                        textFormat: Text.PlainText
                        font: Theme.fonts.heading
                        color: Theme.primaryText
                        Accessible.role: Accessible.Heading
                    }
                    Text {
                        id: closeText
                        objectName: "message.annotation.close"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: L10n.string("common.close")
                        textFormat: Text.PlainText
                        font: Theme.fonts.body
                        color: Theme.palette.accent
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        Accessible.onPressAction: sheet.close()
                        KeyPress.onPressed: sheet.close()
                        MouseArea { anchors.fill: parent; anchors.margins: -6; onClicked: sheet.close() }
                    }
                }
                Repeater {
                    model: root.model ? root.model.annotations : []
                    delegate: Column {
                        required property var modelData
                        objectName: "message.annotation.row"
                        width: sheetColumn.width
                        spacing: 8
                        Text {
                            width: parent.width
                            text: modelData.selectedText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: Theme.fonts.body
                            color: Theme.primaryText
                        }
                        Text {
                            visible: modelData.comment.length > 0
                            width: parent.width
                            text: modelData.comment
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: Theme.fonts.body
                            color: Theme.secondaryText
                        }
                        Rectangle { width: parent.width; height: 1; color: Theme.palette.hairline }
                    }
                }
            }
        }
    }
}
