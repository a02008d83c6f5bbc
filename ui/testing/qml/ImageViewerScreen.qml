// The image viewer, presented as a sheet over the page.
import QtQuick
import Varn.Conversation 1.0

Item {
    anchors.fill: parent
    ImageViewer {
        anchors.fill: parent
        anchors.topMargin: 24
        model: imageViewerModel
    }
}
