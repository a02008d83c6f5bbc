// One line of a patch shown raw (its metadata, or a text that does not
// parse), coloured by its first character.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    // The line's kind; neither for context.
    property bool added: false
    property bool removed: false
    property string text: ""
    readonly property real naturalWidth: line.implicitWidth
    implicitWidth: naturalWidth
    implicitHeight: line.implicitHeight
    color: added ? Qt.alpha(Theme.palette.success, 0.12)
         : removed ? Qt.alpha(Theme.palette.failure, 0.12) : "transparent"
    Text {
        id: line
        objectName: "diff-viewer.raw-line"
        text: root.text
        textFormat: Text.PlainText
        font: Theme.fonts.code
        color: root.added ? Theme.palette.diffAddedInk
             : root.removed ? Theme.palette.diffRemovedInk : Theme.primaryText
    }
}
