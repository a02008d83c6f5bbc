// A control of the pending queue: a text or a glyph, at least 44 points
// tall, pressed by touch, by Space or Return once Tab gave it the focus, or
// by an assistive technology.
import QtQuick
import Varn.Ui 1.0

MouseArea {
    id: root
    property string label
    property string symbol
    property color tint: Theme.primaryText
    signal activated()
    implicitWidth: Math.max(Theme.tokens.Spacing.minimumHit, symbol !== "" ? 0 : title.implicitWidth + 2 * Theme.spacing.tight)
    implicitHeight: Theme.tokens.Spacing.minimumHit
    opacity: enabled ? 1 : Theme.tokens.Opacity.dimmed
    onClicked: root.activated()
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (root.enabled) root.activated()
    KeyPress.onPressed: root.activated()
    Text {
        id: title
        visible: root.symbol === ""
        anchors.centerIn: parent
        text: root.label
        textFormat: Text.PlainText
        font: Theme.fonts.control
        color: root.tint
    }
    TolmGlyph {
        visible: root.symbol !== ""
        anchors.centerIn: parent
        name: root.symbol
        color: root.tint
    }
}
