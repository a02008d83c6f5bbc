// The sheet with the model's details, 340 to 420 points wide and at most 440
// high, standing on the window's bottom edge. Any dismissal tells the owner.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Popup {
    id: root
    property var details
    property bool shown: false
    signal dismissed()

    parent: Overlay.overlay
    modal: true
    // The sheet takes the keys while it shows, so an escape closes it.
    focus: true
    // Opened and closed from `shown`; a binding of `visible` would not
    // survive the popup closing itself.
    onShownChanged: root.shown ? root.open() : root.close()
    Component.onCompleted: if (root.shown) root.open()
    width: parent ? Math.min(parent.width, Math.max(340, Math.min(420, parent.width))) : 0
    height: parent ? Math.min(parent.height, 440, content.implicitHeight + 2 * Theme.spacing.section) : 0
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    padding: Theme.spacing.section
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: root.dismissed()
    background: Rectangle {
        objectName: "composer.model-details"
        radius: 24
        color: Theme.palette.contentCanvas
        border.width: 1
        border.color: Theme.palette.hairline
    }
    contentItem: Flickable {
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ModelContextDetails {
            id: content
            width: parent.width
            details: root.details
        }
        // The sheet stands over the screen's ring: its own rings its controls.
        FocusRing {}
    }
}
