// A table that does not fit (or text that is no table) in a horizontal
// scroll view: its grid with the scrolling variant's paddings at its ideal
// widths, or the text as its source. Made by the table
// (ContentSizedMarkdownTable) only while it does not fit, given itself as
// `table`: its model and what its cells' labels share.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Flickable {
    id: scroll
    property Item table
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
        visible: scroll.table.drawn
        columns: scroll.table.model.columns
        rightToLeft: ConversationEnvironment.rightToLeft
        availableWidth: -1
        model: scroll.table.model
        overflow: true
        active: scroll.table.drawn
        labelShared: scroll.table.labelShared
    }
    Text {
        id: sourceText
        visible: !scroll.table.drawn
        text: scroll.table.source
        textFormat: Text.PlainText
        color: Theme.primaryText
        font: Theme.fonts.code
    }
}
