// A row of an open card's content other than its patches' lines: the
// spinner while the file loads, a note (too large, unsupported, unavailable),
// the retry button under the unavailable note, or the divider between two
// patches of one file.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    required property bool spinner
    required property bool note
    required property bool retry
    required property bool divider
    required property string text
    required property bool padded
    required property bool cardEnd
    required property int index
    required property var rows
    implicitHeight: spinner ? spinnerDots.implicitHeight + 16
                  : note ? noteText.implicitHeight + (padded ? 16 : 0)
                  : retry ? retryButton.implicitHeight + 16
                  : 1

    DiffCardSlice { anchors.fill: parent; color: Theme.palette.embeddedFill; roundBottom: root.cardEnd }
    BusyIndicatorDots { id: spinnerDots; visible: root.spinner; anchors.horizontalCenter: parent.horizontalCenter }
    Text {
        id: noteText
        visible: root.note
        x: 16
        width: parent.width - 32
        text: root.note ? root.text : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.fonts.fine
        color: Theme.mutedText
    }
    Loader {
        id: retryButton
        x: 16
        active: root.retry
        sourceComponent: Component {
            Button {
                objectName: "diff-viewer.file-retry"
                implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, implicitContentHeight + topPadding + bottomPadding)
                text: L10n.string("common.retry")
                onClicked: root.rows.retry(root.index)
            }
        }
    }
    Rectangle { visible: root.divider; anchors.fill: parent; color: Theme.separator }
}
