// A round glass button face: at least 44 × 44, square, hit only inside the circle.
import QtQuick
import Varn.Ui 1.0

Item {
    id: root
    default property alias content: face.data
    signal clicked()
    implicitWidth: Math.max(44, face.childrenRect.width)
    implicitHeight: implicitWidth
    width: Math.max(implicitWidth, implicitHeight)
    height: width
    Glass {
        id: face
        anchors.fill: parent
        cornerRadius: width / 2
    }
    MouseArea {
        id: hit
        anchors.fill: parent
        // The face's rectangle would take clicks in its transparent corners.
        containmentMask: QtObject {
            function contains(point: point): bool {
                const r = hit.width / 2
                const dx = point.x - r
                const dy = point.y - r
                return dx * dx + dy * dy <= r * r
            }
        }
        onClicked: root.clicked()
    }
}
