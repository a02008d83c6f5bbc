// The pairing panel: header with refresh, the scan hint, and the QR area with
// its countdown (or progress, or the no-code notice); a registration-blocked
// notice when pairing is not offered.
//
// The content is made only once its view model is given, with the model as an
// initial property, so no binding of the pane ever reads a missing model. It
// lives while the pane is on screen: each showing makes it anew (its view
// state starts again and its showing work runs), and leaving the pane takes it
// away with every popover it opened.
import QtQuick
import Varn.Ui 1.0

ThemedItem {
    id: root
    property var model: null

    implicitWidth: loader.item ? loader.item.implicitWidth : 0
    implicitHeight: loader.item ? loader.item.implicitHeight : 0
    Loader {
        id: loader
        anchors.fill: parent
    }
    readonly property bool onScreen: visible && Window.window !== null && Window.window.visible
    function load() {
        // Nothing before the pane is complete: a source set and taken away
        // again while it is made (its index bound to the pane on screen)
        // would leave the loader an empty URL to load.
        if (!root.completed) return
        if (!root.onScreen) {
            loader.source = ""
        } else if (root.model && !loader.item) {
            loader.setSource("qrc:/varn/kiv/PairingPanelContent.qml", {model: root.model})
        }
    }
    onModelChanged: load()
    onOnScreenChanged: load()
    property bool completed: false
    Component.onCompleted: {
        completed = true
        load()
    }
}
