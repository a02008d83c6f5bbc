// One line in the timeline while its transcript is not fully synchronised or
// was not saved: a warning sign, what happened and, if the owner can
// recover, a retry button; all in the footnote font and the secondary
// colour. It draws its model and decides nothing: a retry that runs already
// takes no second tap there, and the banner goes when the owner stops
// reporting the issue.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var banner
    objectName: "conversation.sync-issue"
    implicitHeight: Math.max(label.implicitHeight, retryButton.visible ? retryButton.height : 0) + 2 * Theme.spacing.tight
    Accessible.role: Accessible.Grouping
    Accessible.name: label.text

    TolmGlyph {
        id: sign
        x: Theme.spacing.intraTurn
        anchors.verticalCenter: parent.verticalCenter
        name: "exclamationmark.triangle"
        size: Theme.fonts.footnote.pixelSize
        symbolSize: Theme.fonts.footnote.pixelSize
        color: Theme.secondaryText
        Accessible.ignored: true
    }
    Text {
        id: label
        anchors.left: sign.right
        anchors.leftMargin: Theme.spacing.block
        anchors.right: retryButton.visible ? retryButton.left : parent.right
        anchors.rightMargin: retryButton.visible ? Theme.spacing.block : Theme.spacing.intraTurn
        anchors.verticalCenter: parent.verticalCenter
        text: root.banner ? root.banner.text : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.secondaryText
        font: Theme.fonts.footnote
    }
    MouseArea {
        id: retryButton
        objectName: "conversation.sync-retry"
        visible: root.banner ? root.banner.offersRetry : false
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacing.intraTurn
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(Theme.tokens.Spacing.minimumHit, retryLabel.implicitWidth)
        height: Math.max(Theme.tokens.Spacing.minimumHit, retryLabel.implicitHeight)
        onClicked: root.banner.retry()
        Accessible.role: Accessible.Button
        Accessible.name: retryLabel.text
        Accessible.onPressAction: root.banner.retry()
        KeyPress.onPressed: root.banner.retry()
        Text {
            id: retryLabel
            anchors.centerIn: parent
            text: root.banner ? root.banner.retryText : ""
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font: Theme.fonts.footnote
        }
    }
}
