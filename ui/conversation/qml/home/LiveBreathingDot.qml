// A 6-point dot in the agent-activity colours that breathes between 0.4
// and 1 (2.4 s each way) while what it marks is `live` and it can be seen;
// its opacity follows a capture's phase; with reduced motion it stands in
// the single static colour.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    readonly property bool still: ConversationEnvironment.reduceMotion
    readonly property var phase: ConversationEnvironment.capturePhase
    property bool breathing: false
    // Whether the activity it marks runs: it breathes only then.
    property bool live: true
    implicitWidth: 6
    implicitHeight: 6
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        visible: root.still
        color: Theme.palette.aiSpectrumStatic
    }
    Rectangle {
        id: spectrum
        anchors.fill: parent
        radius: width / 2
        visible: !root.still
        // The spectrum's four stops, top leading to bottom trailing; on a
        // 6-point dot a vertical run reads the same.
        readonly property var stops: HomeRules.aiSpectrumStops()
        gradient: Gradient {
            GradientStop { position: spectrum.stops[0].position; color: spectrum.stops[0].color }
            GradientStop { position: spectrum.stops[1].position; color: spectrum.stops[1].color }
            GradientStop { position: spectrum.stops[2].position; color: spectrum.stops[2].color }
            GradientStop { position: spectrum.stops[3].position; color: spectrum.stops[3].color }
        }
        opacity: HomeRules.liveDotOpacity(root.still, root.phase, root.breathing)
        Behavior on opacity {
            enabled: root.phase === undefined && !root.still
            NumberAnimation { duration: Theme.tokens.Motion.breatheDuration * 1000; easing.type: Easing.InOutQuad }
        }
    }
    // Once on screen the dot breathes for as long as it can be seen: the
    // animation swings the opacity down to breatheLow and back.
    ShownWatch { id: seen; item: root }
    SequentialAnimation {
        running: root.breathing && root.live && root.phase === undefined && !root.still && seen.shown
        loops: Animation.Infinite
        NumberAnimation { target: spectrum; property: "opacity"; to: Theme.tokens.Opacity.breatheLow; duration: Theme.tokens.Motion.breatheDuration * 1000; easing.type: Easing.InOutQuad }
        NumberAnimation { target: spectrum; property: "opacity"; to: 1.0; duration: Theme.tokens.Motion.breatheDuration * 1000; easing.type: Easing.InOutQuad }
    }
    Component.onCompleted: if (HomeRules.liveDotStartsBreathing(root.phase)) root.breathing = true
}
