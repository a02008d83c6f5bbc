// Keeps reading content in a leading column at most 435 points wide on the
// regular tier (1); on the compact tier (0) the content keeps its own width.
import QtQuick
import Varn.Ui 1.0

Item {
    id: root
    property int tier: 0
    default property alias content: column.data
    implicitHeight: column.childrenRect.height
    Item {
        id: column
        x: 0
        width: root.tier === 1 ? Math.min(root.width, Theme.tokens.Measure.regularContentMaxWidth) : root.width
        height: root.height
    }
}
