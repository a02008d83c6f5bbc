// One tool call of the agent: a one-line header (verb icon, title with its
// prefix, the argument summary, a chevron) that opens into the call's detail:
// its archived file patches, the shell block or the body block. A task-list
// call is the task progress card instead.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model
    readonly property var header: root.model ? root.model.header : null
    readonly property bool open: root.model && root.model.expanded && root.model.expandable
    implicitHeight: (root.model && root.model.taskList ? taskCard.implicitHeight : card.implicitHeight) + 2 * Theme.spacing.tight
    Accessible.role: Accessible.Grouping

    TaskProgressCard {
        id: taskCard
        visible: root.model && root.model.taskList
        y: Theme.spacing.tight
        width: root.width
        model: root.model
    }

    Column {
        id: card
        visible: root.model && !root.model.taskList
        y: Theme.spacing.tight
        width: root.width
        spacing: Theme.spacing.tight

        Item {
            id: header
            objectName: root.model && root.model.expandable ? "fixture.tool-call.toggle" : "fixture.tool-call.header"
            width: card.width
            implicitHeight: Math.max(icon.height, titleRow.implicitHeight)
            Accessible.role: root.model && root.model.expandable ? Accessible.Button : Accessible.StaticText
            Accessible.name: root.header ? root.header.accessibilityLabel : ""
            Accessible.onPressAction: if (root.model && root.model.expandable) root.model.toggle()
            Accessible.focusable: enabled
            // A Tab stop while it folds; Space and Return fold it.
            enabled: !!root.model && root.model.expandable
            KeyPress.onPressed: root.model.toggle()

            Item {
                id: icon
                width: Theme.tokens.ToolCardShell.iconSide * Theme.textScale
                height: width
                anchors.verticalCenter: parent.verticalCenter
                readonly property color ink: !root.header ? Theme.secondaryText
                    : root.header.iconFailureInk ? Theme.palette.failure
                    : root.header.iconHeaderInk ? Theme.palette.toolHeader : Theme.secondaryText
                DrawnGlyphItem {
                    anchors.fill: parent
                    visible: root.header && root.header.terminal
                    glyph: "terminal"
                    color: icon.ink
                }
                TolmGlyph {
                    anchors.centerIn: parent
                    visible: root.header && !root.header.terminal
                    name: root.header ? root.header.iconName : ""
                    symbolSize: Theme.fonts.control.pixelSize
                    color: icon.ink
                }
                Accessible.ignored: true
            }
            RowLayout {
                id: titleRow
                anchors.left: icon.right
                anchors.leftMargin: Theme.spacing.block
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacing.block
                Accessible.ignored: true

                // A command's and a name's controls drawn as marks.
                MarkedText {
                    objectName: "tool-call.title"
                    visible: root.header && (root.header.hasPrefix || !root.header.titleShimmers)
                    Layout.fillWidth: root.header && !root.header.secondaryText
                    Layout.maximumWidth: titleRow.width
                    text: root.header ? root.header.titleText : ""
                    marks: root.header ? root.header.titleMarks : []
                    elide: MarkedTextItem.ElideRight
                    maximumLineCount: 1
                    font: root.header && root.header.terminal && root.header.hasPrefix ? Theme.fonts.callout : Theme.fonts.control
                    color: !root.header ? Theme.primaryText
                        : root.header.hasPrefix ? (root.header.terminal ? Theme.palette.toolHeader : Theme.palette.contentPrimary)
                        : root.header.titleFailure ? Theme.palette.failure
                        : root.header.titleRunning ? Theme.secondaryText : Theme.primaryText
                }
                ShimmerText {
                    visible: root.header && !root.header.hasPrefix && root.header.titleShimmers
                    text: root.header ? root.header.titleText : ""
                    font: Theme.fonts.control
                    color: Theme.secondaryText
                }
                MarkedText {
                    objectName: "tool-call.summary"
                    visible: root.header && root.header.secondaryText !== ""
                    Layout.fillWidth: true
                    text: root.header ? root.header.secondaryText : ""
                    marks: root.header ? root.header.secondaryMarks : []
                    elide: MarkedTextItem.ElideRight
                    maximumLineCount: 1
                    font: Theme.fonts.control
                    color: Theme.palette.contentTertiary
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: Theme.spacing.tight }
                TolmGlyph {
                    visible: root.model && root.model.expandable
                    name: root.open ? "chevron.down" : "chevron.right"
                    symbolSize: root.header && root.header.terminal ? Theme.fonts.control.pixelSize : Theme.fonts.fine.pixelSize
                    color: root.header && root.header.terminal ? Theme.palette.toolHeader : Theme.palette.contentTertiary
                }
            }
            // The whole row shimmers while a shell command runs.
            Rectangle {
                id: rowBand
                visible: root.header && root.header.rowShimmers && !Theme.reduceMotion
                width: parent.width * 0.3
                height: parent.height
                opacity: Theme.tokens.Opacity.band
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 0.5; color: Theme.primaryText }
                    GradientStop { position: 1; color: "transparent" }
                }
                ShownWatch { id: rowBandSeen; item: rowBand }
                NumberAnimation on x {
                    running: rowBandSeen.shown
                    from: -rowBand.width
                    to: header.width
                    duration: Theme.tokens.Motion.shimmerDuration * 1000
                    easing.type: Easing.InOutQuad
                    loops: Animation.Infinite
                }
            }
            MinimumHitArea {
                enabled: root.model && root.model.expandable
                onClicked: root.model.toggle()
            }
        }

        Column {
            objectName: "conversation.archived-tool-files"
            visible: root.open && root.model.showsArchivedFiles
            width: card.width
            spacing: Theme.spacing.tight
            Accessible.role: Accessible.Grouping
            Repeater {
                model: root.open && root.model.showsArchivedFiles ? root.model.archivedFiles : []
                delegate: DiffView {
                    required property var modelData
                    width: card.width
                    model: modelData
                }
            }
        }
        ToolCallShellBlock {
            visible: root.open && root.model.showsShell
            width: card.width
            blocks: root.model ? root.model.blocks : null
            stateRunning: root.header && root.header.titleRunning || (root.header && root.header.rowShimmers)
        }
        ToolCallBodyBlock {
            visible: root.open && root.model.showsBody
            width: card.width
            blocks: root.model ? root.model.blocks : null
        }
    }
}
