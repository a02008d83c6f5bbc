// One hunk of a tool call's patch: the header that folds it over code rows
// with a line-number gutter that scroll sideways together. The diff viewer
// sheet draws its hunks as rows of its own list (DiffViewerSheet.qml).
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    required property var hunk
    property bool expanded: true
    color: Theme.palette.diffViewerPatchFill
    implicitHeight: column.implicitHeight

    DiffCodeStyle { id: codeRowStyle }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
        DiffHunkHeader {
            Layout.fillWidth: true
            title: root.hunk.title
            context: root.hunk.context
            hasContext: root.hunk.hasContext
            additions: root.hunk.additions
            deletions: root.hunk.deletions
            expanded: root.expanded
            onToggled: root.expanded = !root.expanded
        }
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
                    delegate: DiffCodeRow {
                        required property var modelData
                        width: rows.width
                        style: codeRowStyle
                        added: modelData.added
                        removed: modelData.removed
                        number: modelData.number
                        hasNumber: modelData.hasNumber
                        text: modelData.text
                        markedText: modelData.markedText
                        label: modelData.label
                        gutter: root.hunk.gutter
                    }
                }
            }
        }
    }
}
