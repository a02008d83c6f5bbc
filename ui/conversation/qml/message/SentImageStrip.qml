// The images sent with a user message as a row of small rounded squares: a
// row narrower than the message stands at its trailing edge; a wider one
// scrolls sideways and starts at its end. The row makes the squares near its
// viewport only, so a message of many images draws what is in sight.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model
    readonly property real side: root.model ? root.model.side : 0
    readonly property real gap: root.model ? root.model.gap : 0
    readonly property int count: root.model ? root.model.count : 0
    // The width of every square and the gaps between them.
    readonly property real rowWidth: root.count > 0 ? root.count * root.side + (root.count - 1) * root.gap : 0

    objectName: "message.sent-images"
    implicitHeight: root.side
    height: implicitHeight

    ListView {
        id: squares
        objectName: "message.sent-images.squares"
        anchors.right: parent.right
        width: Math.min(root.width, root.rowWidth)
        height: root.height
        orientation: ListView.Horizontal
        spacing: root.gap
        boundsBehavior: Flickable.StopAtBounds
        interactive: root.rowWidth > root.width + 1
        clip: true
        cacheBuffer: root.side * 2
        reuseItems: false
        model: root.model ? root.model.squares : []
        delegate: SentImageSquare {
            required property var modelData
            model: modelData
        }
        onCountChanged: squares.positionViewAtEnd()
        onWidthChanged: squares.positionViewAtEnd()
        Component.onCompleted: squares.positionViewAtEnd()
    }
}
