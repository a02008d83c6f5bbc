// The header row of one file's card in the diff viewer: it expands a
// viewable file (its name, a former name, counts, "Binary", an unsupported
// note); the card's content rows follow it while it is expanded.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: card
    // The row's roles, as the sheet's row model gives them.
    required property string rowID
    required property string path
    required property string fileName
    required property string renameName
    required property var fileNameMarks
    required property var renameNameMarks
    required property string additions
    required property string deletions
    required property bool binary
    required property bool viewable
    required property bool expanded
    required property bool rotated
    required property string accessibilityLabel
    required property bool gap
    required property bool cardEnd
    required property var sheet
    objectName: "diff-viewer.file-card"
    implicitHeight: (gap ? 6 : 0) + headerButton.implicitHeight

    MouseArea {
        id: headerButton
        objectName: "diff-viewer.file-header"
        y: card.gap ? 6 : 0
        width: parent.width
        implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, header.implicitHeight + 12)
        height: implicitHeight
        enabled: card.viewable
        onClicked: card.sheet.toggle(card.rowID)
        Accessible.role: Accessible.Button
        Accessible.name: card.accessibilityLabel
        Accessible.onPressAction: if (card.viewable) card.sheet.toggle(card.rowID)
        DiffCardSlice { anchors.fill: parent; color: Theme.palette.embeddedFill; roundTop: true; roundBottom: card.cardEnd }
        // The header (its fill and its label) is drawn at half opacity while it takes no taps.
        DiffCardSlice { anchors.fill: parent; color: Theme.palette.diffViewerFileHeaderFill; roundTop: true; roundBottom: card.cardEnd; opacity: header.opacity }
        RowLayout {
            id: header
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 6
            opacity: card.viewable ? 1 : Theme.tokens.Opacity.disabled
            TolmGlyph { name: "chevron.right"; color: Theme.secondaryText; rotation: card.rotated ? 90 : 0; Accessible.ignored: true }
            CodeLangIcon { path: card.path }
            MarkedText { text: card.fileName; marks: card.fileNameMarks; font: Theme.fonts.code; color: Theme.primaryText; maximumLineCount: 1; elide: MarkedTextItem.ElideRight; Layout.maximumWidth: card.width / 2 }
            // Its marks past the arrow and its space.
            MarkedText { visible: card.renameName.length > 0; text: "← " + card.renameName; marks: Array.prototype.map.call(card.renameNameMarks, at => at + 2); font: Theme.fonts.fine; color: Theme.mutedText; maximumLineCount: 1 }
            Item { Layout.fillWidth: true }
            Text { textFormat: Text.PlainText; visible: card.additions.length > 0; text: card.additions; font: Theme.fonts.code; color: Theme.palette.diffAddedInk; Accessible.ignored: true }
            Text { textFormat: Text.PlainText; visible: card.deletions.length > 0; text: card.deletions; font: Theme.fonts.code; color: Theme.palette.diffRemovedInk; Accessible.ignored: true }
            Text { visible: card.binary; text: "Binary"; font: Theme.fonts.fine; color: Theme.mutedText; Accessible.ignored: true }
            Text { visible: !card.viewable; text: L10n.string("diff.file_unsupported"); font: Theme.fonts.fine; color: Theme.mutedText; maximumLineCount: 1 }
        }
    }
}
