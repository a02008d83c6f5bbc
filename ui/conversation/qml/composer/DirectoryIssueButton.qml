// A warning in place of a row or value that is not confirmed (an unreachable
// host, a page or catalogue that failed to load): the glyph, with the title
// unless `iconOnly`, opening a popover with the problem, its explanation and
// a retry button. The popover closes before `retry` runs, and `retry` runs
// only from that button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property string title
    property string detail
    property bool iconOnly: false
    signal retry()
    readonly property bool expanded: popover.opened

    implicitWidth: Math.max(Theme.tokens.Spacing.minimumHit, label.implicitWidth)
    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, label.implicitHeight)
    onClicked: popover.open()
    KeyPress.onPressed: popover.open()
    Accessible.role: Accessible.Button
    Accessible.name: root.title
    Accessible.onPressAction: popover.open()

    RowLayout {
        id: label
        anchors.centerIn: parent
        Text {
            visible: !root.iconOnly
            text: root.title
            textFormat: Text.PlainText
            font.family: Theme.fonts.control.family
            font.pixelSize: Theme.fonts.control.pixelSize
            color: Theme.palette.contentSecondary
        }
        Item { visible: !root.iconOnly; implicitWidth: 4 }
        TolmGlyph { name: "exclamationmark.circle"; color: Theme.palette.contentSecondary }
    }

    Popup {
        id: popover
        objectName: "new-thread.directory-detail"
        y: root.height
        width: Math.min(320, Math.max(280, content.implicitWidth + leftPadding + rightPadding))
        padding: 16
        // It takes the keys as it opens: Escape closes it.
        focus: true
        contentItem: ColumnLayout {
            id: content
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fonts.heading.family
                font.pixelSize: Theme.fonts.heading.pixelSize
                font.weight: Theme.fonts.heading.weight
                color: Theme.palette.contentPrimary
                Accessible.role: Accessible.Heading
            }
            Text {
                Layout.fillWidth: true
                text: root.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fonts.control.family
                font.pixelSize: Theme.fonts.control.pixelSize
                color: Theme.palette.contentSecondary
            }
            Button {
                objectName: "new-thread.directory-detail.retry"
                focus: true
                text: L10n.string("new_thread.retry")
                highlighted: true
                onClicked: {
                    popover.close()
                    root.retry()
                }
            }
        }
    }
}
