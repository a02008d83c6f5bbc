// The queue drawer risen from behind a stand-in of the composer, whose
// place it is told.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: page
    anchors.fill: parent
    QueueDrawer {
        model: queueDrawerModel
        bottomContentMargin: composer.height
    }
    // The composer the drawer rises from behind.
    Rectangle {
        id: composer
        x: 24
        width: parent.width - 48
        height: 96
        y: parent.height - height - 24
        radius: 22
        color: Theme.palette.surfaceSecondary
        border.color: Theme.palette.hairline
        Text {
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.string("composer.placeholder.reply")
            textFormat: Text.PlainText
            font: Theme.fonts.body
            color: Theme.mutedText
        }
        Component.onCompleted: queueDrawerModel.setComposerRect(x, y, width, height)
        onYChanged: queueDrawerModel.setComposerRect(x, y, width, height)
        onWidthChanged: queueDrawerModel.setComposerRect(x, y, width, height)
    }
}
