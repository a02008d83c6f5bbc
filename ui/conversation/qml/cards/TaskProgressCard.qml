// A task-list call as a compact checklist: the title, done of total (or the
// call's state while it is not done) and a chevron; unfolded, each task with
// its status glyph, then the call's body block. The list unfolds and folds
// with the thinking section's short spring (response 0.2 s, damping 0.85),
// at once with reduced motion.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model
    readonly property var task: root.model ? root.model.task : null
    readonly property bool detailed: root.model && root.model.expandable
    readonly property bool open: root.detailed && root.model.expanded
    radius: 12
    color: Theme.palette.surfaceTertiary
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: root.width
        spacing: 0

        Item {
            objectName: root.detailed ? "task-progress.toggle" : "task-progress.header"
            width: column.width
            implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, header.implicitHeight + 2 * Theme.spacing.tight)
            Accessible.role: root.detailed ? Accessible.Button : Accessible.StaticText
            Accessible.name: L10n.string("task_list.title")
            Accessible.description: root.task ? root.task.spokenSummary + (root.detailed ? ", " + root.task.hint : "") : ""
            Accessible.onPressAction: if (root.detailed) root.model.toggle()
            // A Tab stop while it opens the steps.
            enabled: root.detailed
            KeyPress.onPressed: root.model.toggle()
            RowLayout {
                id: header
                x: Theme.spacing.block
                width: parent.width - 2 * Theme.spacing.block
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacing.block
                Accessible.ignored: true
                TolmGlyph { name: "checklist"; symbolSize: Theme.fonts.control.pixelSize; color: Theme.secondaryText }
                Text {
                    text: L10n.string("task_list.title")
                    font.pixelSize: Theme.fonts.control.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.primaryText
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: Theme.spacing.tight }
                Text {
                    objectName: "task-progress.summary"
                    text: root.task ? root.task.summary : ""
                    textFormat: Text.PlainText
                    // Digits of one width: "9/10" and "10/10" line up.
                    font: Theme.fonts.fineDigits
                    color: root.task && root.task.failed ? Theme.palette.failure : Theme.secondaryText
                    horizontalAlignment: Text.AlignRight
                }
                TolmGlyph {
                    visible: root.detailed
                    name: root.open ? "chevron.down" : "chevron.right"
                    symbolSize: Theme.fonts.fine.pixelSize
                    color: Theme.secondaryText
                }
            }
            MouseArea {
                anchors.fill: parent
                enabled: root.detailed
                onClicked: root.model.toggle()
            }
        }
        // How far the list is shown: it stays made while it folds.
        Item {
            id: reveal
            property real shown: root.open ? 1 : 0
            Behavior on shown {
                enabled: !ConversationEnvironment.reduceMotion
                SpringAnimation { spring: 15.8; damping: 0.85; epsilon: 0.001 }
            }
            visible: shown > 0
            width: column.width
            height: Math.max(0, detail.implicitHeight * Math.min(1, shown))
            clip: shown !== 1
            Column {
                id: detail
                x: Theme.spacing.block
                width: column.width - 2 * Theme.spacing.block
                bottomPadding: Theme.spacing.block
                spacing: Theme.spacing.block
                Repeater {
                    model: reveal.shown > 0 && root.task ? root.task.tasks : []
                    delegate: RowLayout {
                        required property var modelData
                        width: parent ? parent.width : 0
                        spacing: Theme.spacing.block
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.title
                        Accessible.description: modelData.status
                        TolmGlyph {
                            Layout.alignment: Qt.AlignTop
                            name: modelData.glyph
                            symbolSize: Theme.fonts.control.pixelSize
                            color: modelData.success ? Theme.palette.success : Theme.secondaryText
                            Accessible.ignored: true
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: Theme.fonts.control
                            color: Theme.primaryText
                            Accessible.ignored: true
                        }
                    }
                }
                ToolCallBodyBlock {
                    visible: reveal.shown > 0 && !!root.task && root.task.showsBody
                    width: parent.width
                    blocks: root.model ? root.model.blocks : null
                }
            }
        }
    }
}
