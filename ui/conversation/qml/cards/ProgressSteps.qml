// An agent's latest progress lines, each after a small dot, and the count of
// the older ones left out.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Column {
    id: root
    property var model
    spacing: 2
    Accessible.role: Accessible.StaticText
    Accessible.name: root.model ? root.model.accessibilityLabel : ""

    Repeater {
        model: root.model ? root.model.shown : []
        delegate: Row {
            required property var modelData
            spacing: Theme.spacing.tight
            Accessible.ignored: true
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 4
                height: 4
                radius: 2
                color: Theme.palette.liveMark
                opacity: Theme.tokens.Opacity.stepMark
            }
            Text {
                width: Math.max(0, root.width - 4 - Theme.spacing.tight)
                text: modelData.text
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: Theme.fonts.metadata
                color: Theme.secondaryText
            }
        }
    }
    Text {
        objectName: "progress-steps.collapsed"
        visible: root.model && root.model.collapsedText !== ""
        text: root.model ? root.model.collapsedText : ""
        textFormat: Text.PlainText
        font: Theme.fonts.fine
        color: Theme.mutedText
        Accessible.ignored: true
    }
}
