// The round button that takes the reader back to the latest message: a
// downward arrow in the control font's size and the primary content colour,
// centred in a 34-point circle of the floating material's ground. Linux draws the
// material without a blur, so a hairline edges the circle, as the glass
// fallback's does: without it the button melts into the rows beneath. It
// takes taps over the minimum hit around its face.
//
// It comes and goes with `shown` (the reader browsing): a 0.15 s ease-out
// fade together with a scale from 0.8 about its centre; a plain fade under
// reduced motion; at once while a capture holds every motion.
//
// The rows that arrived below while the reader browsed are counted in a
// badge on its top trailing edge.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    objectName: "timeline.jump-to-bottom"
    // Its width and height, for hosts that lay out around it.
    readonly property real side: 34
    property bool shown: true
    // A capture holds every motion where it ends.
    readonly property bool animates: ConversationEnvironment.capturePhase === undefined
    property int newBelowCount: 0
    signal action()
    width: side
    height: side
    visible: opacity > 0
    enabled: root.shown
    opacity: root.shown ? 1 : 0
    scale: root.shown || Theme.reduceMotion ? 1 : 0.8
    Behavior on opacity {
        enabled: root.animates
        NumberAnimation {
            duration: Theme.tokens.Motion.microFeedback * 1000
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        }
    }
    Behavior on scale {
        enabled: root.animates
        NumberAnimation {
            duration: Theme.tokens.Motion.microFeedback * 1000
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        }
    }
    Accessible.role: Accessible.Button
    Accessible.name: L10n.string("timeline.back_to_latest")
    Accessible.description: root.newBelowCount > 0 ? countLabel.text : ""
    Accessible.onPressAction: root.action()
    KeyPress.onPressed: root.action()
    readonly property real focusRingRadius: side / 2
    Rectangle {
        objectName: "timeline.jump-to-bottom.face"
        anchors.fill: parent
        radius: width / 2
        color: Theme.reduceTransparency ? Theme.windowBackground : ConversationStyle.floatingGround
        border.width: 1
        border.color: Theme.palette.contentBorderDefault
        antialiasing: true
    }
    TolmGlyph {
        anchors.centerIn: parent
        name: "arrow.down"
        size: Theme.fonts.control.pixelSize
        color: Theme.palette.contentPrimary
    }
    MinimumHitArea { onClicked: root.action() }
    Rectangle {
        objectName: "timeline.jump-to-bottom.count"
        visible: root.newBelowCount > 0
        x: root.side - width / 2 - 4
        y: -height / 2 + 4
        width: Math.max(height, countLabel.implicitWidth + 2 * Theme.spacing.inline)
        height: countLabel.implicitHeight + 2
        radius: height / 2
        color: Theme.palette.accent
        Accessible.ignored: true
        Text {
            id: countLabel
            anchors.centerIn: parent
            text: Number(root.newBelowCount).toLocaleString(Qt.locale(), "f", 0)
            textFormat: Text.PlainText
            font: Theme.fonts.fine
            color: Theme.palette.onAccent
        }
    }
}
