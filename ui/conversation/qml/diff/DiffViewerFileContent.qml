// The body of an expanded file card: a spinner, a note (too large,
// unsupported, unavailable with a retry), or the file's patches as hunks (or
// raw when they do not parse). Draws from a DiffViewerFileContentModel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

ColumnLayout {
    id: root
    required property var model
    spacing: 0

    BusyIndicatorDots { visible: root.model.state === "loading"; Layout.alignment: Qt.AlignHCenter; Layout.bottomMargin: 16 }
    Text {
        visible: root.model.state === "truncated" || root.model.state === "unsupported" || root.model.state === "unavailable"
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: root.model.state === "unavailable" ? 0 : 16
        text: root.model.noteText
        textFormat: Text.PlainText
        font: Theme.fonts.fine
        color: Theme.mutedText
    }
    Button {
        objectName: "diff-viewer.file-retry"
        visible: root.model.state === "unavailable"
        Layout.leftMargin: 16
        Layout.bottomMargin: 16
        Layout.minimumHeight: 44
        text: L10n.string("common.retry")
        onClicked: root.model.retry()
    }
    Repeater {
        model: root.model.state === "patches" ? root.model.patches : []
        delegate: ColumnLayout {
            required property var modelData
            Layout.fillWidth: true
            spacing: 0
            Rectangle { visible: modelData.divider; Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
            DiffRawText {
                visible: modelData.parsed && modelData.metadata.length > 0
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                lines: modelData.parsed ? modelData.metadataLines : []
            }
            Repeater {
                model: modelData.parsed ? modelData.hunks : []
                delegate: DiffHunkView { required property var modelData; hunk: modelData; Layout.fillWidth: true }
            }
            DiffRawText {
                visible: !modelData.parsed
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                lines: modelData.parsed ? [] : modelData.raw
            }
        }
    }
}
