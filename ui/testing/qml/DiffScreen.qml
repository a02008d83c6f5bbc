// The diff views of a conversation's file edits, and the diff chip of the
// last turn's totals.
import QtQuick
import Varn.Conversation 1.0

Flickable {
    anchors.fill: parent
    contentHeight: column.height + 32
    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 16
        Repeater {
            model: diffEdits
            // The view's own `model` is no delegate's role: it sits in a holder.
            Item {
                required property var modelData
                width: column.width
                height: view.height
                DiffView { id: view; model: parent.modelData; width: parent.width }
            }
        }
        DiffChip {
            objectName: "conversation.diff-chip"
            totalAdditions: diffTotals.additions
            totalDeletions: diffTotals.deletions
            fileCount: diffTotals.files
        }
    }
}
