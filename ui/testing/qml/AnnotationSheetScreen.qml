// The annotation sheet over a draft's annotations.
import QtQuick
import Varn.Conversation 1.0

Item {
    anchors.fill: parent
    ComposerAnnotationSheet {
        anchors.fill: parent
        anchors.topMargin: 24
        model: annotationSheetModel
    }
}
