// A hunk's header: the rule above it, the button that folds the hunk (its
// range, context and counts), and the rule below it while the hunk is open.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property string title: ""
    property string context: ""
    property bool hasContext: false
    property string additions: ""
    property string deletions: ""
    property bool expanded: true
    signal toggled()
    readonly property real rule: ConversationStyle.hairline(Screen.devicePixelRatio)
    color: Theme.palette.diffViewerPatchFill
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
        Rectangle { Layout.fillWidth: true; implicitHeight: root.rule; color: Theme.palette.diffViewerRule; Accessible.ignored: true }
        MouseArea {
            objectName: "diff-viewer.hunk"
            Layout.fillWidth: true
            // Stacked rows: each at least the minimum hit high.
            implicitHeight: Math.max(Theme.tokens.DiffViewer.hunkHeaderMinimumHeight, Theme.tokens.Spacing.minimumHit,
                                     header.implicitHeight + 12)
            onClicked: root.toggled()
            Accessible.role: Accessible.Button
            Accessible.name: root.title
            Accessible.description: L10n.string(root.expanded ? "turn_group.a11y.expanded" : "turn_group.a11y.collapsed")
            Accessible.onPressAction: root.toggled()
            RowLayout {
                id: header
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 8
                TolmGlyph {
                    name: "chevron.right"
                    size: Theme.fonts.fine.pixelSize
                    symbolSize: Theme.fonts.fine.pixelSize
                    color: Theme.palette.diffViewerGutterInk
                    rotation: root.expanded ? 90 : 0
                    Accessible.ignored: true
                }
                Text { textFormat: Text.PlainText; text: root.title; font: Theme.fonts.metadata; color: Theme.palette.diffViewerGutterInk }
                Text { visible: root.hasContext; text: root.context; textFormat: Text.PlainText; font: Theme.fonts.metadata; color: Theme.palette.diffViewerGutterInk; elide: Text.ElideRight; Layout.fillWidth: true; maximumLineCount: 1 }
                Item { Layout.fillWidth: !root.hasContext }
                Text { textFormat: Text.PlainText; text: root.additions; font: Theme.fonts.metadata; color: Theme.palette.fileChipAddedInk }
                Text { textFormat: Text.PlainText; text: root.deletions; font: Theme.fonts.metadata; color: Theme.palette.fileChipRemovedInk }
            }
        }
        Rectangle { visible: root.expanded; Layout.fillWidth: true; implicitHeight: root.rule; color: Theme.palette.diffViewerRule; Accessible.ignored: true }
    }
}
