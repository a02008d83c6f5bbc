// The agent's thinking of one message: a disclosure line (the thinking's
// heading, shimmering while it streams, and a chevron) over its titled
// sections while open, their text through the Markdown view. Under a step it
// shows the sections alone.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Column {
    id: root
    property var model
    spacing: Theme.spacing.inline

    // No heading yet: a placeholder line, never a button.
    ShimmerText {
        objectName: "fixture.thinking.placeholder"
        visible: root.model && !root.model.nested && !root.model.hasHeading && root.model.isStreaming
        text: root.model ? root.model.summaryTitle : ""
        font: Theme.fonts.callout
        color: Theme.primaryText
    }
    Text {
        visible: root.model && !root.model.nested && !root.model.hasHeading && !root.model.isStreaming
        text: root.model ? root.model.summaryTitle : ""
        textFormat: Text.PlainText
        font: Theme.fonts.callout
        color: Theme.secondaryText
    }
    Item {
        objectName: "fixture.thinking.toggle"
        visible: root.model && !root.model.nested && root.model.hasHeading
        width: Math.min(root.width, trigger.implicitWidth)
        height: trigger.implicitHeight
        Accessible.role: Accessible.Button
        Accessible.name: root.model ? root.model.accessibilityLabel : ""
        Accessible.description: root.model ? root.model.accessibilityHint : ""
        Accessible.onPressAction: root.model.toggle()
        Row {
            id: trigger
            spacing: Theme.spacing.inline
            Accessible.ignored: true
            ShimmerText {
                visible: root.model && root.model.isStreaming
                anchors.verticalCenter: parent.verticalCenter
                text: root.model ? root.model.summaryTitle : ""
                font: Theme.fonts.callout
                color: Theme.primaryText
            }
            Text {
                visible: root.model && !root.model.isStreaming
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, root.width - chevron.width - trigger.spacing)
                text: root.model ? root.model.summaryTitle : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.fonts.callout
                color: Theme.palette.contentSecondary
            }
            TolmGlyph {
                id: chevron
                anchors.verticalCenter: parent.verticalCenter
                name: root.model && root.model.isOpen ? "chevron.down" : "chevron.right"
                symbolSize: 10.5 * Theme.textScale
                color: Theme.palette.reasoningDisclosure
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.model.toggle()
        }
    }
    Column {
        objectName: "fixture.thinking.content"
        visible: root.model && root.model.showsSections && root.model.sections.length > 0
        width: root.width
        topPadding: Theme.spacing.inline
        bottomPadding: Theme.spacing.inline
        spacing: Theme.spacing.inline
        Repeater {
            model: root.model && root.model.showsSections ? root.model.sections : []
            delegate: Column {
                required property var modelData
                required property int index
                width: root.width
                topPadding: index > 0 ? Theme.spacing.block : 0
                spacing: 2
                Text {
                    visible: modelData.title !== ""
                    width: parent.width
                    text: modelData.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.fonts.metadata.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.secondaryText
                }
                // The section's text is the agent's Markdown: drawn by the
                // Markdown view, never as its raw marks.
                MarkdownTextView {
                    objectName: "fixture.thinking.body"
                    visible: modelData.body !== ""
                    width: parent.width
                    content: modelData.body
                }
            }
        }
    }
}
