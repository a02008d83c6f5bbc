// One line of text with the conversation's sweep: a darker band that
// crosses it from the leading edge, one eased pass every 1.5 s, again from
// the start, while the text can be seen. A capture phase holds the band
// still there; with reduced motion the text stands plain at full opacity.
// Turning reduced motion off, or the text coming into view again, starts
// the sweep again from 0. It reads as its text.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

DipSweepTextItem {
    id: root
    readonly property bool still: ConversationEnvironment.reduceMotion
    readonly property bool moves: !root.still && seen.shown
    readonly property var fixturePhase: ConversationEnvironment.capturePhase
    property real animatedPhase: 0

    font: Theme.fonts.callout
    color: Theme.primaryText
    width: implicitWidth
    height: implicitHeight
    swept: !root.still
    phase: root.fixturePhase !== undefined ? root.fixturePhase : root.animatedPhase
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    onMovesChanged: restart()
    Component.onCompleted: restart()
    function restart() {
        sweep.stop()
        root.animatedPhase = 0
        if (root.moves && root.fixturePhase === undefined) sweep.start()
    }

    ShownWatch { id: seen; item: root }
    NumberAnimation {
        id: sweep
        target: root
        property: "animatedPhase"
        from: 0
        to: 1
        duration: Theme.tokens.Motion.shimmerDuration * 1000
        loops: Animation.Infinite
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
    }
}
