// The sheet over the draft's annotations: their list (numbered, the passage
// with its bar and the comment when there is one), or one annotation's
// comment edited on a working copy with back and save. Every state and the
// save live in ComposerAnnotationSheetModel.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model
    color: Theme.palette.surfaceSecondary
    radius: 12

    component Caption: Text {
        textFormat: Text.PlainText
        font: Theme.fonts.metadata
        color: Theme.palette.contentSecondary
    }
    component Excerpt: Column {
        property string passage
        property real bar: 10
        spacing: 4
        Caption { text: L10n.string("annotation.selection") }
        Item {
            width: parent.width
            height: passageText.implicitHeight
            Rectangle { width: 2; height: parent.height; color: Theme.palette.contentTertiary }
            Text {
                id: passageText
                x: parent.parent.bar
                width: parent.width - x
                text: parent.parent.passage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.body
                color: Theme.palette.contentPrimary
            }
        }
    }

    // The title and the toolbar of each mode.
    Item {
        id: bar
        width: parent.width
        height: 52
        PendingQueueButton {
            visible: root.model.editing
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            label: L10n.string("common.cancel")
            symbol: "chevron.backward"
            onActivated: root.model.back()
        }
        Text {
            anchors.centerIn: parent
            text: L10n.string("annotation.title")
            textFormat: Text.PlainText
            font: Theme.fonts.heading
            color: Theme.palette.contentPrimary
            Accessible.role: Accessible.Heading
        }
        PendingQueueButton {
            objectName: "composer.annotation.close"
            visible: !root.model.editing
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            label: L10n.string("common.close")
            symbol: "xmark"
            onActivated: root.model.close()
        }
        PendingQueueButton {
            objectName: "composer.annotation.save"
            visible: root.model.editing
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            label: L10n.string("common.save")
            onActivated: root.model.save()
        }
    }

    ListView {
        visible: !root.model.editing
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: root.model.rows
        delegate: MouseArea {
            id: row
            required property var modelData
            objectName: "composer.annotation.row"
            width: ListView.view.width
            height: content.implicitHeight + 24
            onClicked: root.model.openRow(row.modelData.id)
            Accessible.role: Accessible.Button
            Accessible.onPressAction: root.model.openRow(row.modelData.id)
            Row {
                id: content
                x: 16
                y: 12
                width: parent.width - 32
                spacing: 8
                Text {
                    id: number
                    text: row.modelData.number
                    textFormat: Text.PlainText
                    font: Theme.fonts.body
                    color: Theme.palette.contentSecondary
                }
                Column {
                    width: content.width - number.width - chevron.width - 2 * content.spacing
                    spacing: 12
                    Excerpt { width: parent.width; passage: row.modelData.selectedText }
                    Column {
                        visible: row.modelData.comment !== ""
                        width: parent.width
                        spacing: 4
                        Caption { text: L10n.string("annotation.comment") }
                        Text {
                            width: parent.width
                            text: row.modelData.comment
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: Theme.fonts.body
                            color: Theme.palette.contentPrimary
                        }
                    }
                }
                TolmGlyph {
                    id: chevron
                    name: "chevron.right"
                    color: Theme.palette.contentSecondary
                }
            }
        }
    }

    Column {
        visible: root.model.editing
        x: 20
        y: bar.height + 20
        width: parent.width - 40
        spacing: 14
        Excerpt { width: parent.width; passage: root.model.editingSelectedText }
        Caption { text: L10n.string("annotation.comment") }
        TextArea {
            objectName: "composer.annotation.comment"
            width: parent.width
            height: Math.max(120, implicitHeight)
            text: root.model.editingComment
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            font: Theme.fonts.body
            color: Theme.palette.contentPrimary
            padding: 6
            focus: root.model.commentFocused
            background: Rectangle { radius: 10; color: Qt.alpha(Theme.gray, 0.12) }
            Accessible.name: L10n.string("annotation.comment")
            onTextChanged: if (text !== root.model.editingComment) root.model.editingComment = text
            onActiveFocusChanged: root.model.commentFocused = activeFocus
        }
    }
}
