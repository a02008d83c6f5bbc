// The slash commands that match the draft, over the card: a glyph, the
// command's title and description, and in the speed look the first row
// highlighted and a trailing "Command" on every row.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model

    objectName: "fixture.composer.commands"
    implicitHeight: rows.implicitHeight + 2 * Theme.spacing.inline
    radius: root.model.slashSpeedLook ? 16 : 12
    color: Theme.palette.selectorPanelBackground
    border.color: Theme.palette.hairline
    border.width: 1

    ColumnLayout {
        id: rows
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.spacing.inline
        spacing: 0
        Repeater {
            model: root.model.slashRows
            delegate: MouseArea {
                id: row
                required property var modelData
                objectName: modelData.accessibilityID
                Layout.fillWidth: true
                implicitHeight: Math.max(44, content.implicitHeight + 2 * Theme.spacing.inline)
                onClicked: root.model.selectSlashCommand(modelData.command)
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
                Accessible.checked: modelData.selected

                Rectangle {
                    anchors.fill: parent
                    visible: row.modelData.highlighted
                    radius: 10
                    color: Theme.palette.selectionBackground
                }
                RowLayout {
                    id: content
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: Theme.spacing.inline
                    anchors.rightMargin: Theme.spacing.inline
                    spacing: Theme.spacing.block
                    Item {
                        implicitWidth: 28
                        implicitHeight: 20
                        Accessible.ignored: true
                        TolmGlyph {
                            anchors.centerIn: parent
                            anchors.horizontalCenterOffset: row.modelData.doubled ? 3 : 0
                            name: row.modelData.glyph
                            size: 20
                            color: Theme.palette.contentPrimary
                        }
                        TolmGlyph {
                            visible: row.modelData.doubled
                            anchors.centerIn: parent
                            anchors.horizontalCenterOffset: -3
                            name: row.modelData.glyph
                            size: 20
                            color: Theme.palette.contentPrimary
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: Theme.fonts.body.family
                            font.pixelSize: Theme.fonts.body.pixelSize
                            color: Theme.palette.contentPrimary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.description
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: Theme.fonts.metadata.family
                            font.pixelSize: Theme.fonts.metadata.pixelSize
                            color: Theme.palette.contentSecondary
                        }
                    }
                    Text {
                        visible: root.model.slashSpeedLook
                        text: L10n.string("composer.menu.command")
                        textFormat: Text.PlainText
                        font.family: Theme.fonts.metadata.family
                        font.pixelSize: Theme.fonts.metadata.pixelSize
                        color: Theme.palette.contentSecondary
                    }
                }
            }
        }
    }
}
