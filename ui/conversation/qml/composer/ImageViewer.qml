// One image full-screen on a dark backdrop, its name as the title and a
// close button, pinch to zoom between 1 and 6 times and a double tap to
// toggle 2.5 times, a zoomed image moved by a drag; a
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
    // The close button; the presenter dismisses the viewer (Escape does too).
    signal closeRequested()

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

    MouseArea {
        objectName: "image-viewer.close"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: Theme.spacing.tight
        anchors.rightMargin: Theme.spacing.tight
        width: Theme.tokens.Spacing.minimumHit
        height: Theme.tokens.Spacing.minimumHit
        z: 1
        onClicked: root.closeRequested()
        Accessible.role: Accessible.Button
        Accessible.name: L10n.string("common.close")
        Accessible.onPressAction: root.closeRequested()
        KeyPress.onPressed: root.closeRequested()
        Rectangle {
            anchors.centerIn: parent
            width: 32
            height: 32
            radius: 16
            color: Qt.rgba(1, 1, 1, 0.16)
            TolmGlyph { anchors.centerIn: parent; name: "xmark"; color: Theme.palette.onAccent }
        }
    }

    Item {
        id: stage
        anchors.fill: parent
        anchors.topMargin: title.height + 2 * Theme.spacing.block

        onWidthChanged: root.model.setStageSize(width, height)
        onHeightChanged: root.model.setStageSize(width, height)
        Component.onCompleted: root.model.setStageSize(width, height)

        DecodedImageItem {
            objectName: root.model.imageIdentifier
            visible: root.model.showsImage
            x: root.model.panX
            y: root.model.panY
            width: parent.width
            height: parent.height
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
            enabled: root.model.showsImage
            onActiveScaleChanged: if (active) root.model.pinchChanged(activeScale)
            onActiveChanged: if (!active) root.model.pinchEnded()
        }
        TapHandler {
            enabled: root.model.showsImage
            onDoubleTapped: root.model.doubleTap()
        }
        // A zoomed image moves with the drag, as far as it reaches.
        DragHandler {
            id: pan
            objectName: "image-viewer.pan"
            target: null
            enabled: root.model.showsImage && root.model.scale > 1
            property real startX: 0
            property real startY: 0
            onActiveChanged: if (active) { startX = root.model.panX; startY = root.model.panY }
            onTranslationChanged: if (active) root.model.panTo(startX + translation.x, startY + translation.y)
        }

        BusySpinner {
            objectName: "image-viewer.loading"
            anchors.centerIn: parent
            visible: root.model.showsLoading
        }

        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * Theme.spacing.block, 420)
            visible: root.model.showsMissing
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
