// One paragraph of the light path: its plain or lightly styled text, with
// the characters of each fading batch rising to full opacity.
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

    StreamingFadeDocument {
        environment: ConversationEnvironment
        target: paragraph.textDocument
        text: paragraph.styled
        batches: paragraph.batches
    }
}
