// One cell of a table laid out by its content: the label at most 320 points
// wide, padded above and below (13.5 and 12.5 in agent prose) and by its
// column's paddings at the sides, at least as high as its row asks with the
// label at the bottom, with the row's rule over its top (none over the
// header row). An annotation reference in the cell goes to
// `annotationActivated`, as in a paragraph.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: box
    property var cell
    property bool selectionEnabled: false
    property var messageAnnotationAction: null
    property var reportSelection: null
    property bool shareAllowed: false
    signal annotationActivated(string link)
    readonly property real maxTextWidth: Theme.tokens.MarkdownBlockTable.cellMaxWidth
    readonly property real leadingPadding: cell.leading
    readonly property real trailingPadding: cell.trailing
    // How far a rule stops short of the table's outer edges: whole pixels.
    readonly property real pixel: Theme.tokens.MarkdownBlockTable.ruleOuterInsetPixels / Screen.devicePixelRatio

    implicitWidth: Math.min(label.implicitWidth, maxTextWidth) + leadingPadding + trailingPadding
    implicitHeight: Math.max(box.cell.minHeight, label.implicitHeight + box.cell.top + box.cell.bottom)

    AgentProseLabel {
        id: label
        styled: box.cell.label
        plain: box.cell.plain
        selectionPointSize: box.cell.selectionPointSize
        selectionSemibold: box.cell.selectionSemibold
        selectionEnabled: box.selectionEnabled
        messageAnnotationAction: box.messageAnnotationAction
        reportSelection: box.reportSelection
        shareAllowed: box.shareAllowed
        onAnnotationActivated: link => box.annotationActivated(link)
        y: box.cell.bottomAligned ? box.height - box.cell.bottom - height : box.cell.top
        x: box.leadingPadding + box.cell.roomBefore * (available - width)
        readonly property real available: box.width - box.leadingPadding - box.trailingPadding
        width: Math.min(available, box.maxTextWidth)
        horizontalAlignment: box.cell.textAlignment
    }

    Rectangle {
        visible: box.cell.rule !== undefined
        color: box.cell.rule !== undefined ? box.cell.rule : "transparent"
        height: Theme.tokens.MarkdownBlockTable.ruleThickness
        x: box.cell.insetRuleLeading ? box.pixel : 0
        width: box.width - x - (box.cell.insetRuleTrailing ? box.pixel : 0)
    }
}
