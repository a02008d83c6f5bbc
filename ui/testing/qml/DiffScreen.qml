// The diff views of a conversation's file edits, and the diff chip of the
// last turn's totals. A list: only the edits near the viewport are made, so
// a conversation of thousands of edits opens with the few the window shows.
import QtQuick
import Varn.Conversation 1.0

ListView {
    id: list
    anchors.fill: parent
    topMargin: 16
    bottomMargin: 16
    spacing: 16
    model: diffEdits
    // The view's own `model` is no delegate's role: it sits in a holder.
    delegate: Item {
        required property var modelData
        x: 16
        width: list.width - 32
        height: view.height
        DiffView { id: view; model: parent.modelData; width: parent.width }
    }
    footer: Item {
        width: list.width
        height: chip.height + list.spacing
        DiffChip {
            id: chip
            objectName: "conversation.diff-chip"
            x: 16
            y: list.spacing
            totalAdditions: diffTotals.additions
            totalDeletions: diffTotals.deletions
            fileCount: diffTotals.files
        }
    }
}
