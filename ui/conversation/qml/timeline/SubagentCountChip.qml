// The capsule with a conversation's number of subagents: the robot and the
// count's title, never cut, on the glass; a tap is its owner's. At least 44
// points high to tap.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property var model: null
    readonly property real robotSide: Theme.tokens.Timeline.chipIconSide * Theme.textScale
    objectName: "conversation.subagents"
    implicitWidth: label.implicitWidth + 2 * Theme.spacing.intraTurn
    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, label.implicitHeight + 2 * Theme.spacing.block)
    onClicked: if (root.model) root.model.tap()
    KeyPress.onPressed: if (root.model) root.model.tap()
    Accessible.role: Accessible.Button
    Accessible.name: root.model ? root.model.title : ""
    Accessible.onPressAction: if (root.model) root.model.tap()

    Glass {
        anchors.centerIn: parent
        width: parent.width
        height: label.implicitHeight + 2 * Theme.spacing.block
        cornerRadius: height / 2
        Accessible.ignored: true
    }
    Row {
        id: label
        anchors.centerIn: parent
        spacing: Theme.tokens.Timeline.chipLabelGap
        TolmGlyph {
            anchors.verticalCenter: parent.verticalCenter
            name: "lucide-bot"
            size: root.robotSide
            color: Theme.palette.subagentDetailInk
            Accessible.ignored: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.model ? root.model.title : ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            font: Theme.fonts.fine
            color: Theme.palette.subagentDetailInk
            Accessible.ignored: true
        }
    }
}
