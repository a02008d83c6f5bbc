// Settled agent prose: its sections after headings, each block drawn as the
// blocks model lays it out (paragraphs and headings as prose labels, fenced
// code as code block cards, tables by the table views, rules as hairlines),
// indented for lists and quotes.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Column {
    id: root
    property alias source: blocksModel.source
    property alias processText: blocksModel.processText
    property bool selectionEnabled: false
    signal annotationActivated(string link)
    objectName: "markdown.blocks"

    AgentMarkdownBlocksModel {
        id: blocksModel
        environment: ConversationEnvironment
    }

    Repeater {
        model: blocksModel
        delegate: Item {
            id: row
            required property string kind
            required property var label
            required property string code
            required property var language
            required property string table
            required property real indent
            required property string bullet
            required property real bulletSize
            required property real bulletWidth
            required property int quoteDepth
            required property real spacing
            required property string plain

            width: root.width
            height: kind === "omitted" ? 0 : spacing + content.height

            // The quote bars of the row's nesting.
            Repeater {
                model: row.quoteDepth
                Rectangle {
                    x: index * (Theme.tokens.MarkdownBlockBlockquoteMarker.width
                                + Theme.tokens.MarkdownBlockBlockquoteMarker.contentGap)
                    y: row.spacing
                    width: Theme.tokens.MarkdownBlockBlockquoteMarker.width
                    height: content.height
                    radius: width / 2
                    color: Theme.palette.blockquoteMarker
                }
            }
            // An item's marker, in the column before its first block.
            Item {
                visible: row.bullet.length > 0
                x: row.indent - row.bulletWidth
                y: row.spacing
                width: row.bulletWidth
                height: content.height
                Text {
                    visible: /^[0-9]/.test(row.bullet)
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    text: row.bullet
                    textFormat: Text.PlainText
                    color: Theme.primaryText
                    font.pixelSize: row.bulletSize
                }
                TolmGlyph {
                    visible: !/^[0-9]/.test(row.bullet) && row.bullet.length > 0
                    y: row.bulletSize
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: row.bullet
                    size: row.bulletSize
                    color: Theme.primaryText
                }
            }

            Loader {
                id: content
                x: row.indent
                y: row.spacing
                width: row.width - row.indent
                sourceComponent: row.kind === "paragraph" || row.kind === "heading" ? labelView
                                 : row.kind === "code" ? codeView
                                 : row.kind === "table" ? tableView
                                 : row.kind === "rule" ? ruleView : null
            }
            Component {
                id: labelView
                AgentProseLabel {
                    styled: row.label
                    plain: row.plain
                    selectionEnabled: root.selectionEnabled
                    onAnnotationActivated: link => root.annotationActivated(link)
                }
            }
            Component {
                id: codeView
                CodeBlockView {
                    code: row.code
                    language: row.language
                }
            }
            Component {
                id: tableView
                ContentSizedMarkdownTable {
                    source: row.table
                    selectionEnabled: root.selectionEnabled
                }
            }
            Component {
                id: ruleView
                Rectangle {
                    height: Theme.tokens.MarkdownBlockThematicBreak.thickness
                    color: Theme.palette.hairline
                }
            }
        }
    }
}
