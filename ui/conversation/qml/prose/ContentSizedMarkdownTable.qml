// A parsed table with the views' own grid: shown as it is when its ideal
// width fits, else inside a horizontal scroll view ("markdown.table.scroll")
// with the scrolling variant's paddings. A table that does not parse shows
// its source, scrolling.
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
    objectName: "markdown.table"

    implicitHeight: fits ? grid.implicitHeight : scroll.height
    readonly property bool fits: model.parsed && probe.idealWidth <= width

    MarkdownTableModel {
        id: model
        environment: ConversationEnvironment
        source: table.source
        userBubble: table.userBubble
    }

    // The grid without scrolling, also measured to choose the variant.
    MarkdownTableLayout {
        id: probe
        visible: false
        columns: model.columns
        rightToLeft: ConversationEnvironment.rightToLeft
        availableWidth: -1
        Repeater {
            model: (model.userBubble, table.width > 0) ? model.cells(false) : []
            MarkdownTableCellBox { cell: modelData }
        }
    }

    MarkdownTableLayout {
        id: grid
        visible: table.fits
        width: table.width
        columns: model.columns
        rightToLeft: ConversationEnvironment.rightToLeft
        availableWidth: table.width
        Repeater {
            model: (model.userBubble, table.fits) ? model.cells(false) : []
            MarkdownTableCellBox { cell: modelData; selectionEnabled: table.selectionEnabled
                                   messageAnnotationAction: table.messageAnnotationAction; reportSelection: table.reportSelection }
        }
    }

    Flickable {
        id: scroll
        objectName: "markdown.table.scroll"
        visible: !table.fits
        width: table.width
        height: (model.parsed ? wide.implicitHeight : sourceText.implicitHeight) + (bar.visible ? bar.height : 0)
        contentWidth: model.parsed ? wide.implicitWidth : sourceText.implicitWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.horizontal: ScrollBar { id: bar; policy: ScrollBar.AlwaysOn }

        MarkdownTableLayout {
            id: wide
            visible: model.parsed
            columns: model.columns
            rightToLeft: ConversationEnvironment.rightToLeft
            availableWidth: -1
            Repeater {
                model: (model.userBubble, !table.fits && model.parsed) ? model.cells(true) : []
                MarkdownTableCellBox { cell: modelData; selectionEnabled: table.selectionEnabled
                                   messageAnnotationAction: table.messageAnnotationAction; reportSelection: table.reportSelection }
            }
        }
        Text {
            id: sourceText
            visible: !model.parsed
            text: table.source
            textFormat: Text.PlainText
            color: Theme.primaryText
            font: Theme.fonts.code
        }
    }
}
