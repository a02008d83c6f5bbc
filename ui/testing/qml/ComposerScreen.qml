// The composer's card at the window's foot, under the first lines of the
// fixture conversation prose.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    anchors.fill: parent
    Column {
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12
        Repeater {
            model: viewsHost.textNodes("prose")
            Text {
                width: parent.width
                text: modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                color: Theme.primaryText
                font: Theme.fonts.body
            }
        }
    }
    // The owner's approval capsule, over the card while the sheet is open.
    ApprovalModeCapsule {
        visible: composerModel.approvalOpen && composerModel.settings.capsuleVisible
        x: parent.width - width - 16
        y: 16
        settings: composerModel.settings
    }
    // The conversation's model beside the card: its capsule, which opens the
    // details sheet.
    ModelContextCapsule {
        visible: details.capsuleShown && !composerModel.fullscreen
        x: parent.width - width - 16
        anchors.bottom: card.top
        details: composerModel.modelDetails
    }
    // The full-screen editor takes the whole window.
    ComposerCard {
        id: card
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.top: composerModel.fullscreen ? parent.top : undefined
        model: composerModel
    }
}
