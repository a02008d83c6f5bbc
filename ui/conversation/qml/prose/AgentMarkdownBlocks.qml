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
// comes as pieces, one row each. A row is a MarkdownBlockRow, made by the
// column through the views below (no Repeater), which reads its block from
// the blocks model and makes its view from their components, compiled once
// for the column.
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
    property alias footnote: blocksModel.footnote
    // Text a user approves (a plan): its controls drawn as marks everywhere.
    property alias marksAll: blocksModel.marksAll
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
        for (let i = root.firstMadeRow; i < root.firstMadeRow + root.madeRowCount; ++i) {
            const row = root.madeItem(i)
            if (row && row.made()) widest = Math.max(widest, row.naturalWidth())
        }
        root.naturalWidth = widest < 0 ? Infinity : widest
    }
    function measureLater() { if (root.userBubble) Qt.callLater(root.measureNaturalWidth) }

    // The laid-out lines of every label made, in `target`'s coordinates.
    function lineRects(target) {
        const rects = []
        for (let i = root.firstMadeRow; i < root.firstMadeRow + root.madeRowCount; ++i) {
            const row = root.madeItem(i)
            const label = row ? row.label() : null
            if (!label) continue
            for (const r of row.labelLines()) {
                const at = label.mapToItem(target, r.x, r.y)
                rects.push(Qt.rect(at.x, at.y, r.width, r.height))
            }
        }
        return rects
    }

    model: blocksModel
    rowMaker: rowViews
    onMadeRowsChanged: root.measureLater()
    AgentMarkdownBlocksModel {
        id: blocksModel
        environment: ConversationEnvironment
    }

    // What every row makes its view and marks from, compiled once for the
    // column; each row gives them its block's texts as they are made.
    MarkdownBlockViews {
        id: rowViews
        blocks: blocksModel
        onMeasureAsked: root.measureLater()
        // What every label of the column follows, given to each as it is made.
        labelShared: ProseLabelShared {
            environment: ConversationEnvironment
            selectionEnabled: root.selectionEnabled
            messageAnnotationAction: root.messageAnnotationAction
            reportSelection: root.reportSelection
            shareAllowed: root.shareAllowed
            onAnnotationActivated: link => root.annotationActivated(link)
        }
        code: Component { CodeBlockView {} }
        // The bubble's code on a framed ground of its ink, in the code font
        // at the bubble's text size, left to right with its invisible
        // characters drawn as marks (`styledCode`); it scrolls sideways
        // inside the frame when wider than the bubble.
        bubbleCode: Component {
            Rectangle {
                id: frame
                property string code
                property var styledCode
                readonly property real padding: 8
                objectName: "markdown.bubble-code"
                // Its unwrapped width, which the bubble hugs.
                readonly property real contentWidth: codeText.implicitWidth + 2 * padding
                implicitWidth: contentWidth
                implicitHeight: codeText.implicitHeight + 2 * padding
                radius: 8
                color: Qt.alpha(root.ink, 0.08)
                border.width: 1
                border.color: Qt.alpha(root.ink, 0.18)
                Flickable {
                    id: bubbleScroll
                    objectName: "markdown.bubble-code-scroll"
                    x: frame.padding
                    y: frame.padding
                    width: frame.width - 2 * frame.padding
                    height: codeText.implicitHeight
                    contentWidth: codeText.implicitWidth
                    contentHeight: codeText.implicitHeight
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: contentWidth > width + 1
                    clip: true
                    // Where its code holds the focus, Left and Right scroll
                    // it, Home and End to its ends.
                    Keys.onPressed: (event) => {
                        const to = KeyboardFocus.sideScroll(event.key, event.modifiers, contentX, contentWidth, width, false)
                        if (to < 0) return
                        contentX = to
                        event.accepted = true
                    }
                    TextEdit {
                        id: codeText
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        wrapMode: TextEdit.NoWrap
                        selectByMouse: ConversationEnvironment.messageRangeSelection(frame.code, root.selectionEnabled)
                        font.family: Theme.fonts.code.family
                        // 0.88 of the bubble's Markdown text (17 points at
                        // the default text size).
                        font.pixelSize: Math.round(Theme.fonts.body.pixelSize * 17 / 13 * 0.88)
                        color: root.ink
                        // Code wider than the bubble is a Tab stop, whose
                        // keys scroll it, ringed with its frame.
                        activeFocusOnTab: bubbleScroll.interactive
                        readonly property Item focusRingItem: frame
                        Accessible.role: Accessible.StaticText
                        Accessible.name: frame.code
                        // A copy takes the code as the source holds it, not
                        // what the edit draws in its stead.
                        Keys.onPressed: event => {
                            if (!event.matches(StandardKey.Copy))
                                return
                            ConversationEnvironment.copySource(codeText.textDocument, codeText.selectionStart,
                                                               codeText.selectionEnd)
                            event.accepted = true
                        }
                        StyledDocument {
                            target: codeText.textDocument
                            text: frame.styledCode
                        }
                    }
                }
            }
        }
        rule: Component {
            Rectangle {
                height: Theme.tokens.MarkdownBlockThematicBreak.thickness
                color: Theme.palette.hairline
            }
        }
        // The quote bars of a row's nesting.
        quoteBar: Component {
            Rectangle {
                property int depth
                x: depth * (Theme.tokens.MarkdownBlockBlockquoteMarker.width
                            + Theme.tokens.MarkdownBlockBlockquoteMarker.contentGap)
                width: Theme.tokens.MarkdownBlockBlockquoteMarker.width
                radius: width / 2
                color: Theme.palette.blockquoteMarker
            }
        }
        // An item's marker, in the column before its first block: its
        // number, or its bullet's glyph. Beside a right-to-left paragraph
        // it stands at the paragraph's right, its number read right to left.
        numberMarker: Component {
            Item {
                id: marker
                property string bullet
                property real size
                property bool rightToLeft: false
                Text {
                    anchors.right: marker.rightToLeft ? undefined : parent.right
                    anchors.left: marker.rightToLeft ? parent.left : undefined
                    anchors.rightMargin: 4
                    anchors.leftMargin: 4
                    text: marker.rightToLeft ? "\u200F" + marker.bullet : marker.bullet
                    textFormat: Text.PlainText
                    color: root.ink
                    font.pixelSize: marker.size
                    Accessible.name: marker.bullet
                }
            }
        }
        bulletMarker: Component {
            Item {
                id: marker
                property string bullet
                property real size
                property bool rightToLeft: false
                TolmGlyph {
                    y: marker.size
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: marker.bullet
                    size: marker.size
                    color: root.ink
                }
            }
        }
        // A task item's state where its bullet would stand, centred on its
        // first line; it reads as a check box, done or not. It shows the
        // state and takes no input: nothing here ticks it.
        taskMarker: Component {
            Item {
                id: marker
                property string bullet
                property real size
                property bool checked
                property string text
                objectName: "markdown.task-marker"
                enabled: false
                Accessible.role: Accessible.CheckBox
                Accessible.name: marker.text
                Accessible.checkable: true
                Accessible.checked: marker.checked
                FontMetrics {
                    id: line
                    font.pixelSize: marker.size
                }
                TolmGlyph {
                    y: Math.round((line.height - height) / 2)
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: marker.bullet
                    size: Math.round(marker.size * 0.8)
                    color: root.processText ? Theme.palette.contentSecondary : root.ink
                }
            }
        }
    }
}
