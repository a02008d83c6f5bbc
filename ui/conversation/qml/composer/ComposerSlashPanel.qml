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
    // The floating material's ground (opaque: it stands over the rows) with
    // a quaternary-level stroke inside its edge.
    color: ConversationStyle.floatingGround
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
                readonly property bool speedLook: root.model.slashSpeedLook
                readonly property color glyphColor: speedLook ? Theme.palette.contentSecondary
                                                              : Theme.palette.contentPrimary
                objectName: modelData.accessibilityID
                Layout.fillWidth: true
                // The speed look stands its rows a point taller, padded
                // above and below, their content at the top.
                implicitHeight: Math.max(speedLook ? 51 : 50,
                                         content.implicitHeight + (speedLook ? 2 * Theme.spacing.tight : 0))
                onClicked: root.model.selectSlashCommand(modelData.command)
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
                Accessible.selected: modelData.selected

                Rectangle {
                    anchors.fill: parent
                    visible: row.modelData.highlighted
                    radius: 8
                    color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.045)
                }
                RowLayout {
                    id: content
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: row.speedLook ? parent.top : undefined
                    anchors.verticalCenter: row.speedLook ? undefined : parent.verticalCenter
                    anchors.leftMargin: Theme.spacing.block
                    anchors.rightMargin: Theme.spacing.block
                    anchors.topMargin: Theme.spacing.tight
                    spacing: Theme.spacing.intraTurn
                    Item {
                        Layout.alignment: row.speedLook ? Qt.AlignTop : Qt.AlignVCenter
                        implicitWidth: 22
                        implicitHeight: 20
                        Accessible.ignored: true
                        TolmGlyph {
                            anchors.centerIn: parent
                            anchors.horizontalCenterOffset: row.modelData.doubled ? 3 : 0
                            name: row.modelData.glyph
                            size: 20
                            color: row.glyphColor
                        }
                        TolmGlyph {
                            visible: row.modelData.doubled
                            anchors.centerIn: parent
                            anchors.horizontalCenterOffset: -3
                            name: row.modelData.glyph
                            size: 20
                            color: row.glyphColor
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: row.speedLook ? Qt.AlignTop : Qt.AlignVCenter
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: row.speedLook ? Theme.fonts.body.family : Theme.fonts.control.family
                            font.pixelSize: row.speedLook ? Theme.fonts.body.pixelSize : Theme.fonts.control.pixelSize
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
                        visible: row.speedLook
                        Layout.alignment: Qt.AlignTop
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
