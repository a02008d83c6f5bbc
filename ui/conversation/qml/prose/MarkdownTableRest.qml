// The rows of a long table beyond those it draws as cells, as their source
// (plain, in the code font), scrolling sideways where a line is wider than
// the table. Made by the table (ContentSizedMarkdownTable) below its grid,
// which sets its width and text. The source is drawn in pieces of whole
// lines, made only near the viewport; every line is one fixed line high.
// A word longer than a cell draws is cut as a cell cuts it; a tap on the
// rest draws it whole. A pile of stacked marks draws as four and one mark
// for the rest. Its text is selected as its table's cells are (their
// labels' `selectionEnabled`, `labelShared`), and a copy takes the source
// the selection stands for, every mark of a pile. The lines of a table
// that reads right to left (`rightToLeft`) read right to left from its
// right edge, whichever way the window is laid out. Lines wider than the
// table take Tab and scroll by its keys (SideScrollView).
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

SideScrollView {
    id: rest
    property alias text: restSource.text
    property alias rightToLeft: restSource.rightToLeft
    readsRightToLeft: restSource.rightToLeft
    // What the table's cells' labels share (a ProseLabelShared).
    property QtObject labelShared: null
    readonly property real lineHeight: Math.ceil(metrics.height)
    objectName: "markdown.table.rest"
    height: pieces.y + pieces.height + (bar.visible ? bar.height : 0)
    contentWidth: Math.ceil(widest.advanceWidth)
    contentHeight: height
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true
    ScrollBar.horizontal: ScrollBar { id: bar; policy: rest.contentWidth > rest.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

    MarkdownTableRestModel {
        id: restSource
        lineHeight: rest.lineHeight
    }
    FontMetrics {
        id: metrics
        font: Theme.fonts.code
    }
    TextMetrics {
        id: widest
        font: Theme.fonts.code
        text: restSource.longestLine
    }

    LazyColumn {
        id: pieces
        objectName: "markdown.table.rest.pieces"
        y: 8
        width: Math.max(rest.width, rest.contentWidth)
        model: restSource
        Repeater {
            model: pieces.rows
            TextEdit {
                id: piece
                required property var styled
                required property int lines
                required property int sourceRow
                objectName: "markdown.table.rest.piece"
                width: pieces.width
                height: lines * rest.lineHeight
                horizontalAlignment: restSource.rightToLeft ? TextEdit.AlignRight : TextEdit.AlignLeft
                textFormat: TextEdit.PlainText
                readOnly: true
                wrapMode: TextEdit.NoWrap
                selectByMouse: rest.labelShared !== null && rest.labelShared.selectionEnabled
                // A press takes the focus (for a copy's keys) only where it selects.
                activeFocusOnPress: selectByMouse
                color: Theme.primaryText
                selectionColor: Theme.controls.highlight
                font: Theme.fonts.code
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                // The press goes to the text: a tap on it draws the rest whole.
                TapHandler {
                    enabled: restSource.cut
                    onTapped: restSource.whole = true
                }
                Keys.onPressed: event => {
                    if (!event.matches(StandardKey.Copy))
                        return
                    ConversationEnvironment.copyPlainText(restSource.sourceOf(piece.sourceRow, piece.selectionStart,
                                                                              piece.selectionEnd))
                    event.accepted = true
                }
                StyledDocument { target: piece.textDocument; text: piece.styled }
            }
        }
    }
}
