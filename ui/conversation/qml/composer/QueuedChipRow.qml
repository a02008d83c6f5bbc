// The pill with the number of inputs queued behind the active turn; a tap
// opens or closes the queue drawer when the owner gives the toggle.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property string text
    property bool toggles: false
    property bool padsHorizontally: true
    signal toggled()

    implicitWidth: pill.implicitWidth + (padsHorizontally ? 2 * Theme.spacing.block : 0)
    implicitHeight: toggles ? Math.max(Theme.tokens.Spacing.minimumHit, pill.implicitHeight) : pill.implicitHeight

    Rectangle {
        id: pill
        x: root.padsHorizontally ? Theme.spacing.block : 0
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: content.implicitWidth + 2 * Theme.spacing.field
        implicitHeight: content.implicitHeight + 2 * Theme.spacing.inline
        width: implicitWidth
        height: implicitHeight
        radius: height / 2
        color: Theme.palette.mutedFill
        Row {
            id: content
            anchors.centerIn: parent
            spacing: Theme.tokens.Composer.queuedChipIconGap
            TolmGlyph {
                anchors.verticalCenter: parent.verticalCenter
                name: "tray"
                symbolSize: Theme.fonts.fine.pixelSize
                color: Theme.palette.contentSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                font.family: Theme.fonts.metadata.family
                font.pixelSize: Theme.fonts.metadata.pixelSize
                color: Theme.palette.contentSecondary
            }
        }
    }
    MouseArea {
        id: press
        objectName: root.toggles ? "conversation.queue" : ""
        visible: root.toggles
        anchors.fill: parent
        // A click takes the focus as a button's does (from the composer,
        // whose focus takes the room a short window's drawer rises in), as
        // Tab gives it to the pill before Return presses it.
        onClicked: {
            press.forceActiveFocus(Qt.MouseFocusReason)
            root.toggled()
        }
        KeyPress.onPressed: root.toggled()
        Accessible.role: Accessible.Button
        Accessible.name: root.text
        Accessible.onPressAction: root.toggled()
    }
}
