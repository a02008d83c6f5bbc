// Settled agent prose: its sections after headings, each block drawn as the
// blocks model lays it out (paragraphs and headings as prose labels, fenced
// code as code block cards, tables by the table views, rules as hairlines),
// indented for lists and quotes. With `userBubble`, the user bubble's
// compact theme: its ink, code as plain monospaced text that scrolls when
// wider than the bubble, tables without rules. A selection in a label or a
// table cell offers `messageAnnotationAction` (a function of the selected
// text) and sharing where `shareAllowed`, and reports itself through
// `reportSelection` (AgentProseLabel). An annotation reference, in a label
// or a table cell, goes to `annotationActivated`.
// Only the rows near the viewport are made (LazyColumn); a long paragraph
// comes as pieces, one row each.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

LazyColumn {
    id: root
    property alias source: blocksModel.source
    // The source's sections parsed ahead on a worker, if they were.
    property alias prepared: blocksModel.prepared
    property alias processText: blocksModel.processText
    property alias userBubble: blocksModel.userBubble
    property bool selectionEnabled: false
    property var messageAnnotationAction: null
    property var reportSelection: null
    property bool shareAllowed: ConversationEnvironment.messageShareAllowed
    readonly property color ink: root.userBubble ? Theme.palette.bubbleUserForeground : Theme.primaryText
    signal annotationActivated(string link)
    objectName: "markdown.blocks"

    // In a bubble, the widest block made unwrapped, past its indent (a
    // label's or code's one-line width): the bubble hugs it. A table takes
    // the width it is offered, whatever that is (infinite here), and so
    // does a label whose lines wrap. Until a block is made, as wide as
    // allowed: the first layout is at the width the bubble allows. Measured
    // after the blocks' layout has run: the width it gives the blocks lays
    // them out anew, which must not measure them again meanwhile.
    property real naturalWidth: Infinity
    function measureNaturalWidth() {
        let widest = -1
        for (let i = 0; i < blocks.count; ++i) {
            const row = blocks.itemAt(i)
            if (row && row.made()) widest = Math.max(widest, row.naturalWidth())
        }
        root.naturalWidth = widest < 0 ? Infinity : widest
    }
    function measureLater() { if (root.userBubble) Qt.callLater(root.measureNaturalWidth) }

    // The laid-out lines of every label made, in `target`'s coordinates.
    function lineRects(target) {
        const rects = []
        for (let i = 0; i < blocks.count; ++i) {
            const row = blocks.itemAt(i)
            const label = row ? row.label() : null
            if (!label) continue
            for (const r of MessageRules.lineRects(label.textDocument)) {
                const at = label.mapToItem(target, r.x, r.y)
                rects.push(Qt.rect(at.x, at.y, r.width, r.height))
            }
        }
        return rects
    }

    model: blocksModel
    AgentMarkdownBlocksModel {
        id: blocksModel
        environment: ConversationEnvironment
    }

    Repeater {
        id: blocks
        model: root.rows
        onItemAdded: root.measureLater()
        onItemRemoved: root.measureLater()
        delegate: Item {
            id: row
            required property int sourceRow
            function label() {
                return drawsLabel && content.item ? content.item : null
            }
            function made() { return omitted || content.item !== null }
            // Read only in a bubble. A label's is read off its layout at
            // its width (its implicit width would cost it a second layout,
            // unwrapped, at every change).
            function naturalWidth() {
                if (!content.item) return 0
                if (drawsTable) return Infinity
                if (drawsCode) return indent + content.item.contentWidth
                if (drawsRule) return 0
                return indent + MessageRules.naturalWidth(content.item.textDocument)
            }
            Connections {
                target: root.userBubble ? content.item : null
                ignoreUnknownSignals: true
                function onLineCountChanged() { root.measureLater() }
                function onContentWidthChanged() { root.measureLater() }
            }
            required property bool drawsLabel
            required property bool drawsCode
            required property bool drawsTable
            required property bool drawsRule
            required property bool omitted
            required property bool bulletNumbered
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
            required property var selectionPointSize
            required property bool selectionSemibold

            width: root.width
            height: omitted ? 0 : spacing + content.height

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
            // An item's marker, in the column before its first block; made
            // only for an item's first block.
            Loader {
                active: row.bullet.length > 0
                x: row.indent - row.bulletWidth
                y: row.spacing
                width: row.bulletWidth
                height: content.height
                sourceComponent: Item {
                    Text {
                        visible: row.bulletNumbered
                        anchors.right: parent.right
                        anchors.rightMargin: 4
                        text: row.bullet
                        textFormat: Text.PlainText
                        color: root.ink
                        font.pixelSize: row.bulletSize
                    }
                    TolmGlyph {
                        visible: !row.bulletNumbered && row.bullet.length > 0
                        y: row.bulletSize
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: row.bullet
                        size: row.bulletSize
                        color: root.ink
                    }
                }
            }

            // The views take their width themselves: a Loader given a width
            // reads its item's implicit width, which costs a label a
            // second layout of all its text, unwrapped.
            readonly property real contentWidth: row.width - row.indent
            Loader {
                id: content
                onLoaded: root.measureLater()
                x: row.indent
                y: row.spacing
                sourceComponent: row.drawsLabel ? labelView
                                 : row.drawsCode ? (root.userBubble ? bubbleCodeView : codeView)
                                 : row.drawsTable ? tableView
                                 : row.drawsRule ? ruleView : null
            }
            Component {
                id: labelView
                AgentProseLabel {
                    width: row.contentWidth
                    styled: row.label
                    plain: row.plain
                    selectionPointSize: row.selectionPointSize
                    selectionSemibold: row.selectionSemibold
                    selectionEnabled: root.selectionEnabled
                    messageAnnotationAction: root.messageAnnotationAction
                    reportSelection: root.reportSelection
                    shareAllowed: root.shareAllowed
                    onAnnotationActivated: link => root.annotationActivated(link)
                }
            }
            Component {
                id: codeView
                CodeBlockView {
                    width: row.contentWidth
                    code: row.code
                    language: row.language
                }
            }
            Component {
                id: tableView
                ContentSizedMarkdownTable {
                    width: row.contentWidth
                    source: row.table
                    selectionEnabled: root.selectionEnabled
                    messageAnnotationAction: root.messageAnnotationAction
                    reportSelection: root.reportSelection
                    shareAllowed: root.shareAllowed
                    userBubble: root.userBubble
                    onAnnotationActivated: link => root.annotationActivated(link)
                }
            }
            Component {
                id: bubbleCodeView
                Flickable {
                    objectName: "markdown.bubble-code"
                    width: row.contentWidth
                    implicitHeight: codeText.implicitHeight
                    contentWidth: codeText.implicitWidth
                    contentHeight: codeText.implicitHeight
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: contentWidth > width + 1
                    clip: true
                    TextEdit {
                        id: codeText
                        text: row.code
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        wrapMode: TextEdit.NoWrap
                        selectByMouse: ConversationEnvironment.messageRangeSelection(row.code, root.selectionEnabled)
                        font.family: Theme.fonts.code.family
                        font.pixelSize: Theme.fonts.footnote.pixelSize
                        color: root.ink
                        Accessible.role: Accessible.StaticText
                        Accessible.name: row.code
                    }
                }
            }
            Component {
                id: ruleView
                Rectangle {
                    width: row.contentWidth
                    height: Theme.tokens.MarkdownBlockThematicBreak.thickness
                    color: Theme.palette.hairline
                }
            }
        }
    }
}
