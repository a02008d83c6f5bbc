// The card that closes a settled turn: the changed files with their counts,
// foldable, opening the diff viewer on one file or on all of them. Draws
// from a TurnChangesCardModel (`model`).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    required property var model
    objectName: "conversation.turn-changes"
    visible: model.section.length > 0
    implicitWidth: 360
    implicitHeight: visible ? column.implicitHeight : 0
    readonly property real rule: ConversationStyle.hairline(Screen.devicePixelRatio)
    // Each row, stacked over the next, at least the minimum hit high.
    readonly property real rowHeight: Math.max(32.5 * Theme.textScale, Theme.tokens.Spacing.minimumHit)
    Accessible.role: Accessible.Grouping

    // The diff viewer of the selection; closing it clears the selection.
    Popup {
        id: sheet
        parent: Overlay.overlay
        modal: true
        visible: root.model.hasSelection
        width: parent ? Math.min(parent.width, 560) : 480
        height: parent ? parent.height * 0.9 : 640
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? parent.height - height : 0
        onClosed: if (root.model.hasSelection) root.model.clearSelection()
        contentItem: Loader {
            active: sheet.visible
            sourceComponent: Component { DiffViewerSheet { model: root.model.makeSheet() } }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.tokens.Radius.turnChangesCard
        color: Theme.palette.turnDiffSurface
        border.width: root.rule
        border.color: Theme.palette.turnDiffRule
    }
    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
        MouseArea {
            objectName: root.model.summaryIdentifier
            Layout.fillWidth: true
            implicitHeight: Math.max(root.rowHeight, 32.5, summary.implicitHeight + 2 * Theme.spacing.inline)
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton) { if (root.model.offersRecorded) menu.popup() }
                else root.model.toggleFiles()
            }
            Accessible.role: Accessible.Button
            Accessible.name: root.model.summaryAccessibilityLabel
            Accessible.onPressAction: root.model.toggleFiles()
            KeyPress.onPressed: root.model.toggleFiles()
            Accessible.description: L10n.string(root.model.showsFiles ? "turn_group.a11y.expanded" : "turn_group.a11y.collapsed")
            Rectangle {
                anchors.fill: parent
                visible: root.model.finalSection
                radius: Theme.tokens.Radius.turnChangesCard
                color: Theme.palette.turnDiffHeader
            }
            RowLayout {
                id: summary
                anchors.fill: parent
                anchors.leftMargin: Theme.spacing.rowInset
                anchors.rightMargin: Theme.spacing.rowInset
                spacing: Theme.spacing.tight
                Text {
                    text: root.model.summaryText
                    textFormat: Text.PlainText
                    font: Theme.fonts.metadata
                    color: root.model.finalSection ? Theme.palette.contentPrimary : Theme.palette.contentSecondary
                }
                Row {
                    visible: root.model.finalSection
                    spacing: Theme.spacing.tight
                    Text { textFormat: Text.PlainText; text: root.model.additionsText; font: Theme.fonts.metadata; color: ConversationStyle.increasedContrast ? Theme.palette.diffAddedInk : Theme.palette.fileChipAddedInk }
                    Text { textFormat: Text.PlainText; text: root.model.deletionsText; font: Theme.fonts.metadata; color: ConversationStyle.increasedContrast ? Theme.palette.diffRemovedInk : Theme.palette.fileChipRemovedInk }
                }
                Item { Layout.fillWidth: true }
                TolmGlyph { name: root.model.showsFiles ? "chevron.down" : "chevron.right"; color: Theme.palette.contentSecondary }
            }
            Menu {
                id: menu
                MenuItem { text: L10n.string("diffviewer.turn_title"); onTriggered: root.model.openRecorded() }
            }
        }
        Repeater {
            model: root.model.showsFiles ? root.model.fileRows : []
            delegate: ColumnLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 0
                Rectangle { Layout.fillWidth: true; implicitHeight: root.rule; color: Theme.palette.turnDiffRule }
                MouseArea {
                    objectName: "conversation.turn-diff-file"
                    Layout.fillWidth: true
                    implicitHeight: Math.max(root.rowHeight, 32.5)
                    onClicked: root.model.openFile(modelData.path)
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.accessibilityLabel
                    Accessible.onPressAction: root.model.openFile(modelData.path)
                    KeyPress.onPressed: root.model.openFile(modelData.path)
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: Theme.spacing.rowInset
                        anchors.rightMargin: Theme.spacing.rowInset
                        spacing: Theme.spacing.tight
                        MarkedText { Layout.fillWidth: true; text: modelData.shownPath; marks: modelData.shownPathMarks; elide: MarkedTextItem.ElideLeft; maximumLineCount: 1; font: Theme.fonts.metadata; color: Theme.palette.contentPrimary }
                        Text { textFormat: Text.PlainText; text: modelData.additions; font: Theme.fonts.metadata; color: ConversationStyle.increasedContrast ? Theme.palette.diffAddedInk : Theme.palette.fileChipAddedInk }
                        Text { textFormat: Text.PlainText; text: modelData.deletions; font: Theme.fonts.metadata; color: ConversationStyle.increasedContrast ? Theme.palette.diffRemovedInk : Theme.palette.fileChipRemovedInk }
                    }
                }
            }
        }
        ColumnLayout {
            visible: root.model.showsFiles && root.model.moreFiles > 0
            Layout.fillWidth: true
            spacing: 0
            Rectangle { Layout.fillWidth: true; implicitHeight: root.rule; color: Theme.palette.turnDiffRule }
            MouseArea {
                objectName: "conversation.turn-diff-more-files"
                Layout.fillWidth: true
                implicitHeight: Math.max(root.rowHeight, 32.5)
                onClicked: root.model.openMore()
                Accessible.role: Accessible.Button
                Accessible.name: root.model.moreFilesText
                Accessible.onPressAction: root.model.openMore()
                KeyPress.onPressed: root.model.openMore()
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Theme.spacing.rowInset
                    anchors.rightMargin: Theme.spacing.rowInset
                    Text { textFormat: Text.PlainText; text: root.model.moreFilesText; font: Theme.fonts.metadata; color: Theme.palette.contentSecondary }
                    Item { Layout.fillWidth: true }
                    TolmGlyph { name: "chevron.right"; color: Theme.palette.contentSecondary }
                }
            }
        }
    }
}
