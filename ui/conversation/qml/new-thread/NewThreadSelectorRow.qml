// One selector row of the new-thread screen (mode, branch, model): the
// field's glyph, its value or a spinner while it loads, and the chevron; a
// directory issue button instead when its choices or git facts could not be
// confirmed. The row reports its frame in the page so the panel opens at it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    // The row's values, from the rows model's "row" role.
    required property var row
    property var model
    property Item pageItem

    implicitHeight: Theme.tokens.Spacing.selectorRowPitch
    Layout.fillWidth: true

    function reportFrame() {
        if (!pageItem) return
        const p = root.mapToItem(pageItem, 0, 0)
        model.setRowFrame(row.field, Qt.rect(p.x, p.y, root.width, root.height))
    }
    onXChanged: reportFrame()
    onYChanged: reportFrame()
    onWidthChanged: reportFrame()
    onHeightChanged: reportFrame()
    Component.onCompleted: reportFrame()

    MouseArea {
        id: button
        objectName: root.row.issue ? "" : root.row.axID
        visible: !root.row.issue
        anchors.fill: parent
        enabled: root.row.enabled
        onClicked: root.model.tapRow(root.row.field)
        KeyPress.onPressed: root.model.tapRow(root.row.field)
        KeyPress.group: "new-thread.rows"
        Accessible.onPressAction: if (enabled) root.model.tapRow(root.row.field)
        Accessible.role: Accessible.Button
        Accessible.name: root.row.accessibleName
        Accessible.description: root.row.hint
        RowLayout {
            anchors.fill: parent
            spacing: 0
            opacity: root.row.unlocked ? 1 : Theme.tokens.Opacity.locked
            TolmGlyph {
                name: root.row.glyph
                color: root.row.hasError ? Theme.palette.failure : Theme.palette.contentTertiary
            }
            BusySpinner {
                visible: root.row.busy
                Layout.leftMargin: Theme.tokens.Spacing.selectorIconTextGap
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                Accessible.name: root.row.accessibleValue
            }
            // The value at its own width (cut when the row is short), the
            // chevron right after it, the rest of the row empty.
            Text {
                objectName: "new-thread.row-value"
                visible: !root.row.busy
                Layout.leftMargin: Theme.tokens.Spacing.selectorIconTextGap
                Layout.minimumWidth: 0
                text: root.row.value
                textFormat: Text.PlainText
                elide: root.row.elideMiddle ? Text.ElideMiddle : Text.ElideRight
                font: Theme.fonts.body
                color: root.row.hasError ? Theme.palette.failure : Theme.palette.contentPrimary
            }
            TolmGlyph {
                objectName: "new-thread.row-chevron"
                visible: !root.row.busy && root.row.chevron
                Layout.leftMargin: Theme.tokens.Spacing.selectorValueChevronGap
                name: "chevron.up.chevron.down"
                symbolSize: Theme.fonts.footnote.pixelSize
                color: Theme.palette.selectorChevron
                Accessible.ignored: true
            }
            Item { Layout.fillWidth: true }
        }
    }
    DirectoryIssueButton {
        objectName: root.row.issue ? root.row.axID : ""
        visible: root.row.issue
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        enabled: root.row.enabled
        title: root.row.issueTitle
        detail: root.row.issueDetail
        onRetry: root.model.retryRow(root.row.field)
    }
}
