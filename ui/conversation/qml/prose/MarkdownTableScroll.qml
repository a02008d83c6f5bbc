// A table that does not fit (or text that is no table) in a horizontal
// scroll view: its grid with the scrolling variant's paddings at its ideal
// widths, or the text as its source. Made by the table
// (ContentSizedMarkdownTable) only while it does not fit, given itself as
// `table`: its model and what its cells' labels share. One the table let go
// has no table and draws nothing. Wider than the card, it takes Tab and
// scrolls by its keys (SideScrollView), in the table's direction.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

SideScrollView {
    id: scroll
    property Item table
    objectName: "markdown.table.scroll"
    // What an assistive technology hears where it holds the focus.
    Accessible.role: Accessible.Table
    Accessible.name: L10n.string("markdown.table.a11y.scroll")
    readonly property bool drawn: table ? table.drawn : false
    width: table ? table.width : 0
    height: (drawn ? wide.implicitHeight : sourceText.implicitHeight) + (bar.visible ? bar.height : 0)
    contentWidth: drawn ? wide.implicitWidth : sourceText.implicitWidth
    contentHeight: height
    readsRightToLeft: table ? table.model.rightToLeft : false
    ScrollBar.horizontal: ScrollBar { id: bar; policy: ScrollBar.AlwaysOn }

    MarkdownTableLayout {
        id: wide
        visible: scroll.drawn
        columns: scroll.table ? scroll.table.model.columns : 0
        availableWidth: -1
        model: scroll.table ? scroll.table.model : null
        overflow: true
        active: scroll.drawn
        labelShared: scroll.table ? scroll.table.labelShared : null
    }
    // Laid out only when shown: a hidden text is laid out whole all the same.
    Text {
        id: sourceText
        visible: !scroll.drawn
        text: scroll.table && !scroll.drawn ? scroll.table.source : ""
        textFormat: Text.PlainText
        color: Theme.primaryText
        font: Theme.fonts.code
    }
}
