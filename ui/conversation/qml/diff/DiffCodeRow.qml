// One code row of a hunk: the line number in its gutter, then the code at
// its natural width, on the row's tint over the patch's fill. The text shown is `markedText` ("+ "
// or "- " before it) when colour must not carry the meaning. `shift` moves
// the gutter and the code left over the tint, which stays: so the diff
// viewer sheet scrolls a hunk's rows sideways together, each row clipping
// itself, without a scroller per row.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    // The line's kind; neither for context.
    property bool added: false
    property bool removed: false
    property string number: ""
    property bool hasNumber: false
    property string text: ""
    property string markedText: text
    property string label: ""
    property real gutter: 28
    property real shift: 0
    readonly property real naturalWidth: gutterCell.width + code.implicitWidth + 24
    implicitWidth: naturalWidth
    implicitHeight: Math.max(58 / 3 * Theme.textScale, code.implicitHeight)
    // The row's tint over the patch's fill, as one colour.
    color: added ? Theme.palette.diffViewerAddedFill
         : removed ? Qt.tint(Theme.palette.diffViewerPatchFill, Qt.alpha(Theme.palette.failure, 0.12))
         : Theme.palette.diffViewerPatchFill

    Rectangle {
        id: gutterCell
        objectName: "diff-viewer.line-number"
        x: -root.shift
        width: root.gutter * Theme.textScale
        height: parent.height
        color: root.added ? Theme.palette.diffViewerAddedGutter
             : root.removed ? Qt.alpha(Theme.palette.failure, 0.25) : Theme.palette.diffViewerGutterFill
        Accessible.ignored: !root.hasNumber
        Text {
            anchors.centerIn: parent
            text: root.number
            textFormat: Text.PlainText
            font: Theme.fonts.code
            color: root.added || root.removed ? Theme.palette.contentPrimary : Theme.palette.diffViewerGutterInk
        }
    }
    Text {
        id: code
        objectName: "diff-viewer.code"
        x: gutterCell.x + gutterCell.width + 12
        anchors.verticalCenter: parent.verticalCenter
        text: ConversationStyle.differentiateWithoutColor ? root.markedText : root.text
        textFormat: Text.PlainText
        font: Theme.fonts.code
        color: Theme.palette.codePlain
        Accessible.name: root.label
        Accessible.description: root.added ? L10n.string("diffviewer.added_line")
                              : root.removed ? L10n.string("diffviewer.removed_line") : ""
    }
}
