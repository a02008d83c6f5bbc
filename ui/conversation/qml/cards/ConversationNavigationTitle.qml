// The conversation's title in the navigation bar, with a context line under
// it naming the project and the host; each on one line, cut at the tail
// (the title drawn as its first line, a long one cut at 280 bytes, its bidi
// controls and look-alike letters marks on their tint; a pile of stacked
// marks in the context folded into a mark). Both stand at the bar's start,
// whichever way their text reads: its left, its right in a mirrored layout.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Column {
    id: root
    property string title
    property string projectName
    property string hostName
    readonly property string context: CardRules.navigationContext(root.projectName, root.hostName)
    spacing: Theme.tokens.Spacing.conversationTitleLineGap
    leftPadding: Theme.tokens.Spacing.conversationTitleLeadingInset
    Accessible.role: Accessible.Grouping

    MarkedText {
        objectName: "conversation.title"
        width: root.width - root.leftPadding
        text: CardRules.navigationTitle(root.title)
        marks: CardRules.navigationTitleMarks(root.title)
        horizontalAlignment: root.LayoutMirroring.enabled ? MarkedTextItem.AlignRight : MarkedTextItem.AlignLeft
        elide: MarkedTextItem.ElideRight
        maximumLineCount: 1
        font.pixelSize: Theme.fonts.control.pixelSize
        font.weight: Font.DemiBold
        color: Theme.dark ? "#FFFFFF" : Theme.primaryText
    }
    MarkedText {
        objectName: "conversation.context"
        visible: root.context !== ""
        width: root.width - root.leftPadding
        text: root.context
        marks: CardRules.navigationContextMarks(root.projectName, root.hostName)
        horizontalAlignment: root.LayoutMirroring.enabled ? MarkedTextItem.AlignRight : MarkedTextItem.AlignLeft
        elide: MarkedTextItem.ElideRight
        maximumLineCount: 1
        font: Theme.fonts.metadata
        color: Theme.dark ? Qt.rgba(175 / 255, 175 / 255, 175 / 255, 1) : Theme.secondaryText
    }
}
