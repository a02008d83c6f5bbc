// The timeline's bottom backdrop and jump button over the fixture
// conversation prose, under the edit label.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    anchors.fill: parent
    Flickable {
        id: rows
        anchors.fill: parent
        contentHeight: column.height + 32
        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 16
            TolmEditLabel {
                title: "Rename this thread"
            }
            Repeater {
                model: viewsHost.textNodes("prose")
                Text {
                    width: column.width
                    text: modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.primaryText
                    font: Theme.fonts.body
                }
            }
        }
    }
    // A band of colour under the backdrop, so that its fade shows.
    Rectangle {
        objectName: "timeline-chrome.band"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 120
        color: "#3366cc"
    }
    TimelineBottomBackdrop {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 120
    }
    TimelineJumpButton {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        onAction: rows.contentY = rows.contentHeight - rows.height
    }
}
