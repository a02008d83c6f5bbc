// Fades a page's content into the background at its top (0) or bottom (1)
// edge; it takes no input and is hidden from accessibility.
import QtQuick
import Varn.Ui 1.0

Rectangle {
    id: root
    property int edge: 0
    readonly property var stops: Theme.pageEdgeFadeStops(edge)
    readonly property color base: Theme.dark ? "black" : "white"
    Accessible.ignored: true
    enabled: false
    gradient: Gradient {
        GradientStop { position: root.stops[0].location; color: Qt.rgba(root.base.r, root.base.g, root.base.b, root.stops[0].opacity) }
        GradientStop { position: root.stops[1].location; color: Qt.rgba(root.base.r, root.base.g, root.base.b, root.stops[1].opacity) }
        GradientStop { position: root.stops[2].location; color: Qt.rgba(root.base.r, root.base.g, root.base.b, root.stops[2].opacity) }
    }
}
