// A titled section: the heading (subheadline, semibold, a header for
// accessibility) over a glass card holding the rows.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0

ColumnLayout {
    id: root
    property string title
    property real cornerRadius: 18
    property real horizontalPadding: 16
    default property alias rows: card.data
    spacing: 8

    Text {
        text: root.title
        textFormat: Text.PlainText
        font: Theme.fonts.subheadlineSemibold
        color: Theme.primaryText
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Glass {
        Layout.fillWidth: true
        Layout.preferredHeight: card.implicitHeight
        cornerRadius: root.cornerRadius
        ColumnLayout {
            id: card
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: root.horizontalPadding
            anchors.rightMargin: root.horizontalPadding
            spacing: 0
        }
    }
}
