// A plain copy button of the tool cards: the copy symbol and its label, at
// least 44 points high, pressed by a tap or an assistive press.
import QtQuick
import Varn.Ui 1.0

Item {
    id: root
    property string text
    signal activated()
    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, row.implicitHeight)
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.activated()
    KeyPress.onPressed: root.activated()

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Accessible.ignored: true
        TolmGlyph {
            anchors.verticalCenter: parent.verticalCenter
            name: "square.on.square"
            symbolSize: Theme.fonts.control.pixelSize
            color: Theme.secondaryText
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            font: Theme.fonts.control
            color: Theme.secondaryText
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.activated()
    }
}
