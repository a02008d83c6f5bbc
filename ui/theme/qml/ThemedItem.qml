// An item whose Qt Quick Controls and tool tips draw in the colours of the
// appearance in effect (Theme.controls) instead of the platform's palette, so
// that a dark appearance darkens them too. The root of a pane is one. A popup
// (a dialog, a combo box's list) takes the palette only when it is made: one
// inside binds its own (`palette: root.palette`, `popup.palette: palette`) to
// follow later changes.
import QtQuick
import Varn.Ui 1.0

Item {
    palette.window: Theme.controls.window
    palette.windowText: Theme.controls.windowText
    palette.base: Theme.controls.base
    palette.alternateBase: Theme.controls.alternateBase
    palette.text: Theme.controls.text
    palette.button: Theme.controls.button
    palette.buttonText: Theme.controls.buttonText
    palette.brightText: Theme.controls.brightText
    palette.highlight: Theme.controls.highlight
    palette.highlightedText: Theme.controls.highlightedText
    palette.toolTipBase: Theme.controls.toolTipBase
    palette.toolTipText: Theme.controls.toolTipText
    palette.light: Theme.controls.light
    palette.midlight: Theme.controls.midlight
    palette.mid: Theme.controls.mid
    palette.dark: Theme.controls.dark
    palette.shadow: Theme.controls.shadow
    palette.link: Theme.controls.link
}
