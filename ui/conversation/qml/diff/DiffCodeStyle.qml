// The looks of a view's code rows (DiffCodeRow), bound to the theme once
// for all of them: the row's tint over the patch's fill, the gutter's fill
// and the number's ink by the line's kind, the code's font and ink, and the
// marks and accessibility values of added and removed lines.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

DiffCodeRowStyle {
    font: Theme.fonts.code
    textScale: Theme.textScale
    minimumHeight: Theme.tokens.DiffViewer.codeRowMinimumHeight
    patchFill: Theme.palette.diffViewerPatchFill
    addedFill: Theme.palette.diffViewerAddedFill
    // The removed tint over the patch's fill, as one colour.
    removedFill: Qt.tint(Theme.palette.diffViewerPatchFill, Qt.alpha(Theme.palette.failure, 0.12))
    gutterFill: Theme.palette.diffViewerGutterFill
    addedGutter: Theme.palette.diffViewerAddedGutter
    removedGutter: Qt.alpha(Theme.palette.failure, 0.25)
    gutterInk: Theme.palette.diffViewerGutterInk
    changedGutterInk: Theme.palette.contentPrimary
    codeInk: Theme.palette.codePlain
    marked: ConversationStyle.differentiateWithoutColor
    addedValue: L10n.string("diffviewer.added_line")
    removedValue: L10n.string("diffviewer.removed_line")
}
