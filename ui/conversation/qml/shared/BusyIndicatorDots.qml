// A small indeterminate progress indicator: three dots that pulse while its
// work runs and it can be seen. `still` (its work waits) and reduced motion
// hold the three dots at full opacity.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Row {
    id: root
    spacing: 3
    property color color: Theme.secondaryText
    property bool still: false
    readonly property bool pulses: !Theme.reduceMotion && !root.still
    property int step: 0
    Timer {
        interval: 300
        repeat: true
        running: root.pulses && seen.shown
        onTriggered: root.step = (root.step + 1) % 3
    }
    ShownWatch { id: seen; item: root }
    Repeater {
        model: 3
        delegate: Rectangle {
            required property int index
            width: 5
            height: 5
            radius: 2.5
            color: root.color
            opacity: !root.pulses || index === root.step ? 1 : Theme.tokens.Opacity.restingDot
        }
    }
}
