// The row at the timeline's tail while a reply is pending: the sweeping
// text of "thinking.streaming" while the first token is awaited or the
// agent thinks unseen (only the label tells them apart), the plain text of
// "thinking.resyncing" while the transcript is brought up to date.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    // "awaitingFirstToken", "thinkingNoContent" or "resyncing".
    property string phase: "awaitingFirstToken"
    readonly property var content: MessageRules.typingRow(root.phase)

    objectName: "timeline.typing-row"
    implicitWidth: root.content.sweeps ? swept.implicitWidth : plain.implicitWidth
    implicitHeight: root.content.sweeps ? swept.implicitHeight : plain.implicitHeight

    ShimmerText {
        id: swept
        visible: root.content.sweeps
        text: L10n.string(root.content.textKey)
        font: Theme.fonts.callout
        color: Theme.primaryText
        Accessible.name: L10n.string(root.content.labelKey)
    }
    Text {
        id: plain
        visible: !root.content.sweeps
        text: L10n.string(root.content.textKey)
        textFormat: Text.PlainText
        font: Theme.fonts.callout
        color: Theme.primaryText
        Accessible.role: Accessible.StaticText
        Accessible.name: L10n.string(root.content.labelKey)
    }
}
