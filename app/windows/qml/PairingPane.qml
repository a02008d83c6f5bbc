// The pairing pane of the window: the pairing card and the ecosystem card side
// by side on glass, over the window background and the ambient glow.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Kiv 1.0

ThemedItem {
    id: root
    property var pairingModel
    property var ecosystemModel
    Rectangle { anchors.fill: parent; color: Theme.windowBackground }
    AmbientGlow { anchors.fill: parent }
    RowLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        Glass {
            cornerRadius: 18
            Layout.fillWidth: true
            Layout.fillHeight: true
            PairingPanel { model: root.pairingModel; anchors.fill: parent; anchors.margins: 16 }
        }
        Glass {
            cornerRadius: 18
            Layout.fillWidth: true
            Layout.fillHeight: true
            EcosystemPanel { model: root.ecosystemModel; anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top; anchors.margins: 16 }
        }
    }
}
