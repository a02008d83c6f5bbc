// The actions a prose label's selection offers (AgentProseLabel's
// `selectionOffer`), in a row: made by the label's ProseLabelSetup while the
// selection offers any, in the frame that stands it beside the selected
// words over the window's content (selection_actions_frame.h).
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Row {
    id: selectionActions
    required property TextEdit label
    objectName: "message.selection.actions"
    visible: label.selectionOffer.any
    spacing: 4
    Repeater {
        model: [
            {id: "message.selection.annotate", key: "annotation.add", shown: selectionActions.label.selectionOffer.annotate,
             run: selectionActions.label.annotateSelection},
            {id: "message.selection.save-prompt", key: "message.selection.save_prompt", shown: selectionActions.label.selectionOffer.savePrompt,
             run: selectionActions.label.saveSelectionAsPrompt},
            {id: "message.selection.share", key: "common.share", shown: selectionActions.label.selectionOffer.share,
             run: selectionActions.label.shareSelection},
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
