// The agent's thinking of one message: a disclosure line (the thinking's
// heading, shimmering while it streams, and a chevron) over its titled
// sections while open, their text through the Markdown view. Under a step it
// shows the sections alone. A toggle opens and closes the sections with a
// short spring (response 0.2 s, damping 0.85: in the spring animation's
// 16 ms steps, spring (2π / 0.2)² × 0.016 and damping 2 × 0.85 × 2π / 0.2 ×
// 0.016), at once with reduced motion.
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
        KeyPress.onPressed: root.model.toggle()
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
            // The line's tap target is never smaller than a finger's, however
            // short its title.
            anchors.centerIn: parent
            width: Math.max(parent.width, Theme.tokens.Spacing.minimumHit)
            height: Math.max(parent.height, Theme.tokens.Spacing.minimumHit)
            onClicked: root.model.toggle()
        }
    }
    // How far the sections are shown: they stay made while they close.
    Item {
        id: reveal
        property real shown: root.model && root.model.showsSections ? 1 : 0
        Behavior on shown {
            enabled: !ConversationEnvironment.reduceMotion
            SpringAnimation { spring: 15.8; damping: 0.85; epsilon: 0.001 }
        }
        visible: shown > 0 && !!root.model && root.model.sections.length > 0
        width: root.width
        height: Math.max(0, content.implicitHeight * Math.min(1, shown))
        clip: shown !== 1
        Column {
            id: content
            objectName: "fixture.thinking.content"
            width: root.width
            topPadding: Theme.spacing.inline
            bottomPadding: Theme.spacing.inline
            spacing: Theme.spacing.inline
            Repeater {
                model: root.model && (root.model.showsSections || reveal.shown > 0) ? root.model.sections : []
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
                    // Markdown view, never as its raw marks, in the footnote's
                    // size and the secondary ink, set apart from the reply.
                    MarkdownTextView {
                        objectName: "fixture.thinking.body"
                        visible: modelData.body !== ""
                        width: parent.width
                        content: modelData.body
                        footnote: true
                        rendersProcessText: true
                    }
                }
            }
        }
    }
}
