// One image sent with a user message: its preview in a rounded square (a
// plain fill until the preview is ready), drawn at its own pixel size; a tap
// opens the image in the viewer. It loads while its window is shown and it
// is made.
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model
    readonly property bool sceneActive: root.Window.window !== null && root.Window.visibility !== Window.Hidden
                                        && root.Window.visibility !== Window.Minimized

    objectName: root.model ? root.model.identifier : ""
    implicitWidth: root.model ? root.model.side : 0
    implicitHeight: implicitWidth
    width: implicitWidth
    height: implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: root.model ? root.model.accessibilityLabel : ""
    Accessible.onPressAction: root.model.openViewer()
    KeyPress.onPressed: root.model.openViewer()

    onSceneActiveChanged: if (root.model) root.model.sceneActive = root.sceneActive
    Component.onCompleted: {
        if (!root.model) return
        root.model.displayScale = Screen.devicePixelRatio
        root.model.sceneActive = root.sceneActive
    }
    // A square the strip lets go of (scrolled far out of sight) stops its
    // fetch; what it fetched stays with its model.
    Component.onDestruction: if (root.model) root.model.sceneActive = false

    Rectangle {
        anchors.fill: parent
        visible: !(root.model && root.model.hasPreview)
        radius: root.model ? root.model.radius : 0
        color: Theme.palette.surfaceTertiary
    }
    DecodedImageItem {
        anchors.fill: parent
        visible: root.model && root.model.hasPreview
        image: root.model ? root.model.preview : undefined
        fills: true
        radius: root.model ? root.model.radius : 0
    }
    Rectangle {
        anchors.fill: parent
        radius: root.model ? root.model.radius : 0
        color: "transparent"
        border.width: 1
        border.color: Theme.palette.hairline
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.model.openViewer()
    }

    // The viewer over the whole window, made while it is open; any
    // dismissal drops the full image.
    Loader {
        active: root.model !== null && root.model !== undefined && root.model.showViewer
        sourceComponent: Item {
            Popup {
                parent: Overlay.overlay
                visible: true
                modal: true
                // The viewer takes the keys while it shows, so an escape closes it.
                focus: true
                x: 0
                y: 0
                width: parent ? parent.width : 0
                height: parent ? parent.height : 0
                padding: 0
                background: null
                onClosed: if (root.model) root.model.dismissViewer()
                contentItem: Loader {
                    id: viewerLoader
                    // The viewer it opened on, kept while its view goes with
                    // the popup, so that the view never draws from none.
                    property QtObject viewer: null
                    Binding on viewer {
                        value: root.model ? root.model.viewer : null
                        when: !!root.model && root.model.viewer !== null
                        restoreMode: Binding.RestoreNone
                    }
                    active: viewerLoader.viewer !== null
                    sourceComponent: ImageViewer {
                        model: viewerLoader.viewer
                        onCloseRequested: root.model.dismissViewer()
                    }
                }
            }
        }
    }
}
