// A capsule button summarising a set of file changes: the file count (the
// first to be cut short), "+added" and "-removed", always all three. At
// least 44 points tall; the whole frame takes taps.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property int totalAdditions: 0
    property int totalDeletions: 0
    property int fileCount: 0
    property string accessibilityID: "diff-chip"
    // The spoken label; when empty one is built from the counts.
    property string accessibilitySummary: ""
    signal tapped()

    objectName: accessibilityID
    implicitWidth: capsule.implicitWidth
    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, capsule.implicitHeight)
    onClicked: root.tapped()
    Accessible.role: Accessible.Button
    Accessible.name: accessibilitySummary.length > 0 ? accessibilitySummary
                   : L10n.format("diffchip.a11y", [totalAdditions, totalDeletions, fileCount])
    Accessible.onPressAction: root.tapped()

    Rectangle {
        id: capsule
        anchors.centerIn: parent
        width: Math.min(parent.width, implicitWidth)
        implicitWidth: row.implicitWidth + 2 * Theme.spacing.field
        implicitHeight: row.implicitHeight + 2 * Theme.spacing.inline
        height: implicitHeight
        radius: height / 2
        color: Theme.palette.fillQuaternary !== undefined ? Theme.palette.fillQuaternary : Qt.alpha(Theme.gray, 0.18)
        RowLayout {
            id: row
            anchors.centerIn: parent
            width: parent.width - 2 * Theme.spacing.field
            spacing: Theme.spacing.tight
            Text {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: L10n.format("composer.file_chip.files", [root.fileCount])
                textFormat: Text.PlainText
                font: Theme.fonts.code
                color: Theme.secondaryText
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text { textFormat: Text.PlainText; text: "+" + root.totalAdditions; font: Theme.fonts.code; color: Theme.palette.diffAddedInk }
            Text { textFormat: Text.PlainText; text: "-" + root.totalDeletions; font: Theme.fonts.code; color: Theme.palette.diffRemovedInk }
        }
    }
}
