// A turn's one-line header under the prompt: what the agent is doing, or how
// the turn ended and how long it took. A finished turn with process to fold
// away is a button across the whole line that folds and unfolds it, with a
// chevron that points right while folded and down while open; assistive
// technologies hear it as one button named by its text, with the fold state
// and what a press does as its description (Qt 6.4 gives a QML button no
// accessible value or expanded state). Other headers are plain text with
// nothing to press. A foldable header is a Tab stop that Space and Return
// fold and unfold. The view model decides all of it.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property string text
    property string chevron            // a glyph name; empty: nothing to fold
    property string accessibleValue    // "Collapsed" or "Expanded"
    property string accessibleHint
    readonly property bool foldable: root.chevron.length > 0
    signal toggled()

    implicitWidth: line.implicitWidth + Theme.spacing.rowInset
    implicitHeight: Math.max(label.implicitHeight, glyph.visible ? glyph.implicitHeight : 0)

    Accessible.role: root.foldable ? Accessible.Button : Accessible.StaticText
    Accessible.name: root.text
    Accessible.description: root.foldable ? root.accessibleValue + ". " + root.accessibleHint : ""
    Accessible.focusable: root.foldable
    Accessible.onPressAction: if (root.foldable) root.toggled()
    // Only a header with something to fold takes the focus.
    enabled: root.foldable
    KeyPress.onPressed: root.toggled()

    Row {
        id: line
        x: Theme.spacing.rowInset
        height: parent.height
        width: Math.max(0, parent.width - x)
        spacing: Theme.spacing.tight
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, line.width - (glyph.visible ? glyph.width + line.spacing : 0))
            text: root.text
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            color: Theme.secondaryText
            font: Theme.fonts.callout
            Accessible.ignored: true
        }
        TolmGlyph {
            id: glyph
            objectName: root.foldable ? "turn-group.chevron" : ""
            visible: root.foldable
            anchors.verticalCenter: parent.verticalCenter
            name: root.foldable ? root.chevron : ""
            symbolSize: Theme.fonts.fine.pixelSize
            size: Theme.fonts.fine.pixelSize
            color: Theme.primaryText
            Accessible.ignored: true
        }
    }
    // Up from the header's bottom edge into the gap above it: at least the
    // minimum hit high.
    MouseArea {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: MessageRules.turnHeaderHitHeight(root.height)
        enabled: root.foldable
        cursorShape: root.foldable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.toggled()
    }
}
