// The effort track: a capsule with one dot per level, the band from the
// start to the knob and the knob on the level in effect. A tap on a dot
// chooses its level; an owner that offers the drag (`dragOffered`; the
// composer offers none) lets the knob follow a finger along the track and
// the lift choose the nearest level. The arithmetic (dot centres, knob
// place and opacity, which dots are filled, what a drag counts and lands
// on) is the settings model's.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var settings
    property real knobSide: Theme.tokens.Composer.effortKnobSide
    property real trackHeight: Theme.tokens.Composer.effortTrackHeight
    readonly property real inset: Theme.spacing.intraTurn
    readonly property var stops: root.settings.effortStops
    property bool dragOffered: false
    // Read so that the knob follows the drag's position.
    readonly property var dragPosition: root.settings.effortDragPosition
    readonly property var shape: {
        root.dragPosition
        return root.settings.effortLayout(root.width, root.inset, root.knobSide, root.dragOffered)
    }

    objectName: "fixture.composer.effort.track"
    implicitHeight: root.trackHeight

    // By keyboard the track is one stop, a slider: the arrows move the
    // knob a level (the levels along the layout direction), Home and End
    // to its ends, where it stops.
    readonly property int selectedIndex: {
        for (let i = 0; i < root.stops.length; ++i) if (root.stops[i].selected) return i
        return -1
    }
    activeFocusOnTab: root.settings.effortCanSelect && root.stops.length > 0
    readonly property real focusRingRadius: height / 2
    Keys.onPressed: (event) => {
        const to = KeyboardFocus.trackStep(event.key, event.modifiers, root.stops.length, root.selectedIndex,
                                           root.LayoutMirroring.enabled)
        if (to >= 0) root.settings.selectEffort(root.stops[to].id)
        if (to >= 0 || KeyboardFocus.stepsInGroup(event.key, event.modifiers)) event.accepted = true
    }
    Accessible.role: Accessible.Slider
    Accessible.name: root.settings.gaugeLabel
    Accessible.description: root.selectedIndex >= 0 ? root.stops[root.selectedIndex].label : ""

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.palette.effortTrack
        border.width: 1
        border.color: Theme.palette.hairline
    }
    Rectangle {
        visible: root.shape.knobShown
        x: root.inset
        anchors.verticalCenter: parent.verticalCenter
        width: root.shape.bandWidth
        height: root.knobSide
        radius: height / 2
        opacity: root.shape.knobOpacity
        color: Theme.palette.composerAction
    }
    Repeater {
        model: root.stops
        MouseArea {
            required property var modelData
            required property int index
            objectName: "fixture.composer.effort.stop." + modelData.id
            x: (root.shape.dotCentres[index] || 0) - root.knobSide / 2
            anchors.verticalCenter: parent.verticalCenter
            width: root.knobSide
            height: root.knobSide
            enabled: root.settings.effortCanSelect
            onClicked: root.settings.selectEffort(modelData.id)
            Accessible.role: Accessible.Button
            Accessible.name: modelData.label
            Accessible.checkable: true
            Accessible.checked: modelData.selected
            Rectangle {
                anchors.centerIn: parent
                width: Theme.tokens.Composer.effortDotSide
                height: Theme.tokens.Composer.effortDotSide
                radius: width / 2
                color: root.shape.filled[parent.index] ? Theme.palette.effortFilledDot : Theme.palette.mutedFill
            }
        }
    }
    // Over the whole track while the drag is offered: it takes the drags
    // first, and a press that never moves far enough is a tap on the dot
    // under it.
    MouseArea {
        objectName: "fixture.composer.effort.drag"
        anchors.fill: parent
        z: 1
        visible: root.dragOffered && root.shape.dragEnabled
        preventStealing: true
        onPressed: (mouse) => root.settings.effortDragPress(mouse.x, mouse.y)
        onPositionChanged: (mouse) => root.settings.effortDragMove(mouse.x, mouse.y, root.width, root.inset, root.knobSide)
        onReleased: (mouse) => root.settings.effortDragRelease(mouse.x, mouse.y, root.width, root.inset, root.knobSide)
        onCanceled: root.settings.effortDragCancel()
    }
    Rectangle {
        visible: root.shape.knobShown
        x: root.shape.knobX
        anchors.verticalCenter: parent.verticalCenter
        width: root.knobSide
        height: root.knobSide
        radius: width / 2
        opacity: root.shape.knobOpacity
        color: Theme.palette.onAccent
        border.width: Theme.tokens.Composer.effortRingWidth
        border.color: Theme.palette.composerAction
        Accessible.ignored: true
    }
}
