// A tag: short secondary-colour text in a muted capsule (drawn for any
// text, white space included).
import QtQuick
import Varn.Ui 1.0

Item {
    id: root
    property string text
    implicitWidth: label.implicitWidth + 2 * Theme.spacing.tight
    implicitHeight: label.implicitHeight + 4
    Accessible.role: Accessible.StaticText
    Accessible.name: root.text
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.palette.mutedFill
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font: Theme.fonts.fine
        color: Theme.secondaryText
    }
}
