// A tool tip that draws its text as plain characters: an attached tool tip
// (`ToolTip.text`) reads its text as rich text, so a tip whose text is not
// the application's own is one of these instead.
import QtQuick
import QtQuick.Controls

ToolTip {
    id: tip
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}
