// The soft backdrop at the timeline's bottom edge: the floating material,
// fading in from clear at the top to 55% at the bottom. Qt 6.4 has no
// masking effect; the material's fallback is one translucent colour, so the
// mask is the same colour with the mask's alpha along a vertical gradient.
// Clicks and touches pass through to the rows below; hidden from
// accessibility.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    objectName: "timeline.bottom-backdrop"
    enabled: false
    Accessible.ignored: true
    readonly property color material: Theme.reduceTransparency ? Theme.windowBackground
                                                                : ConversationStyle.floating
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(root.material.r, root.material.g, root.material.b, 0) }
            GradientStop { position: 1; color: Qt.rgba(root.material.r, root.material.g, root.material.b, root.material.a * 0.55) }
        }
    }
}
