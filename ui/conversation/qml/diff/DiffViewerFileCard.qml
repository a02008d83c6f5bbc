// One file of the diff viewer: a header that expands a viewable file (its
// name, a former name, counts, "Binary", an unsupported note) over the file's
// content while expanded.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: card
    // The row's roles, as the sheet's file model gives them.
    required property string rowID
    required property string path
    required property string fileName
    required property string renameName
    required property string additions
    required property string deletions
    required property bool binary
    required property bool viewable
    required property bool expanded
    required property bool rotated
    required property string accessibilityLabel
    required property var sheet
    readonly property var modelData: card
    objectName: "diff-viewer.file-card"
    radius: 10
    color: Theme.palette.embeddedFill
    clip: true
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
        MouseArea {
            objectName: "diff-viewer.file-header"
            Layout.fillWidth: true
            implicitHeight: Math.max(44, header.implicitHeight + 12)
            enabled: card.modelData.viewable
            opacity: card.modelData.viewable ? 1 : 0.5
            onClicked: card.sheet.toggle(card.modelData.rowID)
            Accessible.role: Accessible.Button
            Accessible.name: card.modelData.accessibilityLabel
            Rectangle { anchors.fill: parent; color: Theme.palette.diffViewerFileHeaderFill }
            RowLayout {
                id: header
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 6
                TolmGlyph { name: "chevron.right"; color: Theme.secondaryText; rotation: card.modelData.rotated ? 90 : 0; Accessible.ignored: true }
                CodeLangIcon { path: card.modelData.path }
                Text { text: card.modelData.fileName; textFormat: Text.PlainText; font: Theme.fonts.code; color: Theme.primaryText; maximumLineCount: 1; elide: Text.ElideRight; Layout.maximumWidth: card.width / 2 }
                Text { visible: card.modelData.renameName.length > 0; text: "← " + card.modelData.renameName; textFormat: Text.PlainText; font: Theme.fonts.fine; color: Theme.mutedText; maximumLineCount: 1 }
                Item { Layout.fillWidth: true }
                Text { textFormat: Text.PlainText; visible: card.modelData.additions.length > 0; text: card.modelData.additions; font: Theme.fonts.code; color: Theme.palette.diffAddedInk; Accessible.ignored: true }
                Text { textFormat: Text.PlainText; visible: card.modelData.deletions.length > 0; text: card.modelData.deletions; font: Theme.fonts.code; color: Theme.palette.diffRemovedInk; Accessible.ignored: true }
                Text { visible: card.modelData.binary; text: "Binary"; font: Theme.fonts.fine; color: Theme.mutedText; Accessible.ignored: true }
                Text { visible: !card.modelData.viewable; text: L10n.string("diff.file_unsupported"); font: Theme.fonts.fine; color: Theme.mutedText; maximumLineCount: 1 }
            }
        }
        Loader {
            Layout.fillWidth: true
            active: card.modelData.expanded
            sourceComponent: Component { DiffViewerFileContent { model: card.sheet.makeContent(card.modelData.rowID) } }
        }
    }
}
