// Three soft coloured light spots that glide between their rest and drifted
// positions, 9 s each way, in steps; at rest when reduced motion is on as it
// comes on screen. The spots reach beyond the area and are cut at its edges.
// Decorative: hidden from accessibility.
import QtQuick
import Varn.Ui 1.0

AmbientGlowItem {
    id: root
    dark: Theme.dark
    clip: true
    Accessible.ignored: true
    Component.onCompleted: if (!Theme.reduceMotion) startGliding()
}
