// The sidebar's home image, 21 points scaled with the title2 text.
import QtQuick
import Varn.Ui 1.0

Image {
    property color color: Theme.primaryText
    readonly property real side: 21 * Theme.textScale
    width: side
    height: side
    sourceSize: Qt.size(Math.ceil(side * 2), Math.ceil(side * 2))
    fillMode: Image.PreserveAspectFit
    source: Theme.glyphSource("sidebar-home", color)
}
