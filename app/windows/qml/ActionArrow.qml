// The arrow that marks a row that acts when clicked.
import QtQuick
import Varn.Ui 1.0

TolmGlyph {
    name: "chevron.forward"
    color: Theme.secondaryText
    symbolSize: Theme.fonts.caption.pixelSize
    Accessible.ignored: true
}
