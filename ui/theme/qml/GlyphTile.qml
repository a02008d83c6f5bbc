// The dark tile a computer symbol's glyph is drawn on: the glyph item makes
// it as its child, below its image.
import QtQuick
import Varn.Ui 1.0

Rectangle {
    z: -1
    anchors.fill: parent
    radius: 3
    color: Theme.palette.tileTheme
}
