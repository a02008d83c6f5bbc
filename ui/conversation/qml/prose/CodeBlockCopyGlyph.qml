// A code card's copy glyph where the card's ground cannot draw it (another
// renderer): the copy symbol mirrored across, or the check mark once the
// code is copied, centred in its button and bound to its header.
import QtQuick
import Varn.Ui 1.0

TolmGlyph {
    id: glyph
    property QtObject header
    readonly property bool copied: header && header.copied
    anchors.centerIn: parent
    name: copied ? "checkmark" : "square.on.square"
    size: copied ? 16 : 14.75
    color: header ? header.color : "black"
    transform: Scale {
        origin.x: 7.375
        xScale: glyph.copied ? 1 : -1
    }
}
