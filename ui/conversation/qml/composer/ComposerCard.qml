// The composer's card: its messages (a failed send, a dictation error, an
// unusable skill, a send still pending), then the panel with the input field
// and the send slot, or the dictation panel while dictating. Every rule is
// the view model's; the field reports its input method's preedit so that
// uncommitted text is never sent.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

ColumnLayout {
    id: root
    property var model
    spacing: Theme.spacing.tight

    ColumnLayout {
        objectName: "fixture.composer.failure"
        visible: root.model.failedText.length > 0
        Layout.fillWidth: true
        spacing: Theme.spacing.inline
        Text {
            text: L10n.string("composer.error.draft_save_kept")
            textFormat: Text.PlainText
            font.family: Theme.fonts.metadata.family
            font.pixelSize: Theme.fonts.metadata.pixelSize
            color: Theme.palette.contentSecondary
        }
        TextEdit {
            Layout.fillWidth: true
            text: root.model.failedText
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: Theme.fonts.metadata.family
            font.pixelSize: Theme.fonts.metadata.pixelSize
            color: Theme.palette.contentPrimary
        }
    }
    Text {
        objectName: "fixture.composer.dictation.error"
        visible: root.model.dictationError
        text: L10n.string("composer.dictation.error")
        textFormat: Text.PlainText
        font.family: Theme.fonts.metadata.family
        font.pixelSize: Theme.fonts.metadata.pixelSize
        color: Theme.palette.contentSecondary
    }
    Text {
        objectName: "fixture.composer.skill.unavailable"
        visible: root.model.skillWarning
        text: L10n.string("composer.skill.unavailable")
        textFormat: Text.PlainText
        font.family: Theme.fonts.metadata.family
        font.pixelSize: Theme.fonts.metadata.pixelSize
        color: Theme.palette.contentSecondary
    }
    Text {
        objectName: "fixture.composer.submission.pending"
        visible: root.model.accepting
        text: L10n.string(root.model.sendOverdue ? "composer.sending_still" : "composer.saving_draft")
        textFormat: Text.PlainText
        font.family: Theme.fonts.metadata.family
        font.pixelSize: Theme.fonts.metadata.pixelSize
        color: Theme.palette.contentSecondary
    }

    Rectangle {
        id: panel
        objectName: "fixture.composer.panel"
        Layout.fillWidth: true
        implicitHeight: Math.max(48, row.implicitHeight + 2 * Theme.spacing.inline)
        radius: root.model.focused ? 23 : 24
        color: Theme.palette.surfaceSecondary
        border.color: Theme.palette.turnDiffRule
        border.width: 1

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 6
            spacing: Theme.spacing.inline
            visible: root.model.dictationState === "idle"

            TextEdit {
                id: input
                objectName: "fixture.composer.input"
                Layout.fillWidth: true
                Layout.minimumHeight: 44
                verticalAlignment: TextEdit.AlignVCenter
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: Theme.fonts.callout.family
                font.pixelSize: Theme.fonts.callout.pixelSize
                color: Theme.palette.contentPrimary
                text: root.model.draft
                Accessible.name: root.model.placeholder
                // Only committed text reaches the draft: the preedit of an
                // input method is not part of `text`.
                onTextChanged: if (!inputMethodComposing) root.model.edit(text)
                onInputMethodComposingChanged: {
                    root.model.inputMethodChanged(inputMethodComposing, preeditText)
                    if (!inputMethodComposing) root.model.edit(text)
                }
                onPreeditTextChanged: root.model.inputMethodChanged(inputMethodComposing, preeditText)
                onActiveFocusChanged: root.model.setFocused(activeFocus)
                Text {
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    visible: input.text.length === 0 && input.preeditText.length === 0
                    text: root.model.placeholder
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: input.font
                    color: Theme.palette.contentSecondary
                }
            }
            MouseArea {
                objectName: "fixture.composer.dictation"
                visible: root.model.micShown
                enabled: root.model.micEnabled
                implicitWidth: 44
                implicitHeight: 44
                onClicked: root.model.startDictation()
                Accessible.role: Accessible.Button
                Accessible.name: L10n.string("composer.dictation")
                TolmGlyph { anchors.centerIn: parent; name: "mic"; color: Theme.palette.contentPrimary }
            }
            MouseArea {
                id: send
                objectName: root.model.slot === "stop" ? "fixture.composer.stop" : root.model.sendAccessibilityID
                visible: root.model.slot !== "none"
                enabled: root.model.slot === "send" && root.model.sendEnabled
                implicitWidth: 44
                implicitHeight: 44
                onClicked: root.model.slot === "stop" ? root.model.interrupt() : root.model.send()
                Accessible.role: Accessible.Button
                Accessible.name: root.model.slot === "stop" ? L10n.string("common.stop") : root.model.sendLabel
                Accessible.description: root.model.composing ? L10n.string("composer.hint.confirm_ime") : ""
                Rectangle {
                    anchors.centerIn: parent
                    width: 92 / 3
                    height: width
                    radius: width / 2
                    color: send.enabled ? Theme.palette.composerAction : Theme.palette.disabledTrack
                    TolmGlyph {
                        anchors.centerIn: parent
                        name: root.model.slot === "stop" ? "stop.fill" : "arrow.up"
                        color: Theme.palette.onAccent
                    }
                }
            }
        }

        RowLayout {
            objectName: "fixture.composer.dictation.bar"
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            visible: root.model.dictationState !== "idle"
            Accessible.name: L10n.string("composer.dictation.listening")
            MouseArea {
                objectName: "fixture.composer.dictation.cancel"
                implicitWidth: 44
                implicitHeight: 44
                onClicked: root.model.cancelDictation()
                Accessible.role: Accessible.Button
                Accessible.name: L10n.string("common.cancel")
                TolmGlyph { anchors.centerIn: parent; name: "xmark"; color: Theme.palette.contentPrimary }
            }
            Item { Layout.fillWidth: true }
            MouseArea {
                objectName: "fixture.composer.dictation.send"
                enabled: root.model.dictationState === "recording"
                implicitWidth: 44
                implicitHeight: 44
                onClicked: root.model.finishDictation()
                Accessible.role: Accessible.Button
                Accessible.name: L10n.string("common.send")
                Rectangle {
                    anchors.centerIn: parent
                    width: 92 / 3
                    height: width
                    radius: width / 2
                    color: parent.enabled ? Theme.palette.composerAction : Theme.palette.disabledTrack
                    TolmGlyph { anchors.centerIn: parent; name: "arrow.up"; color: Theme.palette.onAccent }
                }
            }
        }
    }
}
