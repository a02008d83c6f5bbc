// The heading of a question answered in free text: the drawn question-mark
// bubble and the title, in the surrounding colour.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

RowLayout {
    id: root
    property color color: Theme.secondaryText
    property real side: 16 * Theme.textScale
    spacing: 6
    DrawnGlyphItem {
        glyph: "questionBubble"
        color: root.color
        implicitWidth: root.side
        implicitHeight: root.side
        Accessible.ignored: true
    }
    Text {
        text: L10n.string("permission.question.title")
        font.family: Theme.fonts.control.family
        font.pixelSize: Theme.fonts.control.pixelSize
        font.weight: Font.Medium
        color: root.color
    }
}
