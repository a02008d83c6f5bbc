// The ring around the item inside this one's parent that holds the keyboard
// focus, when the keyboard moved it there (KeyboardFocus): a stroke of the
// accent colour of the appearance outside the item's edge, over everything
// the parent draws; round each of its rectangles where it names several (a
// link's lines). A screen lays one over itself.
import QtQuick
import Varn.Ui 1.0

FocusRingFrame {
    id: root
    anchors.fill: parent
    z: 1000

    component Piece: Rectangle {
        property rect frame
        x: frame.x
        y: frame.y
        width: frame.width
        height: frame.height
        radius: Math.min(root.radius, height / 2, width / 2)
        color: "transparent"
        border.width: Theme.tokens.FocusRing.width
        border.color: Theme.palette.accent
        antialiasing: true
    }

    Piece {
        objectName: "focus-ring"
        visible: root.shown
        frame: root.frame
    }
    // The further pieces, made only for an item that rings several.
    Repeater {
        model: root.moreFrames.length
        Piece {
            required property int index
            objectName: "focus-ring.more"
            frame: root.moreFrames[index] ?? Qt.rect(0, 0, 0, 0)
        }
    }
}
