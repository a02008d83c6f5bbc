// The face of the conversation's more menu: three dots on a round glass
// button of at least 44 points.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

NavCircle {
    id: root
    objectName: "conversation.more"
    DrawnGlyphItem {
        anchors.centerIn: parent
        width: Theme.tokens.ControlConversation.moreCanvasWidth
        height: Theme.tokens.ControlConversation.moreCanvasHeight
        glyph: "moreDots"
        color: Theme.dark ? Qt.rgba(244 / 255, 244 / 255, 244 / 255, 1) : Theme.primaryText
    }
}
