// The glass surface of floating panels, cards and toasts. Linux has no system
// glass: this is the material fallback on every version, the material's
// opaque ground (the renderer blurs nothing behind it) with a 0.5-point
// hairline; a tint is accepted and, as in the fallback, not drawn.
import QtQuick
import Varn.Ui 1.0

Rectangle {
    property color tint: "transparent"
    property real cornerRadius: 0
    radius: cornerRadius
    color: Theme.glassFill
    border.width: 0.5
    border.color: Theme.palette.hairline
    antialiasing: true
}
