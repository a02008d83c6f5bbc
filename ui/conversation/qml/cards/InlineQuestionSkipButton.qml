// The skip button beside an inline reply's field: its title on a quiet
// capsule outline, faint under the standard contrast and clear under an
// increased one; the capsule is 36 points high in a 44-point tap target.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property string label
    // It decides what its card asks (KeyboardFocus.focusAfterLoss passes it).
    property bool approves: false
    signal activated()
    implicitWidth: title.implicitWidth + 2 * Theme.spacing.rowInset
    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, capsule.height)
    opacity: CardRules.skipOpacity(enabled, pressed)
    onClicked: root.activated()
    KeyPress.onPressed: root.activated()
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) root.activated()

    Rectangle {
        id: capsule
        objectName: "permission.question.skip-capsule"
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: Math.max(36, title.implicitHeight)
        radius: height / 2
        color: "transparent"
        border.width: 0.5
        border.color: Qt.alpha(Theme.primaryText, CardRules.skipOutlineOpacity(ConversationStyle.increasedContrast))
    }
    Text {
        id: title
        anchors.centerIn: parent
        text: root.label
        textFormat: Text.PlainText
        font: Theme.fonts.body
        color: Theme.palette.questionOptionText
    }
}
