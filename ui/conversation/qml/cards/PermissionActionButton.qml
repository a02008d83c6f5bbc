// An action button of a permission or question card: a full-width band 44
// points high whose capsule is drawn 10/3 points inside it (or, fitting its
// title, padded 20 points), filled for the primary action and outlined for
// the others.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property string label
    property bool primary: false
    property bool fitsTitle: false
    property real cardOpacity: 1
    signal activated()

    readonly property real inset: fitsTitle ? 0 : Theme.tokens.Permission.actionFaceInset
    implicitWidth: title.implicitWidth + (fitsTitle ? 40 : 0)
    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, title.implicitHeight + (fitsTitle ? 16 : 2 * Theme.spacing.block))
    opacity: (fitsTitle && !enabled) ? 0.5 : (pressed ? 0.7 : 1)
    onClicked: root.activated()
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) root.activated()

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: root.inset
        anchors.bottomMargin: root.inset
        radius: height / 2
        color: root.primary ? Theme.palette.permissionPrimaryFill : "transparent"
        border.width: root.primary ? 0 : 1
        border.color: Theme.palette.permissionActionBorder
    }
    Text {
        id: title
        anchors.centerIn: parent
        text: root.label
        textFormat: Text.PlainText
        font.family: Theme.fonts.control.family
        font.pixelSize: Theme.fonts.control.pixelSize
        font.weight: Font.DemiBold
        color: root.primary ? Theme.palette.permissionPrimaryInk : Theme.primaryText
    }
}
