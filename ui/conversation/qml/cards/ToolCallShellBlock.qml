// The detail of a call that ran a shell command: a terminal-like panel with
// the command after a prompt (without a command the host's summary, no
// prompt before it, under a line that says the command is not shown), its
// copy button, the description and captions,
// the captured output (sideways scrolling; a fixed height when long), a
// cutoff notice and a footer with the output's copy button and the result.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var blocks
    readonly property var shell: root.blocks ? root.blocks.shell : null
    property bool stateRunning: false
    readonly property real scale: Theme.textScale
    readonly property var tokens: Theme.tokens.ToolCardShell
    readonly property real pointSize: root.tokens.bodyPointSize * root.scale
    objectName: "fixture.tool-call.details"
    implicitHeight: visible ? panel.implicitHeight + Theme.spacing.tight : 0
    Accessible.role: Accessible.Grouping

    Rectangle {
        id: panel
        y: Theme.spacing.tight
        width: root.width
        implicitHeight: column.implicitHeight + root.tokens.topInset + root.tokens.bottomInset
        radius: root.tokens.cornerRadius
        border.width: root.tokens.borderWidth
        border.color: Theme.palette.toolOutputBorder
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.palette.surfaceSecondary }
            GradientStop { position: 1; color: Theme.palette.toolOutputBottom }
        }

        ColumnLayout {
            id: column
            x: root.tokens.inset
            y: root.tokens.topInset
            width: panel.width - 2 * root.tokens.inset
            spacing: 0

            Text {
                Layout.bottomMargin: root.tokens.titleGap
                text: L10n.string("tool_card.shell.title")
                font.pixelSize: Theme.fonts.callout.pixelSize
                font.weight: Font.Medium
                color: Theme.palette.toolOutputCaption
            }
            Text {
                objectName: "fixture.tool-call.command-not-shown"
                visible: root.shell && root.shell.commandIsSummary
                Layout.fillWidth: true
                text: L10n.string("tool_card.shell.command_not_shown")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.fine
                color: Theme.palette.toolOutputCaption
            }
            MarkedText {
                objectName: "fixture.tool-call.shell-command"
                visible: root.shell && root.shell.commandLine !== ""
                Layout.fillWidth: true
                Layout.bottomMargin: root.shell && root.shell.hasShellCommand ? 0 : root.tokens.outputGap
                text: root.shell ? root.shell.commandLine : ""
                marks: root.shell ? root.shell.commandLineMarks : []
                wrapMode: MarkedTextItem.WrapAnywhere
                font.family: Theme.fonts.code.family
                font.pixelSize: root.pointSize
                color: Theme.palette.contentPrimary
            }
            ToolCallCopyButton {
                objectName: "fixture.tool-call.copy-command"
                visible: root.shell && root.shell.showsCopyCommand
                text: L10n.string("tool_card.shell.copy_command")
                onActivated: root.shell.copyCommand()
            }
            Text {
                visible: root.blocks && root.blocks.description !== ""
                Layout.fillWidth: true
                Layout.bottomMargin: root.tokens.outputGap
                text: root.blocks ? root.blocks.description : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.control
                color: root.blocks && root.blocks.descriptionProminent ? Theme.primaryText : Theme.palette.contentSecondary
            }
            Column {
                visible: root.blocks && root.blocks.captions.length > 0
                Layout.bottomMargin: root.tokens.outputGap
                spacing: Theme.spacing.tight
                Repeater {
                    model: root.blocks ? root.blocks.captions : []
                    delegate: Text {
                        required property string modelData
                        text: modelData
                        textFormat: Text.PlainText
                        font: Theme.fonts.fine
                        color: Theme.palette.toolOutputCaption
                    }
                }
            }
            Flickable {
                id: output
                objectName: "fixture.tool-call.shell-output"
                visible: root.shell && root.shell.output !== ""
                Layout.fillWidth: true
                Layout.preferredHeight: root.shell && root.shell.isLong ? root.tokens.outputViewportHeight * root.scale
                                                                          : outputText.implicitHeight
                contentWidth: outputText.implicitWidth
                contentHeight: outputText.implicitHeight
                clip: true
                flickableDirection: root.shell && root.shell.isLong ? Flickable.HorizontalAndVerticalFlick
                                                                      : Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                // What the command printed, its invisible controls drawn as
                // marks on their tint (read only; "Copy output" copies it).
                TextEdit {
                    id: outputText
                    readOnly: true
                    selectByMouse: false
                    activeFocusOnPress: false
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.NoWrap
                    font.family: Theme.fonts.code.family
                    font.pixelSize: root.pointSize
                    color: Theme.palette.contentSecondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root.shell ? root.shell.output : ""
                    StyledDocument {
                        target: outputText.textDocument
                        text: root.shell ? root.shell.styledOutput : undefined
                    }
                }
            }
            Text {
                visible: root.blocks && root.blocks.truncated
                text: root.blocks ? root.blocks.cutoffText : ""
                textFormat: Text.PlainText
                font: Theme.fonts.fine
                color: Theme.palette.toolOutputCaption
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: root.shell && root.shell.isLong ? root.tokens.scrollableStatusGap : root.tokens.statusGap
                spacing: Theme.spacing.tight
                ToolCallCopyButton {
                    objectName: "fixture.tool-call.copy-output"
                    visible: root.shell && root.shell.output !== ""
                    text: L10n.string("tool_card.shell.copy_output")
                    onActivated: root.shell.copyOutput()
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: Theme.spacing.tight }
                Text {
                    objectName: "fixture.tool-call.shell-state"
                    text: root.shell ? root.shell.resultLabel : ""
                    textFormat: Text.PlainText
                    font: Theme.fonts.fine
                    color: Theme.palette.toolOutputCaption
                }
            }
        }
    }
}
