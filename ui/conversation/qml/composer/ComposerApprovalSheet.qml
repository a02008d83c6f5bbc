// The approval card, risen from the composer card's bottom over the tool
// row: the session's approval modes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    required property var settings
    // The composer card's bottom inset, which the sheet keeps.
    property real bottomInset: 0
    objectName: "fixture.composer.approval.card"
    anchors.bottomMargin: root.bottomInset
    height: approvalOptions.implicitHeight + Theme.tokens.Composer.approvalSheetTopPadding
            + Theme.tokens.Composer.approvalSheetBottomPadding
    radius: Theme.tokens.Composer.approvalSheetRadius
    color: Theme.palette.surfaceSecondary
    border.width: 1
    border.color: Theme.palette.hairline
    // Taps inside the card never reach the layer that closes it.
    MouseArea { anchors.fill: parent }
    SessionApprovalOptions {
        id: approvalOptions
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: Theme.tokens.Composer.approvalSheetTopPadding
        settings: root.settings
    }
}
