// The piece of a diff viewer card behind one row of the sheet's list: the
// card's fill, its corners round at the card's top and bottom only (a
// rounded shape reaching past the square end, cut off there).
import QtQuick

Item {
    id: root
    property color color: "transparent"
    property bool roundTop: false
    property bool roundBottom: false
    readonly property real radius: 10
    clip: roundTop !== roundBottom
    Rectangle {
        y: root.roundTop || !root.roundBottom ? 0 : -root.radius
        width: parent.width
        height: parent.height + (root.roundTop === root.roundBottom ? 0 : root.radius)
        radius: root.roundTop || root.roundBottom ? Math.min(root.radius, height / 2) : 0
        color: root.color
    }
}
