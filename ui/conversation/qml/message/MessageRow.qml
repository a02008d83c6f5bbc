// One message of the timeline: the images a user sent with it, the chip of
// its annotations, its presented rows (step headers, thinking, prose, the
// user's bubble, error cards, tool cards, file-edit groups, file cards and
// attachments, status lines, diffs), the divider before the final answer,
// and for a user message whose images' fate is unknown, a note with a
// resend button.
import QtQuick
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model
    objectName: root.model ? root.model.identifier : ""
    implicitHeight: column.implicitHeight
    onWidthChanged: if (root.model) root.model.rowWidth = Math.max(0, root.width - 2 * Theme.spacing.rowInset)
    Accessible.role: Accessible.Grouping
    Accessible.name: root.model ? root.model.accessibilityLabel : ""

    Column {
        id: column
        x: Theme.spacing.rowInset
        width: root.width - 2 * Theme.spacing.rowInset
        spacing: Theme.spacing.block

        SentImageStrip {
            visible: root.model && root.model.sentImages !== null
            width: column.width
            model: root.model ? root.model.sentImages : null
        }
        Item {
            visible: root.model && root.model.annotationChip !== null
            width: column.width
            height: visible ? chip.height : 0
            SentAnnotationChip {
                id: chip
                anchors.right: parent.right
                model: root.model ? root.model.annotationChip : null
            }
        }

        // One delegate a part, chosen by its kind and kept while the part
        // keeps its identity: a streamed step changes the prose part's row,
        // and its view (with its fade) stays. Only the parts near the
        // viewport are made: a reply of thousands of edits or thinking
        // sections makes what the window shows.
        LazyColumn {
            id: parts
            objectName: "message.parts"
            visible: root.model !== null && root.model.parts.count > 0
            width: column.width
            spacing: Theme.spacing.block
            model: root.model ? root.model.parts : null
            Repeater {
                model: parts.rows
                delegate: DelegateChooser {
                    role: "kind"
                    DelegateChoice { roleValue: MessageRowModel.Step; PartEntry { view: stepRow; width: parts.width } }
                    DelegateChoice { roleValue: MessageRowModel.Thinking; PartEntry { view: thinkingRow; width: parts.width } }
                    DelegateChoice { roleValue: MessageRowModel.Prose; PartEntry { view: proseRow; width: parts.width } }
                    DelegateChoice { roleValue: MessageRowModel.UserText; PartEntry { view: userRow; width: parts.width } }
                    DelegateChoice { roleValue: MessageRowModel.SystemError; PartEntry { view: errorRow; width: parts.width } }
                    DelegateChoice { roleValue: MessageRowModel.ToolCard; PartEntry { view: toolRow; width: parts.width } }
                    DelegateChoice { roleValue: MessageRowModel.FileGroup; PartEntry { view: groupRow; width: parts.width } }
                    DelegateChoice { roleValue: MessageRowModel.FileThumb; PartEntry { view: fileRow; width: parts.width } }
                    DelegateChoice { roleValue: MessageRowModel.FileStrip; PartEntry { view: fileStripRow; width: parts.width } }
                    DelegateChoice { roleValue: MessageRowModel.StatusLine; PartEntry { view: statusRow; width: parts.width } }
                    DelegateChoice { roleValue: MessageRowModel.Diff; PartEntry { view: diffRow; width: parts.width } }
                }
            }
        }

        Column {
            visible: root.model && root.model.showsUnknownImagesNote
            anchors.right: parent.right
            spacing: 2
            Text {
                objectName: "message.unknown-images"
                text: L10n.string("image_journey.unknown")
                font: Theme.fonts.fine
                color: Theme.palette.contentTertiary
            }
            Text {
                objectName: "message.resend-unknown"
                visible: root.model && root.model.showsResend
                text: L10n.string("queue.resend")
                font: Theme.fonts.fine
                color: Theme.palette.accent
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: root.model.resendUnknown()
                KeyPress.onPressed: root.model.resendUnknown()
                MinimumHitArea { onClicked: root.model.resendUnknown() }
            }
        }
    }

    // A part's frame: its view, then the divider before the final answer
    // when it is the part just above it.
    component PartEntry: Column {
        id: entry
        required property var row
        required property bool dividerAfter
        required property int sourceRow
        property Component view
        spacing: 0
        Loader {
            width: entry.width
            sourceComponent: entry.view
            property var row: entry.row
        }
        TurnProcessDivider {
            visible: entry.dividerAfter
            width: entry.width
        }
    }

    Component {
        id: stepRow
        Rectangle {
            objectName: "timeline.step." + row.id
            radius: 10
            color: Theme.palette.surfaceSecondary
            implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, stepLabel.implicitHeight)
            Accessible.role: Accessible.Button
            Accessible.name: row.title
            Accessible.description: row.hint
            Accessible.onPressAction: root.model.toggleStep(row.id)
            KeyPress.onPressed: root.model.toggleStep(row.id)
            RowLayout {
                id: stepLabel
                x: Theme.spacing.block
                width: parent.width - 2 * Theme.spacing.block
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacing.inline
                Accessible.ignored: true
                TolmGlyph { name: "list.bullet.indent"; symbolSize: Theme.fonts.metadata.pixelSize; color: Theme.palette.contentSecondary }
                Text {
                    Layout.fillWidth: true
                    text: row.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: Theme.fonts.metadata.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.palette.contentSecondary
                }
                TolmGlyph { name: row.expanded ? "chevron.down" : "chevron.right"; symbolSize: Theme.fonts.metadata.pixelSize; color: Theme.palette.contentSecondary }
            }
            MouseArea { anchors.fill: parent; onClicked: root.model.toggleStep(row.id) }
        }
    }
    Component { id: thinkingRow; ThinkingSection { model: row.model } }
    Component {
        id: proseRow
        MarkdownTextView {
            memoryKey: row.memoryKey
            source: row.model
            isOpenTail: row.isOpenTail
            selectable: row.selectable
            allowsShare: row.allowsShare
            rendersProcessText: row.rendersProcessText
            annotations: row.annotations
            // The screen's annotation, narrowed to this message.
            messageAnnotationAction: row.annotates ? (passage => root.model.annotate(passage)) : null
            reportSelection: (part, presented) => root.model.reportTextSelection(part, presented)
        }
    }
    Component {
        id: userRow
        Item {
            implicitHeight: bubble.implicitHeight
            UserMessageBubble {
                id: bubble
                anchors.right: parent.right
                width: Math.min(implicitWidth, parent.width)
                maxWidth: root.model ? root.model.bubbleMaxWidth : -1
                model: row.model
                reportSelection: (part, presented) => root.model.reportTextSelection(part, presented)
            }
        }
    }
    Component { id: errorRow; AgentSystemErrorCard { model: row.model } }
    Component { id: toolRow; ToolCallCard { model: row.model } }
    Component { id: groupRow; FileEditsCard { model: row.model } }
    Component {
        id: fileRow
        Item {
            implicitHeight: thumb.implicitHeight
            Rectangle {
                id: thumb
                objectName: "message.file-thumb"
                radius: 10
                color: Theme.palette.embeddedFill
                width: Math.min(parent.width, fileLine.implicitWidth + 2 * Theme.spacing.field)
                implicitHeight: fileLine.implicitHeight + 2 * Theme.spacing.field
                Accessible.role: Accessible.StaticText
                Accessible.name: row.label
                Row {
                    id: fileLine
                    x: Theme.spacing.field
                    y: Theme.spacing.field
                    spacing: Theme.spacing.block
                    Accessible.ignored: true
                    TolmGlyph { anchors.verticalCenter: parent.verticalCenter; name: row.glyph; symbolSize: Theme.fonts.title.pixelSize; color: Theme.palette.liveMark }
                    Column {
                        spacing: 1
                        MarkedText {
                            width: Math.min(implicitWidth, thumb.parent.width - 80)
                            text: row.name
                            marks: row.nameMarks
                            elide: MarkedTextItem.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: Theme.fonts.control.pixelSize
                            font.weight: Font.Medium
                            color: Theme.primaryText
                        }
                        Text { text: row.typeText; textFormat: Text.PlainText; font: Theme.fonts.fine; color: Theme.palette.contentTertiary }
                    }
                }
            }
        }
    }
    Component { id: fileStripRow; AttachmentStrip { model: row.model } }
    Component {
        id: statusRow
        RowLayout {
            spacing: Theme.spacing.block
            Accessible.role: Accessible.StaticText
            Accessible.name: row.label
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.palette.hairline }
            Text { text: row.text; textFormat: Text.PlainText; maximumLineCount: 1; font: Theme.fonts.fine; color: Theme.palette.contentTertiary }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.palette.hairline }
        }
    }
    Component { id: diffRow; DiffView { model: row.model } }
}
