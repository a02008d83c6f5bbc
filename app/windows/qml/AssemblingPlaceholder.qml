// What the window shows from launch until the companion has started: a large
// progress indicator on the window's backdrop, announced as the companion
// starting.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0

ThemedItem {
    Rectangle { anchors.fill: parent; color: Theme.windowBackground }
    AmbientGlow { anchors.fill: parent }
    BusyIndicator {
        objectName: "companion-assembling"
        anchors.centerIn: parent
        width: 64
        height: 64
        running: true
        Accessible.name: L10n.string("companion.menu.assembling")
    }
}
