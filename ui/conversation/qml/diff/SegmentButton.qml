// One of the diff viewer's two segments: at least 44 points high (and as
// high as the segments' capsule grows with the text), selected when its
// segment shows; tapping the selected one does nothing.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property string label
    property bool selected: false
    signal activated()
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, 32 * Theme.textScale)
    onClicked: if (!selected) root.activated()
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.selected: selected
    Accessible.onPressAction: if (!selected) root.activated()
    Text { textFormat: Text.PlainText; anchors.centerIn: parent; text: root.label; font: Theme.fonts.footnote; color: Theme.primaryText }
}
