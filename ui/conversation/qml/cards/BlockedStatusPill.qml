// How long the agent has waited for the user: an orange dot and the wait's
// text on a floating capsule.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model
    objectName: "blocked-status-pill"
    radius: height / 2
    color: Theme.glassFill
    implicitWidth: row.implicitWidth + 2 * Theme.spacing.intraTurn
    implicitHeight: row.implicitHeight + 2 * Theme.spacing.tight
    Accessible.role: Accessible.StaticText
    Accessible.name: root.model ? root.model.text : ""

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.spacing.tight
        Accessible.ignored: true
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: Theme.palette.waiting
        }
        Text {
            text: root.model ? root.model.text : ""
            textFormat: Text.PlainText
            font: Theme.fonts.fine
            color: Theme.primaryText
        }
    }
}
