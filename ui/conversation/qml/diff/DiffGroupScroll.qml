// A row of one of the diff viewer's sideways scroll groups (a hunk's code
// rows, a patch's raw lines): its content stands where the group stands, and
// a drag or a wheel on it moves the whole group. The group is as wide as its
// widest row measured so far, or the estimate from its widest line.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Flickable {
    id: root
    required property var rows
    required property int row
    property real scrollX: 0
    property real groupWidth: 0
    property real estimate: 0
    // The content's own width, reported to the group once it is made.
    property real naturalWidth: 0
    default property alias content: holder.data
    objectName: "diff-viewer.patch-scroll"
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    contentWidth: Math.max(width, groupWidth, estimate)
    contentHeight: height
    contentX: Math.max(0, Math.min(scrollX, contentWidth - width))
    onContentXChanged: if ((moving || dragging) && Math.abs(contentX - scrollX) > 0.25) rows.scrollGroup(row, contentX)
    onNaturalWidthChanged: if (naturalWidth > groupWidth) rows.noteWidth(row, naturalWidth)
    Item {
        id: holder
        width: root.contentWidth
        height: root.height
    }
}
