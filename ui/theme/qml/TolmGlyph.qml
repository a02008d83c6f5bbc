// A named glyph: a bundle image ("lucide-", "tabler-") in a square of `size`
// (or the default side, which grows with the text size), a computer symbol on
// its small dark tile, or any other symbol at the size of the surrounding text.
import QtQuick
import Varn.Ui 1.0

Item {
    id: root
    property string name
    property real size: -1
    property color color: Theme.primaryText
    property real symbolSize: Theme.fonts.body.pixelSize
    readonly property int kind: Theme.glyphKind(name)
    // (reading textScale makes the default side follow the text size)
    readonly property real side: kind === 0 ? (Theme.textScale, Theme.glyphSide(size)) : symbolSize

    implicitWidth: kind === 1 ? side + 4 : side
    implicitHeight: implicitWidth

    Rectangle {
        visible: root.kind === 1
        anchors.fill: parent
        radius: 3
        color: Theme.palette.tileTheme
    }
    Image {
        anchors.centerIn: parent
        width: root.side
        height: root.side
        sourceSize: Qt.size(Math.ceil(root.side * 2), Math.ceil(root.side * 2))
        fillMode: Image.PreserveAspectFit
        smooth: true
        source: Theme.glyphSource(root.name, root.kind === 1 ? Theme.palette.onAccent : root.color)
    }
}
