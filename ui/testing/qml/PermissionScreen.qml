// The permission cards of the open requests: the timeline's, then the one
// in the dock above the composer.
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
            model: permissionCards
            // The card's own `model` is no delegate's role: it sits in a holder.
            Item {
                required property var modelData
                width: column.width
                height: card.height
                PermissionCard { id: card; model: parent.modelData; width: parent.width }
            }
        }
        PermissionDock {
            width: column.width
            maximumHeight: 400
            PermissionCard { model: permissionDock; width: parent.width }
        }
    }
}
