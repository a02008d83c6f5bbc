// The sheet that holds the skill selector: the title "Skill" over a
// scrolling page with the selector at its top. Any dismissal (escape, a tap
// outside) tells the selector's owner; choosing a row closes it too.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Popup {
    id: root
    property var selector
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
    x: 0
    y: parent ? Math.max(0, parent.height - height) : 0
    width: parent ? parent.width : 0
    height: parent ? Math.min(parent.height, Math.max(320, header.implicitHeight + page.contentHeight + Theme.spacing.rowInset)) : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: root.dismissed()
    background: Rectangle {
        radius: 24
        color: Theme.palette.contentCanvas
        // Square lower corners: the sheet stands on the window's bottom edge.
        Rectangle { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom; height: 24; color: parent.color }
    }

    contentItem: ColumnLayout {
        objectName: "fixture.skill.sheet"
        spacing: 0
        Text {
            id: header
            objectName: "fixture.skill.sheet.title"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacing.rowInset
            Layout.bottomMargin: Theme.spacing.block
            horizontalAlignment: Text.AlignHCenter
            text: root.selector.title
            textFormat: Text.PlainText
            font: Theme.fonts.heading
            color: Theme.palette.contentPrimary
            Accessible.role: Accessible.Heading
        }
        Flickable {
            id: page
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: selectorView.implicitHeight + 2 * Theme.spacing.intraTurn
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            SkillSelector {
                id: selectorView
                x: Theme.spacing.intraTurn
                y: Theme.spacing.intraTurn
                width: page.width - 2 * Theme.spacing.intraTurn
                selector: root.selector
            }
        }
    }
}
