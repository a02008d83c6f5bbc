// Message rows one under the other, as the timeline lays them out.
import QtQuick
import Varn.Conversation 1.0

Flickable {
    anchors.fill: parent
    contentHeight: rows.implicitHeight + 32
    Column {
        id: rows
        y: 16
        width: parent.width
        spacing: 16
        Repeater {
            model: messageRows
            MessageRow {
                required property var modelData
                width: rows.width
                model: modelData
            }
        }
    }
}
