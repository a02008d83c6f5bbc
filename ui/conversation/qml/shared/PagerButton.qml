// A page button of the question card: a glyph in a 44-point square, dimmed
// (the theme's unreachable opacity) when its page cannot be reached.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property string glyph
    property string label
    property bool usable: true
    signal activated()
    implicitWidth: Theme.tokens.Spacing.minimumHit
    implicitHeight: Theme.tokens.Spacing.minimumHit
    enabled: usable
    opacity: usable ? 1 : Theme.tokens.Opacity.unreachable
    onClicked: root.activated()
    KeyPress.onPressed: if (usable) root.activated()
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (usable) root.activated()
    TolmGlyph { anchors.centerIn: parent; name: root.glyph; color: Theme.primaryText }
}
