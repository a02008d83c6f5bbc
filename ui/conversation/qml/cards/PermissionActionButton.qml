// An action button of a permission or question card: a full-width band 44
// points high whose capsule is drawn 10/3 points inside it (or, fitting its
// title, padded 20 points), filled for the primary action and outlined for
// the others. A card that gives its capsule a height of its own (the plan's
// answer sheet) sets `faceHeight`; the capsule then keeps that height, or the
// title's when taller, centred in the band. The label is drawn on one line,
// its marks (`labelMarks`, an action's label as its card shows it) on the
// mark tint, elided inside the button. A card that dims its buttons sets
// `cardOpacity`, which the press dims further.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property string label
    property var labelMarks: []
    property bool primary: false
    property bool fitsTitle: false
    property real cardOpacity: 1
    property real titlePadding: 20
    property real faceHeight: 0
    // It approves what its card asks (KeyboardFocus.focusAfterLoss passes it).
    property bool approves: false
    signal activated()

    readonly property real inset: fitsTitle ? 0 : Theme.tokens.Permission.actionFaceInset
    readonly property real face: Math.max(faceHeight, title.implicitHeight)
    implicitWidth: title.implicitWidth + (fitsTitle ? 2 * titlePadding : 0)
    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit,
                             faceHeight > 0 ? face : title.implicitHeight + (fitsTitle ? 16 : 2 * Theme.spacing.block))
    opacity: cardOpacity * CardRules.actionOpacity(fitsTitle, enabled, pressed)
    onClicked: root.activated()
    KeyPress.onPressed: root.activated()
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) root.activated()

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: root.faceHeight > 0 ? root.face : parent.height - 2 * root.inset
        radius: height / 2
        color: root.primary ? Theme.palette.permissionPrimaryFill : "transparent"
        border.width: root.primary ? 0 : 1
        border.color: Theme.palette.permissionActionBorder
    }
    MarkedText {
        id: title
        anchors.centerIn: parent
        // Inside the button, less its paddings.
        width: Math.min(implicitWidth, Math.max(0, root.width - (root.fitsTitle ? 2 * root.titlePadding : 2 * Theme.spacing.block)))
        text: root.label
        marks: root.labelMarks
        elide: MarkedTextItem.ElideRight
        Accessible.ignored: true
        font.family: Theme.fonts.control.family
        font.pixelSize: Theme.fonts.control.pixelSize
        font.weight: Font.DemiBold
        color: root.primary ? Theme.palette.permissionPrimaryInk : Theme.primaryText
    }
}
