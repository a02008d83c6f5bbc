// The images sent with a user message as a row of small rounded squares: a
// row narrower than the message stands at its trailing edge; a wider one
// scrolls sideways and starts at its end.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Flickable {
    id: root
    property var model

    objectName: "message.sent-images"
    implicitHeight: root.model ? root.model.side : 0
    height: implicitHeight
    contentWidth: Math.max(root.width, squares.implicitWidth)
    contentHeight: root.height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    interactive: squares.implicitWidth > root.width + 1
    clip: true
    onContentWidthChanged: root.contentX = Math.max(0, root.contentWidth - root.width)
    onWidthChanged: root.contentX = Math.max(0, root.contentWidth - root.width)

    Row {
        id: squares
        x: root.contentWidth - implicitWidth
        height: root.height
        spacing: root.model ? root.model.gap : 0
        Repeater {
            model: root.model ? root.model.squares : []
            delegate: SentImageSquare {
                required property var modelData
                anchors.bottom: parent.bottom
                model: modelData
            }
        }
    }
}
