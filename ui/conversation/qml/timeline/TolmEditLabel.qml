// The shared edit label: a title with the pencil of the application's own
// images ("lucide-pencil") before it, as rename entries show it.
import QtQuick
import Varn.Ui 1.0

Row {
    id: root
    property string title
    property color color: Theme.primaryText
    property font font: Theme.fonts.body
    spacing: Theme.spacing.inline
    Accessible.role: Accessible.StaticText
    Accessible.name: title
    TolmGlyph {
        objectName: "label.edit-pencil"
        anchors.verticalCenter: parent.verticalCenter
        name: "lucide-pencil"
        size: root.font.pixelSize
        color: root.color
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        textFormat: Text.PlainText
        color: root.color
        font: root.font
    }
}
