// One image full-screen on a dark backdrop, its name as the title, pinch to
// zoom between 1 and 6 times and a double tap to toggle 2.5 times; a
// progress indicator while the image is still coming, the missing state when
// there is nothing to show. The zoom and every decision live in
// ImageViewerModel.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.92)
    }

    Text {
        id: title
        objectName: "image-viewer.title"
        anchors.top: parent.top
        anchors.topMargin: Theme.spacing.block
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, parent.width - 2 * Theme.spacing.block)
        text: root.model.name
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        font: Theme.fonts.heading
        color: Theme.palette.onAccent
        Accessible.role: Accessible.Heading
    }

    Item {
        id: stage
        anchors.fill: parent
        anchors.topMargin: title.height + 2 * Theme.spacing.block

        DecodedImageItem {
            objectName: root.model.imageIdentifier
            visible: root.model.content === "image"
            anchors.fill: parent
            image: root.model.image
            fills: false
            scale: root.model.scale
            transformOrigin: Item.Center
            Accessible.role: Accessible.Graphic
            Accessible.name: root.model.name
            Accessible.description: root.model.accessibilityValue
            Behavior on scale {
                enabled: !ConversationEnvironment.reduceMotion
                SpringAnimation { spring: 4; damping: 0.85; epsilon: 0.001 }
            }
        }
        PinchHandler {
            target: null
            enabled: root.model.content === "image"
            onActiveScaleChanged: if (active) root.model.pinchChanged(activeScale)
            onActiveChanged: if (!active) root.model.pinchEnded()
        }
        TapHandler {
            enabled: root.model.content === "image"
            onDoubleTapped: root.model.doubleTap()
        }

        BusySpinner {
            objectName: "image-viewer.loading"
            anchors.centerIn: parent
            visible: root.model.content === "loading"
        }

        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * Theme.spacing.block, 420)
            visible: root.model.content === "missing"
            spacing: Theme.spacing.block
            Text {
                objectName: "image-viewer.missing.title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: L10n.string("image_viewer.missing")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.heading
                color: Qt.alpha(Theme.palette.onAccent, 0.92)
            }
            Text {
                objectName: "image-viewer.missing.message"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: L10n.string("image_viewer.missing_retry")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.control
                color: Qt.alpha(Theme.palette.onAccent, 0.72)
            }
        }
    }
}
