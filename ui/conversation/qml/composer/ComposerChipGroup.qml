// A row of chips that scrolls sideways when wider than its place and sits
// centred when it fits; it takes the chips' height.
import QtQuick

Flickable {
    id: root
    default property alias chips: row.data
    // The row itself, for an owner that lays it out before it measures.
    readonly property Item content: row

    implicitHeight: row.implicitHeight
    contentWidth: Math.max(width, row.implicitWidth + 16)
    contentHeight: row.implicitHeight
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: row.implicitWidth + 16 > width ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
    interactive: row.implicitWidth + 16 > width
    clip: true

    Row {
        id: row
        spacing: 6
        x: Math.max(8, (root.contentWidth - implicitWidth) / 2)
    }
}
