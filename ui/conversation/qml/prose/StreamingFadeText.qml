// One paragraph of the light path: its plain or lightly styled text, with
// the characters of each fading batch rising to full opacity; each link
// that opens a Tab stop (ProseLinks), opened by a click or Return.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

TextEdit {
    id: paragraph
    property var styled
    property var batches: []
    property bool selectionEnabled: false
    property string source: ""

    readOnly: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    color: Theme.primaryText
    selectByMouse: ConversationEnvironment.messageRangeSelection(source, selectionEnabled)
    selectionColor: Theme.controls.highlight
    Accessible.role: Accessible.StaticText
    Accessible.name: source
    // Only web and mail links leave the application.
    onLinkActivated: link => ConversationEnvironment.openURL(link)

    ProseLinks { label: paragraph }
    StreamingFadeDocument {
        environment: ConversationEnvironment
        target: paragraph.textDocument
        text: paragraph.styled
        batches: paragraph.batches
    }
}
