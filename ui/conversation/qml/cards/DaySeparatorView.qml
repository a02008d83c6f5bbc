// The timeline's day row: a day text the timeline already formatted, centred
// over the full width; a text of only white space takes no room.
import QtQuick
import Varn.Ui 1.0

Item {
    id: root
    property string text
    readonly property bool shown: root.text.trim().length > 0
    objectName: "timeline.day-separator"
    visible: shown
    implicitWidth: shown ? label.implicitWidth : 0
    implicitHeight: shown ? label.implicitHeight + Theme.spacing.rowInset : 0
    Accessible.role: Accessible.StaticText
    Accessible.name: root.text
    Accessible.ignored: !shown
    Text {
        id: label
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        text: root.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        font: Theme.fonts.metadata
        color: Theme.secondaryText
    }
}
