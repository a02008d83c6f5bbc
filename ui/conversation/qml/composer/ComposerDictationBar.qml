// The dictation panel that stands in the tool row's place while dictating:
// cancel, the live waveform, and done.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

RowLayout {
    id: root
    required property var sending
    objectName: "fixture.composer.dictation.bar"
    Accessible.name: L10n.string("composer.dictation.listening")
    MouseArea {
        objectName: "fixture.composer.dictation.cancel"
        implicitWidth: Theme.tokens.Spacing.minimumHit
        implicitHeight: Theme.tokens.Spacing.minimumHit
        onClicked: root.sending.cancelDictation()
        KeyPress.onPressed: root.sending.cancelDictation()
        Accessible.role: Accessible.Button
        Accessible.name: L10n.string("common.cancel")
        Accessible.onPressAction: root.sending.cancelDictation()
        Rectangle {
            objectName: "fixture.composer.dictation.cancel-face"
            anchors.centerIn: parent
            width: Theme.tokens.Composer.buttonFaceSide
            height: width
            radius: width / 2
            color: ConversationStyle.systemFills[3]
            TolmGlyph { anchors.centerIn: parent; name: "xmark"; color: Theme.palette.contentPrimary }
        }
    }
    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        BusyIndicatorDots {
            anchors.centerIn: parent
            visible: !root.sending.recording
        }
        ComposerWaveformItem {
            objectName: "fixture.composer.dictation.waveform"
            anchors.fill: parent
            visible: root.sending.recording
            model: root.sending
            animate: !Theme.reduceMotion
            color: Theme.palette.inkSecondaryColor
        }
    }
    // While a turn runs with nothing to send, the row's stop button.
    MouseArea {
        id: dictationStop
        objectName: "fixture.composer.stop"
        visible: root.sending.stopShown
        enabled: root.sending.stopEnabled
        implicitWidth: Theme.tokens.Spacing.minimumHit
        implicitHeight: Theme.tokens.Spacing.minimumHit
        onClicked: root.sending.interrupt()
        KeyPress.onPressed: root.sending.interrupt()
        Accessible.role: Accessible.Button
        Accessible.name: L10n.string("common.stop")
        Accessible.onPressAction: if (enabled) root.sending.interrupt()
        Rectangle {
            anchors.centerIn: parent
            width: Theme.tokens.Composer.primaryActionFaceSide
            height: width
            radius: width / 2
            opacity: dictationStop.pressed ? Theme.tokens.Opacity.pressed : 1
            color: dictationStop.enabled ? Theme.palette.composerAction : Theme.palette.disabledTrack
            TolmGlyph { anchors.centerIn: parent; name: "stop.fill"; color: Theme.palette.onAccent }
        }
    }
    MouseArea {
        objectName: "fixture.composer.dictation.send"
        visible: !root.sending.stopShown
        enabled: root.sending.recording
        implicitWidth: Theme.tokens.Spacing.minimumHit
        implicitHeight: Theme.tokens.Spacing.minimumHit
        onClicked: root.sending.finishDictation()
        KeyPress.onPressed: root.sending.finishDictation()
        Accessible.role: Accessible.Button
        Accessible.name: L10n.string("common.send")
        Accessible.onPressAction: if (enabled) root.sending.finishDictation()
        Rectangle {
            anchors.centerIn: parent
            width: Theme.tokens.Composer.primaryActionFaceSide
            height: width
            radius: width / 2
            color: parent.enabled ? Theme.palette.composerAction : Theme.palette.disabledTrack
            TolmGlyph { anchors.centerIn: parent; name: "arrow.up"; color: Theme.palette.onAccent }
        }
    }
}
