// The pending queue's rows.
import QtQuick
import Varn.Conversation 1.0

Item {
    anchors.fill: parent
    PendingQueue {
        x: 16
        y: 16
        width: parent.width - 32
        model: pendingQueueModel
    }
}
