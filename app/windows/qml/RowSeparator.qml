// A divider that starts under the row titles (42 from the leading edge, 14 from the trailing one).
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0

Item {
    Layout.fillWidth: true
    implicitHeight: 1
    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 42
        anchors.rightMargin: 14
        color: Theme.separator
    }
}
