// One text part of the user's message in its tinted bubble, hugging a short
// text and wrapping a long one: prose and Markdown segments (a long one cut
// to 40 lines with its read-full button) and folded context. The copy menu
// opens on the bubble outside its text lines and controls, or on the whole
// bubble when a segment's blocks ask for it; without text to copy, never.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model
    property real maxWidth: -1
    readonly property real available: (root.maxWidth > 0 ? root.maxWidth : (parent ? parent.width : 0)) - 30
    readonly property bool copies: root.model && root.model.copyForm !== "plain"
    readonly property bool wholeBubble: root.model && root.model.copyForm === "wholeBubble"
    objectName: "message.user-bubble"
    radius: 20
    color: Theme.palette.bubbleUserBackground
    // A folded section takes the width it is offered.
    implicitWidth: Math.ceil(root.model && root.model.hasFolded ? root.available : Math.min(root.available, column.widest)) + 30
    implicitHeight: Math.ceil(column.implicitHeight) + 149 / 12 + 139 / 12
    Accessible.role: Accessible.Grouping

    // Behind the text: the bubble's own area opens the copy menu.
    MouseArea {
        anchors.fill: parent
        enabled: root.copies && !root.wholeBubble
        acceptedButtons: Qt.RightButton
        onPressed: menu.popup()
        onPressAndHold: menu.popup()
    }

    Column {
        id: column
        property real widest: 0
        x: 15
        y: 149 / 12
        width: Math.max(0, root.width - 30)
        spacing: Theme.spacing.inline
        Repeater {
            id: segments
            model: root.model ? root.model.segments : []
            delegate: Item {
                id: segment
                required property var modelData
                required property int index
                width: column.width
                implicitHeight: modelData.kind === "folded" ? fold.implicitHeight : textPart.implicitHeight
                Component.onCompleted: column.widest = Math.max(column.widest, modelData.kind === "folded" ? 0 : textPart.naturalWidth)
                ContextFoldSection {
                    id: fold
                    visible: segment.modelData.kind === "folded"
                    width: parent.width
                    tag: segment.modelData.tag || ""
                    rawContent: segment.modelData.body || ""
                    isExpanded: segment.modelData.expanded === true
                    onIsExpandedChanged: if (root.model && isExpanded !== (segment.modelData.expanded === true))
                                             root.model.setFoldExpanded(segment.index, isExpanded)
                }
                Column {
                    id: textPart
                    visible: segment.modelData.kind === "text"
                    width: parent.width
                    spacing: 5
                    readonly property real naturalWidth: segment.modelData.markdown === true ? column.width : Math.max(prose.implicitWidth, readFull.visible ? readFull.implicitWidth : 0)
                    MarkdownTextView {
                        visible: segment.modelData.markdown === true
                        width: parent.width
                        content: segment.modelData.markdown === true ? segment.modelData.text : ""
                        selectable: segment.modelData.selectable === true
                        allowsShare: false
                        Component.onCompleted: if (visible) column.widest = column.width
                    }
                    TextEdit {
                        id: prose
                        visible: segment.modelData.markdown !== true
                        width: Math.min(implicitWidth, parent.width)
                        text: segment.modelData.text || ""
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: segment.modelData.selectable === true
                        wrapMode: TextEdit.Wrap
                        font: Theme.fonts.body
                        color: Theme.palette.bubbleUserForeground
                        Component.onCompleted: if (visible) column.widest = Math.max(column.widest, implicitWidth)
                    }
                    Text {
                        id: readFull
                        objectName: "message.user-read-full"
                        visible: segment.modelData.cut === true
                        text: root.model ? root.model.readFullLabel : ""
                        font: Theme.fonts.body
                        color: Theme.palette.bubbleUserForeground
                        opacity: 0.8
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        Accessible.onPressAction: root.model.readFull(segment.index)
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.model.readFull(segment.index)
                        }
                    }
                }
            }
        }
    }

    // Over everything when the blocks ask for the whole bubble's menu.
    MouseArea {
        anchors.fill: parent
        enabled: root.wholeBubble
        visible: enabled
        acceptedButtons: Qt.RightButton
        onPressed: menu.popup()
        onPressAndHold: menu.popup()
    }
    Item {
        objectName: "message.user-menu"
        visible: root.copies
        anchors.fill: parent
        Accessible.role: Accessible.Button
        Accessible.name: root.model ? root.model.copyLabel : ""
        Accessible.onPressAction: root.model.copy()
    }
    Menu {
        id: menu
        MenuItem {
            objectName: "message.user-menu.copy"
            text: root.model ? root.model.copyLabel : ""
            onTriggered: root.model.copy()
        }
    }
}
