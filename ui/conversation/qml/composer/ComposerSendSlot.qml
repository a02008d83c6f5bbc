// The tool row's send slot: send, or stop while the agent works, in one
// round face.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    required property var sending
    // The input method is composing: Return confirms it rather than sends.
    property bool composing: false
    objectName: root.sending.stopShown ? "fixture.composer.stop" : root.sending.sendAccessibilityID
    enabled: root.sending.slotEnabled
    implicitWidth: Theme.tokens.Spacing.minimumHit
    implicitHeight: Theme.tokens.Spacing.minimumHit
    onClicked: root.sending.stopShown ? root.sending.interrupt() : root.sending.send()
    KeyPress.onPressed: root.sending.stopShown ? root.sending.interrupt() : root.sending.send()
    Accessible.onPressAction: if (enabled) root.sending.stopShown ? root.sending.interrupt() : root.sending.send()
    Accessible.role: Accessible.Button
    Accessible.name: root.sending.stopShown ? L10n.string("common.stop") : root.sending.sendLabel
    Accessible.description: root.composing ? L10n.string("composer.hint.confirm_ime") : ""
    Rectangle {
        anchors.centerIn: parent
        width: Theme.tokens.Composer.primaryActionFaceSide
        height: width
        radius: width / 2
        opacity: root.pressed ? Theme.tokens.Opacity.pressed : 1
        color: root.enabled ? Theme.palette.composerAction : Theme.palette.disabledTrack
        TolmGlyph {
            anchors.centerIn: parent
            name: root.sending.stopShown ? "stop.fill" : "arrow.up"
            color: root.sending.sendDimmed ? Theme.palette.contentCanvas : Theme.palette.onAccent
        }
    }
}
