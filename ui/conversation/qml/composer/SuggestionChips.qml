// Prompt templates as small capsule buttons, in a row that scrolls sideways
// or stays in place, as the owner chose.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model
    implicitWidth: root.model.scrollsHorizontally ? 0 : chips.implicitWidth
    implicitHeight: chips.implicitHeight

    Flickable {
        anchors.fill: parent
        interactive: root.model.scrollsHorizontally
        clip: root.model.scrollsHorizontally
        flickableDirection: Flickable.HorizontalFlick
        contentWidth: chips.implicitWidth
        contentHeight: chips.implicitHeight
        Row {
            id: chips
            spacing: Theme.spacing.block
            Repeater {
                model: root.model.chips
                delegate: MouseArea {
                    required property var modelData
                    required property int index
                    objectName: "suggestion-chip." + modelData.id
                    implicitWidth: title.implicitWidth + 2 * Theme.spacing.intraTurn
                    // The capsule at its own height, taking taps over the
                    // minimum hit.
                    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, capsule.height)
                    onClicked: root.model.pick(index)
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.accessibilityLabel
                    Accessible.onPressAction: root.model.pick(index)
                    Rectangle {
                        id: capsule
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: title.implicitHeight + 2 * Theme.spacing.tight
                        radius: height / 2
                        color: Qt.alpha(Theme.gray, 0.12)
                    }
                    Text {
                        id: title
                        anchors.centerIn: parent
                        text: modelData.title
                        textFormat: Text.PlainText
                        font: Theme.fonts.metadata
                        color: Theme.primaryText
                    }
                }
            }
        }
    }
}
