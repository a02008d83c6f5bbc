// Three soft coloured light spots that glide between their rest and drifted
// positions, 9 s each way; at rest when reduced motion is on as it comes on
// screen. Decorative: hidden from accessibility.
import QtQuick
import Varn.Ui 1.0

AmbientGlowItem {
    id: root
    dark: Theme.dark
    Accessible.ignored: true

    SequentialAnimation on drift {
        id: driftAnimation
        running: false
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 9000; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1; to: 0; duration: 9000; easing.type: Easing.InOutQuad }
    }
    Component.onCompleted: if (!Theme.reduceMotion) driftAnimation.start()
}
