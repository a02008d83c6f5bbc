// Progress of a new thread's setup: the header, one row per stage
// (workspace, agent, conversation) marked done (check), running (spinner)
// or waiting (empty circle), and a note that the conversation opens next.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var status

    objectName: "new-thread.environment"
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 2 * Theme.spacing.rowInset
    radius: 18
    color: Theme.palette.surfaceSecondary

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.spacing.rowInset
        spacing: Theme.spacing.block
        RowLayout {
            spacing: Theme.spacing.block
            TolmGlyph {
                name: root.status.cardWorktree ? "arrow.triangle.branch" : "gearshape"
                color: Theme.palette.contentPrimary
                Accessible.ignored: true
            }
            Text {
                Layout.fillWidth: true
                text: root.status.cardTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.heading
                color: Theme.palette.contentPrimary
                Accessible.role: Accessible.Heading
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        Repeater {
            model: root.status.stages
            RowLayout {
                required property var modelData
                objectName: modelData.axID
                spacing: Theme.spacing.block
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.label
                Accessible.description: modelData.stateText
                // The row reads as one element: its label and state.
                Item {
                    implicitWidth: 24
                    implicitHeight: 24
                    Accessible.ignored: true
                    TolmGlyph {
                        anchors.centerIn: parent
                        visible: !modelData.current
                        name: modelData.glyph
                        color: modelData.pending ? Theme.palette.contentTertiary : Theme.palette.contentPrimary
                    }
                    BusySpinner {
                        anchors.fill: parent
                        visible: modelData.current
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: modelData.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.fonts.control
                    color: modelData.pending ? Theme.palette.contentTertiary : Theme.palette.contentPrimary
                    Accessible.ignored: true
                }
            }
        }
        RowLayout {
            visible: root.status.stages.length === 0
            spacing: Theme.spacing.tight
            BusySpinner {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                Accessible.ignored: true
            }
            Text {
                text: root.status.progressText
                textFormat: Text.PlainText
                font: Theme.fonts.control
                color: Theme.palette.contentPrimary
            }
        }
        Text {
            visible: root.status.cardOpening
            text: root.status.openingText
            textFormat: Text.PlainText
            font: Theme.fonts.metadata
            color: Theme.palette.contentSecondary
        }
    }
}
