// A settings row: glyph (secondary, 18 wide), the title that wraps rather than
// being cut, a spacer of at least 14, and the trailing content.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0

Item {
    id: root
    property string icon
    property string title
    property alias trailing: trailingSlot.data
    property color titleColor: Theme.primaryText
    // The row's hover help: shown once the pointer rests over the row, under
    // the pointer as a desktop's tool tips stand, so that it never covers the
    // row above, where the pointer may be going.
    property string help
    // A line of the row's own under it (a reason, a note): while it shows,
    // the help stands under that line, so that it never covers it.
    property Item note: null
    signal clicked()
    Layout.fillWidth: true
    implicitHeight: Math.max(42, row.implicitHeight + 16)
    PlainToolTip {
        text: root.help
        visible: root.help.length > 0 && hover.hovered
        delay: 600
        onAboutToShow: {
            x = Math.max(0, Math.min(hover.point.position.x, root.width - width));
            const underPointer = hover.point.position.y + 20;
            const noteShown = root.note !== null && root.note.visible && root.note.height > 0;
            y = noteShown ? Math.max(underPointer, root.note.mapToItem(root, 0, root.note.height).y + 4) : underPointer;
        }
    }
    HoverHandler { id: hover }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 10
        TolmGlyph {
            name: root.icon
            color: Theme.secondaryText
            Layout.preferredWidth: 18
            Accessible.ignored: true
        }
        Text {
            text: root.title
            textFormat: Text.PlainText
            font: Theme.fonts.body
            color: root.titleColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Item { Layout.minimumWidth: 14 }
        Item {
            id: trailingSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            Layout.alignment: Qt.AlignVCenter
        }
    }
    MouseArea {
        anchors.fill: parent
        z: -1
        onClicked: root.clicked()
    }
}
