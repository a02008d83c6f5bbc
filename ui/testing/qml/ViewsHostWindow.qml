// The host's window: the screen's content lies on the content canvas, and
// every Qt Quick Controls item in it, popups among them, draws in the
// theme's control colours. The host sets the title and size as it makes the
// window and adds the screen's content only after: a popup takes its palette
// once, as it is made.
import QtQuick
import QtQuick.Window
import Varn.Ui 1.0

Window {
    color: Theme.palette.contentCanvas
    palette.window: Theme.controls.window
    palette.windowText: Theme.controls.windowText
    palette.base: Theme.controls.base
    palette.alternateBase: Theme.controls.alternateBase
    palette.text: Theme.controls.text
    palette.button: Theme.controls.button
    palette.buttonText: Theme.controls.buttonText
    palette.brightText: Theme.controls.brightText
    palette.placeholderText: Theme.controls.placeholderText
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
