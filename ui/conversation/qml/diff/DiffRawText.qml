// A patch that does not parse, shown line by line and coloured by each
// line's first character.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Flickable {
    id: root
    required property var lines
    implicitHeight: column.implicitHeight
    contentWidth: Math.max(width, column.implicitWidth)
    contentHeight: column.implicitHeight
    flickableDirection: Flickable.HorizontalFlick
    clip: true
    Column {
        id: column
        width: Math.max(root.width, implicitWidth)
        Repeater {
            model: root.lines
            delegate: Rectangle {
                required property var modelData
                width: column.width
                implicitWidth: line.implicitWidth
                height: line.implicitHeight
                color: modelData.kind === "added" ? Qt.alpha(Theme.palette.success, 0.12)
                     : modelData.kind === "removed" ? Qt.alpha(Theme.palette.failure, 0.12) : "transparent"
                Text {
                    id: line
                    text: modelData.text
                    textFormat: Text.PlainText
                    font: Theme.fonts.code
                    color: modelData.kind === "added" ? Theme.palette.diffAddedInk
                         : modelData.kind === "removed" ? Theme.palette.diffRemovedInk : Theme.primaryText
                }
            }
        }
    }
}
