// The subagent picker, a screen of its own: at its root the parent
// conversation (a row with a check that closes the picker) and one row per
// subagent with its name and status, under the title bar with its close
// button; a chosen subagent's transcript pushed over it, with a way back.
// The view model holds the subagents, what is pushed and every text.
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var picker: null
    readonly property bool pushed: root.picker !== null && root.picker.pushedID.length > 0
    color: Theme.windowBackground

    // The title bar: the close button at the cancellation place (leading),
    // the back button instead while a transcript is pushed, and the title.
    Item {
        id: bar
        width: parent.width
        height: Theme.tokens.Spacing.minimumHit
        Text {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * 96)
            text: root.pushed ? (root.picker.transcript ? root.picker.transcript.title : "")
                              : (root.picker ? root.picker.title : "")
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font: Theme.fonts.heading
            color: Theme.primaryText
        }
        MouseArea {
            objectName: root.pushed ? "subagent.back" : "subagent.close"
            x: Theme.spacing.rowInset
            height: parent.height
            width: Math.max(Theme.tokens.Spacing.minimumHit, closeLabel.implicitWidth)
            onClicked: root.pushed ? root.picker.pop() : root.picker.dismiss()
            KeyPress.onPressed: root.pushed ? root.picker.pop() : root.picker.dismiss()
            Accessible.role: Accessible.Button
            Accessible.name: closeLabel.text
            Accessible.onPressAction: root.pushed ? root.picker.pop() : root.picker.dismiss()
            Row {
                id: closeLabel
                readonly property string text: root.pushed ? (root.picker ? root.picker.title : "")
                                                           : (root.picker ? root.picker.closeText : "")
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacing.inline
                TolmGlyph {
                    visible: root.pushed
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.backward"
                    color: Theme.palette.accent
                    Accessible.ignored: true
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: closeLabel.text
                    textFormat: Text.PlainText
                    font: Theme.fonts.body
                    color: Theme.palette.accent
                }
            }
        }
    }

    // The root list.
    ListView {
        id: list
        visible: !root.pushed
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: root.picker ? root.picker.children : []
        header: MouseArea {
            objectName: "subagent.parent"
            width: list.width
            height: Math.max(Theme.tokens.Spacing.minimumHit, parentLabel.implicitHeight + 2 * Theme.spacing.tight)
            onClicked: root.picker.dismiss()
            KeyPress.onPressed: root.picker.dismiss()
            KeyPress.group: "subagent.rows"
            Accessible.role: Accessible.Button
            Accessible.name: root.picker ? root.picker.parentTitle : ""
            Accessible.onPressAction: root.picker.dismiss()
            Row {
                id: parentLabel
                x: Theme.spacing.rowInset
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacing.field
                TolmGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "checkmark"
                    color: Theme.palette.accent
                    Accessible.ignored: true
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, list.width - 2 * Theme.spacing.rowInset - 32)
                    text: root.picker ? root.picker.parentTitle : ""
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font: Theme.fonts.body
                    color: Theme.primaryText
                }
            }
            Rectangle { anchors.bottom: parent.bottom; x: Theme.spacing.rowInset; width: parent.width - x; height: 0.5; color: Theme.separator }
        }
        delegate: MouseArea {
            id: childRow
            required property var modelData
            objectName: modelData.objectName
            width: list.width
            height: Math.max(Theme.tokens.Spacing.minimumHit, childLabel.implicitHeight + 2 * Theme.spacing.tight)
            onClicked: root.picker.push(modelData.id)
            KeyPress.onPressed: root.picker.push(modelData.id)
            KeyPress.group: "subagent.rows"
            Accessible.role: Accessible.Button
            Accessible.name: modelData.name + ", " + modelData.status
            Accessible.onPressAction: root.picker.push(modelData.id)
            Column {
                id: childLabel
                x: Theme.spacing.rowInset
                width: parent.width - 2 * Theme.spacing.rowInset - 24
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    width: parent.width
                    text: childRow.modelData.name
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font: Theme.fonts.body
                    color: Theme.primaryText
                }
                Text {
                    width: parent.width
                    text: childRow.modelData.status
                    textFormat: Text.PlainText
                    font: Theme.fonts.metadata
                    color: Theme.secondaryText
                }
            }
            TolmGlyph {
                anchors.right: parent.right
                anchors.rightMargin: Theme.spacing.rowInset
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.right"
                color: Theme.mutedText
                Accessible.ignored: true
            }
            Rectangle { anchors.bottom: parent.bottom; x: Theme.spacing.rowInset; width: parent.width - x; height: 0.5; color: Theme.separator }
        }
    }

    // The pushed subagent's transcript; nothing for one no longer listed.
    Loader {
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        active: root.pushed && root.picker.transcript !== null
        sourceComponent: Component {
            SubagentTranscript { transcript: root.picker.transcript }
        }
    }

    // The ring of the keyboard's focus, over the picker (a popup, above
    // the screen's own ring).
    FocusRing {}
}
