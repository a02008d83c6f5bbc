// The compact record of a question an agent asked: the heading, the prompt
// and one button that asks the owner to open it.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property string prompt
    property bool readOnly: false
    signal open()
    objectName: "permission.question.record"
    implicitWidth: 360
    implicitHeight: column.implicitHeight + 2 * Theme.spacing.rowInset
    // Its control, the open button, with the gap above it and the inset
    // under it: the least of it a room that scrolls it keeps.
    readonly property real controlsHeight: openButton.height + column.spacing + Theme.spacing.rowInset
    Accessible.role: Accessible.Grouping

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: Theme.palette.permissionPreviewSurface
        border.width: 1
        border.color: Theme.palette.permissionActionBorder
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.spacing.rowInset
        spacing: Theme.spacing.rowInset
        FreeformQuestionHeading { color: Theme.secondaryText }
        Text {
            Layout.fillWidth: true
            text: root.prompt
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.callout
            color: Theme.primaryText
        }
        MouseArea {
            id: openButton
            objectName: "permission.question.open"
            implicitWidth: openLabel.implicitWidth + 2 * Theme.spacing.rowInset
            implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, openLabel.implicitHeight)
            onClicked: root.open()
            KeyPress.onPressed: root.open()
            Accessible.role: Accessible.Button
            Accessible.name: openLabel.text
            Accessible.onPressAction: root.open()
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: Theme.palette.permissionDockSurface
                border.width: 1
                border.color: Theme.palette.permissionActionBorder
            }
            Text {
                id: openLabel
                anchors.centerIn: parent
                text: L10n.string(root.readOnly ? "permission.question.view" : "permission.question.open")
                font.family: Theme.fonts.control.family
                font.pixelSize: Theme.fonts.control.pixelSize
                font.weight: Font.DemiBold
                color: Theme.primaryText
            }
        }
    }
}
