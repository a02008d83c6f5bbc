// What the window shows from launch until the companion has started: a large
// progress indicator on the window's backdrop, announced as the companion
// starting, and below it, while the start waits for the keyring (which may
// be asking its user for a password), a line that says so.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0

ThemedItem {
    id: root
    property bool waitingForKeyring: false

    Rectangle { anchors.fill: parent; color: Theme.windowBackground }
    AmbientGlow { anchors.fill: parent }
    BusyIndicator {
        id: indicator
        objectName: "companion-assembling"
        anchors.centerIn: parent
        width: 64
        height: 64
        running: true
        Accessible.name: L10n.string(root.waitingForKeyring ? "companion.menu.assembling_keyring"
                                                            : "companion.menu.assembling")
    }
    Text {
        objectName: "companion-assembling-wait"
        anchors.top: indicator.bottom
        anchors.topMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, parent.width - 32)
        visible: root.waitingForKeyring
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: L10n.string("companion.menu.assembling_keyring")
        font: Theme.fonts.body
        color: Theme.secondaryText
    }
}
