// Tells its owner whether the user drives a flickable by hand: a drag or a
// flick's deceleration reports true, coming to rest false, and a scroll the
// program animates nothing. A drag let go past the content's start or end
// still moves while the flickable takes it back inside: the movement is the
// user's until it rests, or the place it rests at would be taken from the
// place it was let go at. That holds as well for a list whose start moved
// above it under the finger (the heights of its rows above, estimated until
// made), which it lets go past its start though it never overshot. A drag let go inside the content with no flick is
// at rest at once, though the flickable counts itself moving for a while
// after (it runs its return-to-bounds timeline for nothing): what comes in
// meanwhile is no move of the user's. Attach one to the timeline's flickable.
import QtQuick
import Varn.Conversation 1.0

QtObject {
    id: root
    required property Flickable target
    signal userDrag(bool active)

    // Neither dragged nor flung: still coming back inside, or at rest.
    function settling() { return root.target.flicking || root.target.moving ? "decelerating" : "idle" }
    // Once the release has been handled (a flick it starts has started):
    // a drag let go inside the content that started no flick is at rest.
    function restUnlessMoved() {
        const t = root.target
        const pastStart = t.contentY < t.originY - t.topMargin
        if (t.dragging || t.flicking || t.verticalOvershoot !== 0 || t.horizontalOvershoot !== 0 || pastStart) return
        if (t.moving) root.report("idle")
    }
    function report(phase) {
        const value = CardRules.scrollIntent(phase)
        if (value !== undefined) root.userDrag(value)
    }
    property Connections watch: Connections {
        target: root.target
        function onDraggingChanged() {
            root.report(root.target.dragging ? "tracking" : root.settling())
            if (!root.target.dragging) Qt.callLater(root.restUnlessMoved)
        }
        function onFlickingChanged() { root.report(root.target.flicking ? "decelerating" : (root.target.dragging ? "tracking" : root.settling())) }
        function onContentYChanged() { if (root.target.dragging) root.report("interacting") }
        function onMovementEnded() { root.report("idle") }
    }
}
