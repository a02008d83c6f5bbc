// One paragraph, heading or table cell of settled agent prose: the styled
// text the blocks model built (hand-painted or ordinary), selectable when the
// surroundings allow it. A link opens through the environment's one outer
// open action; an annotation reference goes to `annotationActivated`.
//
// A selection offers, over its start, what its surroundings give: annotating
// the passage (`messageAnnotationAction`, a function of the selected text),
// saving it as a prompt (the environment's) and, where `shareAllowed`,
// sharing it (to the pasteboard: Linux has no share sheet); `reportSelection` (a
// function of a key and whether a selection shows) hears when this label's
// selection comes and goes.
//
// The block's selection measures with its own point size and weight
// (`selectionPointSize`, undefined for a block without one, and
// `selectionSemibold`): they are the label's font, which the system's
// selection uses for its caret and for any text the block's runs leave
// without a format of their own.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

TextEdit {
    id: label
    property var styled
    property bool selectionEnabled: false
    property string plain: ""
    property var messageAnnotationAction: null
    property var reportSelection: null
    property bool shareAllowed: false
    property var selectionPointSize: undefined
    property bool selectionSemibold: false
    signal annotationActivated(string link)

    readOnly: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    color: Theme.primaryText
    // The system's selection only for text that is not blank.
    selectByMouse: ConversationEnvironment.messageRangeSelection(plain, selectionEnabled)
    selectionColor: Theme.controls.highlight
    Binding on font.pixelSize {
        when: label.selectionPointSize !== undefined
        value: label.selectionPointSize
    }
    Binding on font.weight {
        when: label.selectionPointSize !== undefined
        value: label.selectionSemibold ? Font.DemiBold : Font.Normal
    }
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
    // Draws the text in the edit's stead, only what the window shows.
    TextEditPainter { edit: label }

    // What the selection offers now: {annotate, savePrompt, share, any, passage}.
    readonly property var selectionOffer: MessageRules.selectionOffer(
        label.selectedText, typeof label.messageAnnotationAction === "function",
        ConversationEnvironment.savesPromptSelection, label.shareAllowed)
    readonly property bool selectionPresented: label.selectedText.length > 0
    onSelectionPresentedChanged: if (typeof label.reportSelection === "function") label.reportSelection(String(label), label.selectionPresented)
    Component.onDestruction: if (label.selectionPresented && typeof label.reportSelection === "function") label.reportSelection(String(label), false)

    function annotateSelection() {
        const offer = label.selectionOffer
        if (!offer.annotate)
            return false
        label.deselect()
        label.messageAnnotationAction(offer.passage)
        return true
    }
    function saveSelectionAsPrompt() {
        const offer = label.selectionOffer
        if (!offer.savePrompt)
            return false
        label.deselect()
        ConversationEnvironment.saveSelectionAsPrompt(offer.passage)
        return true
    }
    function shareSelection() {
        const offer = label.selectionOffer
        if (!offer.share)
            return false
        label.deselect()
        ConversationEnvironment.shareSelection(offer.passage)
        return true
    }

    // The selection's actions, just over where it starts: drawn after
    // everything above the label, so nothing there covers them; made only
    // while a selection offers them (a settled reply has a label a block).
    Loader {
        active: label.selectionOffer.any
        z: 1
        sourceComponent: selectionActionsView
    }
    Component {
        id: selectionActionsView
        Row {
            id: selectionActions
            objectName: "message.selection.actions"
            visible: label.selectionOffer.any
            readonly property rect start: label.positionToRectangle(label.selectionStart)
            x: Math.max(0, Math.min(start.x, label.width - width))
            y: start.y - height - 4
            z: 1
            spacing: 4
            Repeater {
                model: [
                    {id: "message.selection.annotate", key: "annotation.add", shown: label.selectionOffer.annotate,
                     run: label.annotateSelection},
                    {id: "message.selection.save-prompt", key: "message.selection.save_prompt", shown: label.selectionOffer.savePrompt,
                     run: label.saveSelectionAsPrompt},
                    {id: "message.selection.share", key: "common.share", shown: label.selectionOffer.share,
                     run: label.shareSelection},
                ]
                Rectangle {
                    required property var modelData
                    objectName: modelData.id
                    visible: modelData.shown
                    implicitWidth: actionText.implicitWidth + 20
                    implicitHeight: Math.max(32, actionText.implicitHeight)
                    radius: height / 2
                    color: Theme.palette.selectorPanelBackground
                    border.width: 0.5
                    border.color: Theme.palette.hairline
                    Accessible.role: Accessible.Button
                    Accessible.name: actionText.text
                    Accessible.onPressAction: press()
                    function press() { modelData.run() }
                    Text {
                        id: actionText
                        anchors.centerIn: parent
                        text: L10n.string(parent.modelData.key)
                        textFormat: Text.PlainText
                        font: Theme.fonts.metadata
                        color: Theme.primaryText
                        Accessible.ignored: true
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: parent.press()
                    }
                }
            }
        }
    }
}
