// The ring around the item inside this one's parent that holds the keyboard
// focus, when the keyboard moved it there (KeyboardFocus): a stroke of the
// accent colour of the appearance outside the item's edge, over everything
// the parent draws. A screen lays one over itself.
import QtQuick
import Varn.Ui 1.0

FocusRingFrame {
    id: root
    anchors.fill: parent
    z: 1000
    Rectangle {
        objectName: "focus-ring"
        visible: root.shown
        x: root.frame.x
        y: root.frame.y
        width: root.frame.width
        height: root.frame.height
        radius: Math.min(root.radius, height / 2, width / 2)
        color: "transparent"
        border.width: Theme.tokens.FocusRing.width
        border.color: Theme.palette.accent
        antialiasing: true
    }
}
