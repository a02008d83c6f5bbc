// The toolbar's circular button that copies the agent set-up prompt.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0

RoundButton {
    id: root
    property var model
    contentItem: TolmGlyph { name: Theme.skillIcon; size: 15; color: Theme.primaryText }
    ToolTip.text: L10n.string("companion.onboarding.skill_copy_help")
    ToolTip.visible: skillHover.hovered
    HoverHandler { id: skillHover }
    Accessible.name: L10n.string("companion.onboarding.skill_button")
    Accessible.description: "kiv-skill-prompt"
    onClicked: model.copyPrompt()

    Dialog {
        // A popup keeps the colours it was made with unless it follows its button.
        palette: root.palette
        visible: root.model.copyFailed
        modal: true
        title: L10n.string("companion.onboarding.copy_prompt_failed")
        standardButtons: Dialog.Ok
        onClosed: root.model.dismissAlert()
    }
}
