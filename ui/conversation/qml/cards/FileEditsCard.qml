// One folded run of finished tool calls: a summary header that opens into
// the calls, each its full card or a one-line summary. A run of shell
// commands draws no fill and no padding.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model
    readonly property bool terminal: root.model && root.model.terminal
    readonly property bool open: root.model && root.model.expanded
    radius: 10
    color: root.terminal ? "transparent" : Theme.palette.embeddedFill
    clip: true
    implicitHeight: column.implicitHeight + (root.terminal ? 0 : 2 * Theme.spacing.field)

    Column {
        id: column
        x: root.terminal ? 0 : Theme.spacing.field
        y: root.terminal ? 0 : Theme.spacing.field
        width: root.width - 2 * x
        spacing: root.terminal ? 0 : Theme.spacing.tight

        Item {
            objectName: "file-edits.toggle"
            width: column.width
            implicitHeight: summaryRow.implicitHeight + (root.terminal ? 2 * Theme.spacing.tight : 0)
            Accessible.role: Accessible.Button
            Accessible.name: root.model ? root.model.summary : ""
            Accessible.description: root.model ? root.model.accessibilityHint : ""
            Accessible.onPressAction: root.model.toggle()
            KeyPress.onPressed: root.model.toggle()
            RowLayout {
                id: summaryRow
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacing.inline
                Accessible.ignored: true
                DrawnGlyphItem {
                    visible: root.terminal
                    Layout.preferredWidth: 19 * Theme.textScale
                    Layout.preferredHeight: 19 * Theme.textScale
                    glyph: "terminal"
                    color: Theme.palette.toolHeader
                }
                TolmGlyph {
                    visible: !root.terminal
                    name: root.model ? root.model.iconName : ""
                    symbolSize: Theme.fonts.control.pixelSize
                    color: Theme.secondaryText
                }
                Text {
                    Layout.fillWidth: !root.terminal
                    text: root.model ? root.model.summary : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: root.terminal ? Theme.fonts.callout.pixelSize : Theme.fonts.control.pixelSize
                    font.weight: root.terminal ? Font.Normal : Font.Medium
                    color: root.terminal ? Theme.palette.toolHeader : Theme.primaryText
                }
                TolmGlyph {
                    name: root.open ? "chevron.down" : "chevron.right"
                    symbolSize: root.terminal ? Theme.fonts.fine.pixelSize : Theme.fonts.metadata.pixelSize
                    color: root.terminal ? Theme.palette.toolHeader : Theme.secondaryText
                }
                Item { visible: root.terminal; Layout.fillWidth: true }
            }
            MinimumHitArea { onClicked: root.model.toggle() }
        }
        Rectangle {
            visible: root.open
            width: column.width
            radius: 6
            color: root.terminal ? "transparent" : Qt.alpha(Theme.palette.inkTertiary, 0.08)
            implicitHeight: items.implicitHeight + (root.terminal ? 0 : 2 * Theme.spacing.block)
            // Only the calls near the viewport are made: a run of thousands
            // of calls, opened, makes what the window shows.
            LazyColumn {
                id: items
                objectName: "file-edits.items"
                x: root.terminal ? 0 : Theme.spacing.block
                y: root.terminal ? 0 : Theme.spacing.block
                width: parent.width - 2 * x
                spacing: root.terminal ? 0 : Theme.spacing.inline
                model: root.open ? root.model.itemRows : null
                Repeater {
                    model: items.rows
                    delegate: Item {
                        id: item
                        objectName: "file-edits.item"
                        required property var card
                        required property string summary
                        required property var summaryMarks
                        required property int sourceRow
                        width: items.width
                        implicitHeight: item.card ? cardView.implicitHeight : line.implicitHeight
                        height: implicitHeight
                        ToolCallCard {
                            id: cardView
                            visible: item.card !== null
                            width: parent.width
                            model: item.card
                        }
                        MarkedText {
                            id: line
                            visible: item.card === null
                            width: parent.width
                            text: item.summary
                            marks: item.summaryMarks
                            elide: MarkedTextItem.ElideRight
                            maximumLineCount: 1
                            font.family: Theme.fonts.code.family
                            font.pixelSize: Theme.fonts.footnote.pixelSize
                            color: Theme.secondaryText
                        }
                    }
                }
            }
        }
    }
}
