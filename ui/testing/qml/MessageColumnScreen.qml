// A column of message rows: each text node of a fixture conversation drawn
// by the Markdown text view (settled), a user's text as plain text.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Flickable {
    id: screen
    // The fixture conversation whose text nodes the column shows.
    required property string conversation

    anchors.fill: parent
    contentHeight: column.height + 32
    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 24
        Repeater {
            model: viewsHost.textNodes(screen.conversation)
            Loader {
                width: column.width
                sourceComponent: modelData.user ? userRow : agentRow
                Component {
                    id: userRow
                    Text {
                        objectName: "message.user"
                        text: modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignRight
                        color: Theme.secondaryText
                        font: Theme.fonts.body
                    }
                }
                Component {
                    id: agentRow
                    MarkdownTextView {
                        content: modelData.text
                        isOpenTail: false
                        selectable: true
                        rendersProcessText: modelData.thinking
                    }
                }
            }
        }
    }
}
