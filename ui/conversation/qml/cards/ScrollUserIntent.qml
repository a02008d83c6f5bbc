// Tells its owner whether the user drives a flickable by hand: a drag or a
// flick's deceleration reports true, coming to rest false, and a scroll the
// program animates nothing. Attach one to the timeline's flickable.
import QtQuick
import Varn.Conversation 1.0

QtObject {
    id: root
    required property Flickable target
    signal userDrag(bool active)

    function report(phase) {
        const value = CardRules.scrollIntent(phase)
        if (value !== undefined) root.userDrag(value)
    }
    property Connections watch: Connections {
        target: root.target
        function onDraggingChanged() { root.report(root.target.dragging ? "tracking" : (root.target.flicking ? "decelerating" : "idle")) }
        function onFlickingChanged() { root.report(root.target.flicking ? "decelerating" : (root.target.dragging ? "tracking" : "idle")) }
        function onContentYChanged() { if (root.target.dragging) root.report("interacting") }
        function onMovementEnded() { root.report("idle") }
    }
}
