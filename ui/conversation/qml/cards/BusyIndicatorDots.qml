// A small indeterminate progress indicator: three dots that pulse (still
// with reduce motion).
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Row {
    id: root
    spacing: 3
    property color color: Theme.secondaryText
    property int step: 0
    Timer {
        interval: 300
        repeat: true
        running: !Theme.reduceMotion && root.visible
        onTriggered: root.step = (root.step + 1) % 3
    }
    Repeater {
        model: 3
        delegate: Rectangle {
            required property int index
            width: 5
            height: 5
            radius: 2.5
            color: root.color
            opacity: Theme.reduceMotion || index === root.step ? 1 : 0.35
        }
    }
}
