// The round button that takes the reader back to the latest message: a
// downward arrow in the control font's size and the primary content colour,
// centred in a 34-point circle of the floating material.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    objectName: "timeline.jump-to-bottom"
    // Its width and height, for hosts that lay out around it.
    readonly property real side: 34
    signal action()
    width: side
    height: side
    onClicked: root.action()
    Accessible.role: Accessible.Button
    Accessible.name: L10n.string("timeline.back_to_latest")
    Accessible.onPressAction: root.action()
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.reduceTransparency ? Theme.windowBackground : ConversationStyle.floatingMaterial()
        antialiasing: true
    }
    TolmGlyph {
        anchors.centerIn: parent
        name: "arrow.down"
        size: Theme.fonts.control.pixelSize
        color: Theme.palette.contentPrimary
    }
}
