// One paragraph, heading or table cell of settled agent prose: the styled
// text the blocks model built (hand-painted or ordinary), selectable when the
// surroundings allow it. A link opens through the environment's one outer
// open action; an annotation reference goes to `annotationActivated`.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

TextEdit {
    id: label
    property var styled
    property bool selectionEnabled: false
    property string plain: ""
    signal annotationActivated(string link)

    readOnly: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    color: Theme.primaryText
    // The system's selection only for text that is not blank.
    selectByMouse: ConversationEnvironment.messageRangeSelection(plain, selectionEnabled)
    selectionColor: Theme.controls.highlight
    Accessible.role: Accessible.StaticText
    Accessible.name: plain

    onLinkActivated: link => {
        if (link.startsWith("varn-annotation:"))
            label.annotationActivated(link)
        else
            ConversationEnvironment.openURL(link)
    }

    StyledDocument {
        target: label.textDocument
        text: label.styled
    }
}
