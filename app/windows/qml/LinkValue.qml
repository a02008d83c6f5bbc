// A link's value: the text on one line, elided in the middle, and an arrow.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0

RowLayout {
    property alias text: label.text
    spacing: 6
    Text {
        id: label
        font: Theme.fonts.body
        color: Theme.secondaryText
        elide: Text.ElideMiddle
        Layout.maximumWidth: 220
    }
    TolmGlyph {
        name: "arrow.up.right"
        color: Theme.secondaryText
        symbolSize: Theme.fonts.caption2.pixelSize
        Accessible.ignored: true
    }
}
