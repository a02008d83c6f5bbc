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
        anchors.fill: parent
        containmentMask: face
        onClicked: root.clicked()
    }
}
