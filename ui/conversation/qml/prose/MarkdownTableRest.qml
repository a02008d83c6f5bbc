// The rows of a long table beyond those it draws as cells, as their source
// (plain, in the code font), scrolling sideways where a line is wider than
// the table. Made by the table (ContentSizedMarkdownTable) below its grid,
// which sets its width and text. The source is drawn in pieces of whole
// lines, made only near the viewport; every line is one fixed line high.
// A word longer than a cell draws is cut as a cell cuts it; a tap on the
// rest draws it whole. The lines of a table that reads right to left
// (`rightToLeft`) read right to left from its right edge, whichever way
// the window is laid out.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Flickable {
    id: rest
    property alias text: restSource.text
    property alias rightToLeft: restSource.rightToLeft
    readonly property real lineHeight: Math.ceil(metrics.height)
    objectName: "markdown.table.rest"
    height: pieces.y + pieces.height + (bar.visible ? bar.height : 0)
    contentWidth: Math.ceil(widest.advanceWidth)
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true
    ScrollBar.horizontal: ScrollBar { id: bar; policy: rest.contentWidth > rest.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

    MarkdownTableRestModel {
        id: restSource
        lineHeight: rest.lineHeight
    }
    TapHandler {
        enabled: restSource.cut
        onTapped: restSource.whole = true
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
            Text {
                required text
                required property int lines
                required property int sourceRow
                objectName: "markdown.table.rest.piece"
                width: pieces.width
                height: lines * rest.lineHeight
                horizontalAlignment: restSource.rightToLeft ? Text.AlignRight : Text.AlignLeft
                lineHeightMode: Text.FixedHeight
                lineHeight: rest.lineHeight
                textFormat: Text.PlainText
                color: Theme.primaryText
                font: Theme.fonts.code
            }
        }
    }
}
