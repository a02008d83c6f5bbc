// Sheet for a new project: a name, and a host that makes its directory.
// Shows the name (checked here, then by the host), the host, the directory
// the host confirmed, the check's status, and cancel and create.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var sheet
    color: Theme.windowBackground
    implicitHeight: column.implicitHeight + 2 * Theme.spacing.block

    // The rows at their own heights from the top, however tall the sheet.
    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.spacing.block
        spacing: Theme.spacing.block
        enabled: !root.sheet.creating
        RowLayout {
            Layout.fillWidth: true
            Button {
                Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
                text: root.sheet.cancelTitle
                contentItem: PlainControlText {}
                flat: true
                enabled: !root.sheet.creating
                onClicked: root.sheet.cancel()
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: L10n.string("new_thread.create_project")
                textFormat: Text.PlainText
                font: Theme.fonts.heading
                color: Theme.palette.contentPrimary
            }
            Button {
                Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
                objectName: "new-thread.create-project.submit"
                // While it creates, the spinner stands in for the title.
                text: root.sheet.creating ? "" : L10n.string("common.create")
                contentItem: PlainControlText {}
                Accessible.name: L10n.string("common.create")
                enabled: root.sheet.createEnabled
                onClicked: root.sheet.submit()
                BusySpinner {
                    anchors.centerIn: parent
                    visible: root.sheet.creating
                    Accessible.name: L10n.string("common.create")
                }
            }
        }
        TextField {
            objectName: "new-thread.project-name"
            Layout.fillWidth: true
            placeholderText: L10n.string("new_thread.create_project.name")
            text: root.sheet.name
            color: root.sheet.nameInvalid ? Theme.palette.failure : Theme.palette.contentPrimary
            onTextEdited: root.sheet.name = text
            onAccepted: root.sheet.submit()
        }
        Text {
            visible: root.sheet.nameInvalid
            text: L10n.string("new_thread.create_project.invalid_name")
            textFormat: Text.PlainText
            font: Theme.fonts.metadata
            color: Theme.palette.contentSecondary
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: L10n.string("new_thread.field.host")
                textFormat: Text.PlainText
                font: Theme.fonts.body
                color: Theme.palette.contentPrimary
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.WrapAnywhere
                text: root.sheet.hostName
                textFormat: Text.PlainText
                font: Theme.fonts.body
                color: Theme.palette.contentSecondary
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                text: L10n.string("new_thread.create_project.location")
                textFormat: Text.PlainText
                font: Theme.fonts.body
                color: Theme.palette.contentPrimary
            }
            TextEdit {
                id: path
                objectName: "new-thread.project-path"
                Layout.fillWidth: true
                textFormat: TextEdit.PlainText
                MarkedDocument { target: path.textDocument; text: root.sheet.pathText; marks: root.sheet.pathMarks }
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font: Theme.fonts.metadata
                color: Theme.palette.contentSecondary
                // What the sheet draws as marks is copied as the path holds it.
                Keys.onPressed: event => {
                    if (!event.matches(StandardKey.Copy))
                        return
                    ConversationEnvironment.copyPlainText(root.sheet.pathSource(selectionStart, selectionEnd))
                    event.accepted = true
                }
            }
        }
        RowLayout {
            visible: root.sheet.failureShown
            Text {
                objectName: "new-thread.project-failure"
                Layout.fillWidth: true
                text: root.sheet.failureText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.metadata
                color: Theme.palette.contentSecondary
            }
            Button {
                Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
                visible: root.sheet.showsRetry
                text: L10n.string("common.retry")
                onClicked: root.sheet.retry()
            }
        }
        RowLayout {
            visible: root.sheet.validating
            BusySpinner {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
            }
            Text {
                text: L10n.string("new_thread.create_project.validating")
                textFormat: Text.PlainText
                font: Theme.fonts.metadata
                color: Theme.palette.contentSecondary
            }
        }
    }
}
