// One hunk of the diff viewer: a header that folds it (range, context, counts)
// over code rows with a line-number gutter that scroll sideways together.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    required property var hunk
    property bool expanded: true
    readonly property real rule: CardRules.hairline(Screen.devicePixelRatio)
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
            implicitHeight: Math.max(89 / 3, Theme.tokens.Spacing.minimumHit, header.implicitHeight + 12)
            onClicked: root.expanded = !root.expanded
            Accessible.role: Accessible.Button
            Accessible.name: root.hunk.title
            Accessible.description: L10n.string(root.expanded ? "turn_group.a11y.expanded" : "turn_group.a11y.collapsed")
            RowLayout {
                id: header
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 8
                TolmGlyph { name: "chevron.right"; color: Theme.palette.diffViewerGutterInk; rotation: root.expanded ? 90 : 0; Accessible.ignored: true }
                Text { textFormat: Text.PlainText; text: root.hunk.title; font: Theme.fonts.metadata; color: Theme.palette.diffViewerGutterInk }
                Text { visible: root.hunk.hasContext; text: root.hunk.context; textFormat: Text.PlainText; font: Theme.fonts.metadata; color: Theme.palette.diffViewerGutterInk; elide: Text.ElideRight; Layout.fillWidth: true; maximumLineCount: 1 }
                Item { Layout.fillWidth: !root.hunk.hasContext }
                Text { textFormat: Text.PlainText; text: root.hunk.additions; font: Theme.fonts.metadata; color: Theme.palette.fileChipAddedInk }
                Text { textFormat: Text.PlainText; text: root.hunk.deletions; font: Theme.fonts.metadata; color: Theme.palette.fileChipRemovedInk }
            }
        }
        Rectangle { visible: root.expanded; Layout.fillWidth: true; implicitHeight: root.rule; color: Theme.palette.diffViewerRule; Accessible.ignored: true }
        Flickable {
            objectName: "diff-viewer.patch-scroll"
            visible: root.expanded
            Layout.fillWidth: true
            implicitHeight: rows.implicitHeight
            contentWidth: Math.max(width, rows.implicitWidth)
            contentHeight: rows.implicitHeight
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Column {
                id: rows
                width: Math.max(parent.width, implicitWidth)
                Repeater {
                    model: root.expanded ? root.hunk.rows : []
                    delegate: Rectangle {
                        required property var modelData
                        width: rows.width
                        implicitWidth: gutter.width + code.implicitWidth + 24
                        height: Math.max(58 / 3, code.implicitHeight)
                        color: modelData.kind === "added" ? Theme.palette.diffViewerAddedFill
                             : modelData.kind === "removed" ? Qt.alpha(Theme.palette.failure, 0.12) : "transparent"
                        Rectangle {
                            id: gutter
                            objectName: "diff-viewer.line-number"
                            width: root.hunk.gutter
                            height: parent.height
                            color: modelData.kind === "added" ? Theme.palette.diffViewerAddedGutter
                                 : modelData.kind === "removed" ? Qt.alpha(Theme.palette.failure, 0.25) : Theme.palette.diffViewerGutterFill
                            Accessible.ignored: !modelData.hasNumber
                            Text {
                                anchors.centerIn: parent
                                text: modelData.number
                                textFormat: Text.PlainText
                                font.family: Theme.fonts.code.family
                                font.pixelSize: Theme.fonts.code.pixelSize
                                color: modelData.kind === "added" || modelData.kind === "removed" ? Theme.palette.contentPrimary : Theme.palette.diffViewerGutterInk
                            }
                        }
                        Text {
                            id: code
                            x: gutter.width + 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.text
                            textFormat: Text.PlainText
                            font.family: Theme.fonts.code.family
                            font.pixelSize: Theme.fonts.code.pixelSize
                            color: Theme.palette.codePlain
                            Accessible.name: modelData.label
                            Accessible.description: modelData.kind === "added" ? L10n.string("diffviewer.added_line")
                                                  : modelData.kind === "removed" ? L10n.string("diffviewer.removed_line") : ""
                        }
                    }
                }
            }
        }
    }
}
