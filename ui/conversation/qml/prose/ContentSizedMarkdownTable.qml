// A parsed table with the views' own grid: shown as it is when its ideal
// width fits, else inside a horizontal scroll view ("markdown.table.scroll")
// with the scrolling variant's paddings. A table the parser refuses is
// drawn as cmark-gfm reads it (the model's fallback cells, its columns at
// their ideal widths), the same two ways; text that is no table at all
// shows as its source, scrolling. An annotation reference in a cell goes
// to `annotationActivated`.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: table
    property string source
    property bool selectionEnabled: false
    // What a selection in a cell offers and whom it reports to (AgentProseLabel).
    property var messageAnnotationAction: null
    property var reportSelection: null
    property bool userBubble: false
    property bool shareAllowed: false
    signal annotationActivated(string link)
    objectName: "markdown.table"

    implicitHeight: fits ? grid.implicitHeight : (scroll.item ? scroll.item.height : 0)
    readonly property bool drawn: tableModel.parsed || tableModel.fallback
    // The grid's ideal width does not depend on the width it is given, so
    // the grid itself chooses the variant: its cells are made once the
    // table has a width, shown or not.
    readonly property bool fits: drawn && grid.idealWidth <= width

    MarkdownTableModel {
        id: tableModel
        environment: ConversationEnvironment
        source: table.source
        userBubble: table.userBubble
    }

    // What every cell's label follows, and every cell's rule, compiled once
    // for the table, the grids making their cells with them
    // (MarkdownTableLayout): an annotation reference in a cell goes to
    // `annotationActivated`, as in a paragraph.
    ProseLabelShared {
        id: cellShared
        environment: ConversationEnvironment
        selectionEnabled: table.selectionEnabled
        messageAnnotationAction: table.messageAnnotationAction
        reportSelection: table.reportSelection
        shareAllowed: table.shareAllowed
        onAnnotationActivated: link => table.annotationActivated(link)
    }
    Component {
        id: ruleComponent
        Rectangle { height: Theme.tokens.MarkdownBlockTable.ruleThickness }
    }

    // The grid without scrolling.
    MarkdownTableLayout {
        id: grid
        visible: table.fits
        width: table.width
        columns: tableModel.columns
        rightToLeft: ConversationEnvironment.rightToLeft
        // The renderer's own table keeps its columns at their ideal widths.
        availableWidth: tableModel.parsed ? table.width : -1
        model: tableModel
        active: table.width > 0
        cellRule: ruleComponent
        labelShared: cellShared
    }

    // The scrolling variant, made only for a table that does not fit (or
    // text that is no table): a table that fits, the common case, makes
    // no scroll view, scroll bar or second grid.
    Loader {
        id: scroll
        active: !table.fits
        width: table.width
        sourceComponent: Component {
            Flickable {
                objectName: "markdown.table.scroll"
                width: table.width
                height: (table.drawn ? wide.implicitHeight : sourceText.implicitHeight) + (bar.visible ? bar.height : 0)
                contentWidth: table.drawn ? wide.implicitWidth : sourceText.implicitWidth
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.horizontal: ScrollBar { id: bar; policy: ScrollBar.AlwaysOn }

                MarkdownTableLayout {
                    id: wide
                    visible: table.drawn
                    columns: tableModel.columns
                    rightToLeft: ConversationEnvironment.rightToLeft
                    availableWidth: -1
                    model: tableModel
                    overflow: true
                    active: table.drawn
                                cellRule: ruleComponent
                    labelShared: cellShared
                }
                Text {
                    id: sourceText
                    visible: !table.drawn
                    text: table.source
                    textFormat: Text.PlainText
                    color: Theme.primaryText
                    font: Theme.fonts.code
                }
            }
        }
    }
}
