// The inputs waiting in one conversation's queue, in a panel: the error line
// of the last failed action, one entry per input (the in-place editor, or
// the main line with its resend, swipe and move actions and one line per
// attachment), the preview row of one edge's swipe actions, and the resend
// confirmation. Every rule and every state lives in PendingQueueModel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model
    // The drawer that embeds the queue scrolls it itself.
    property bool interactive: true
    implicitWidth: 360
    implicitHeight: panel.implicitHeight + 2 * Theme.spacing.intraTurn
    Accessible.role: Accessible.Grouping
    Accessible.name: root.model ? root.model.accessibilityLabel : ""

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Qt.alpha(Theme.gray, 0.12)
    }

    ColumnLayout {
        id: panel
        anchors.fill: parent
        anchors.margins: Theme.spacing.intraTurn
        spacing: Theme.spacing.tight

        Text {
            objectName: "fixture.pending-queue.error"
            visible: root.model.actionError !== ""
            Layout.fillWidth: true
            text: root.model.actionError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.metadata
            color: Theme.palette.failure
        }

        Repeater {
            model: root.model.rows
            delegate: ColumnLayout {
                id: entry
                required property var modelData
                required property int index
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing.tight
                Layout.bottomMargin: Theme.spacing.tight
                spacing: Theme.spacing.tight

                // The editor, alone.
                RowLayout {
                    visible: entry.modelData.editing
                    Layout.fillWidth: true
                    TextArea {
                        objectName: "fixture.pending-queue.editor"
                        Layout.fillWidth: true
                        text: root.model.editText
                        placeholderText: L10n.string("common.edit")
                        wrapMode: TextEdit.Wrap
                        font: Theme.fonts.control
                        color: Theme.primaryText
                        padding: Theme.spacing.field
                        background: Rectangle { radius: 10; color: Qt.alpha(Theme.gray, 0.08) }
                        onTextChanged: if (entry.modelData.editing && text !== root.model.editText) root.model.editText = text
                    }
                    PendingQueueButton {
                        objectName: "fixture.pending-queue.save"
                        label: L10n.string("common.save")
                        enabled: root.model.canSave
                        onActivated: root.model.save()
                    }
                    PendingQueueButton {
                        objectName: "fixture.pending-queue.edit-cancel"
                        label: L10n.string("common.cancel")
                        symbol: "xmark"
                        tint: Theme.secondaryText
                        onActivated: root.model.cancelEditing()
                    }
                }

                // The main line; its swipe actions sit behind it.
                SwipeDelegate {
                    id: line
                    visible: !entry.modelData.editing
                    Layout.fillWidth: true
                    padding: 0
                    background: null
                    swipe.enabled: root.interactive && (entry.modelData.showsSendNow || entry.modelData.showsWithdraw)
                    swipe.left: entry.modelData.showsSendNow ? leadingActions : null
                    swipe.right: entry.modelData.showsWithdraw ? trailingActions : null
                    Component {
                        id: leadingActions
                        Row {
                            height: line.height
                            anchors.left: parent.left
                            PendingQueueButton {
                                objectName: "fixture.pending-queue.sendnow." + entry.modelData.id
                                label: L10n.string("queue.a11y.send_now")
                                symbol: "paperplane.fill"
                                tint: Theme.palette.success
                                enabled: entry.modelData.sendNowEnabled
                                onActivated: { line.swipe.close(); root.model.sendNow(entry.modelData.id) }
                            }
                        }
                    }
                    Component {
                        id: trailingActions
                        Row {
                            height: line.height
                            anchors.right: parent.right
                            PendingQueueButton {
                                objectName: "fixture.pending-queue.delete." + entry.modelData.id
                                label: L10n.string("queue.withdraw")
                                symbol: "trash"
                                tint: Theme.palette.failure
                                enabled: entry.modelData.withdrawEnabled
                                onActivated: { line.swipe.close(); root.model.withdraw(entry.modelData.id) }
                            }
                            PendingQueueButton {
                                objectName: "fixture.pending-queue.edit." + entry.modelData.id
                                label: L10n.string("common.edit")
                                symbol: "pencil"
                                tint: Theme.palette.inkSecondaryColor
                                onActivated: { line.swipe.close(); root.model.startEditing(entry.modelData.id) }
                            }
                        }
                    }
                    contentItem: RowLayout {
                        spacing: Theme.spacing.tight
                        Text {
                            Layout.fillWidth: true
                            text: entry.modelData.text
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font: Theme.fonts.control
                            color: Theme.primaryText
                        }
                        Text {
                            visible: entry.modelData.statusText !== ""
                            text: entry.modelData.statusText
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font: Theme.fonts.fine
                            color: Theme.mutedText
                        }
                        PendingQueueButton {
                            objectName: "fixture.pending-queue.retry." + entry.modelData.id
                            visible: entry.modelData.showsResend
                            label: L10n.string("queue.resend")
                            enabled: entry.modelData.resendEnabled
                            onActivated: root.model.requestResend(entry.modelData.id)
                        }
                    }
                }
                // The move actions, for assistive technologies.
                Item {
                    visible: !entry.modelData.editing && entry.modelData.canMoveUp
                    Layout.preferredHeight: 0
                    Accessible.role: Accessible.Button
                    Accessible.name: L10n.string("queue.a11y.move_up")
                    Accessible.onPressAction: root.model.moveBy(-1, entry.modelData.id)
                }
                Item {
                    visible: !entry.modelData.editing && entry.modelData.canMoveDown
                    Layout.preferredHeight: 0
                    Accessible.role: Accessible.Button
                    Accessible.name: L10n.string("queue.a11y.move_down")
                    Accessible.onPressAction: root.model.moveBy(1, entry.modelData.id)
                }

                // One line per attachment.
                Repeater {
                    model: entry.modelData.editing ? [] : entry.modelData.attachments
                    delegate: RowLayout {
                        id: file
                        required property var modelData
                        Layout.fillWidth: true
                        Rectangle {
                            Layout.preferredWidth: 72
                            Layout.preferredHeight: 72
                            radius: 8
                            clip: true
                            color: Qt.alpha(Theme.gray, 0.08)
                            Text {
                                anchors.fill: parent
                                anchors.margins: 4
                                text: file.modelData.name
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font: Theme.fonts.fine
                                color: Theme.secondaryText
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: file.modelData.stateText
                            textFormat: Text.PlainText
                            font: Theme.fonts.metadata
                            color: Theme.secondaryText
                        }
                        PendingQueueButton {
                            visible: file.modelData.showsRetry
                            label: L10n.string("common.retry")
                            enabled: file.modelData.retryEnabled
                            onActivated: root.model.retryAttachment(entry.modelData.id, file.modelData.id)
                        }
                        PendingQueueButton {
                            visible: file.modelData.secondButton !== ""
                            label: L10n.string(file.modelData.secondButton === "cancelInput" ? "queue.cancel_input"
                                                                                              : "common.remove")
                            enabled: file.modelData.secondButtonEnabled
                            onActivated: file.modelData.secondButton === "cancelInput"
                                         ? root.model.cancelInput(entry.modelData.id)
                                         : root.model.removeAttachment(entry.modelData.id, file.modelData.id)
                        }
                    }
                }
            }
        }

        // The preview of one edge's swipe actions, as plain buttons.
        RowLayout {
            visible: root.model.previewRow.id !== undefined
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacing.tight
            Layout.bottomMargin: Theme.spacing.tight
            spacing: Theme.spacing.tight
            readonly property string itemId: root.model.previewRow.id !== undefined ? root.model.previewRow.id : ""
            readonly property bool leading: root.model.previewRow.edge === "leading"
            Text {
                Layout.fillWidth: true
                text: root.model.previewRow.text !== undefined ? root.model.previewRow.text : ""
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: Theme.fonts.control
                color: Theme.primaryText
            }
            PendingQueueButton {
                objectName: "fixture.pending-queue.delete." + parent.itemId
                visible: !parent.leading
                label: L10n.string("queue.withdraw")
                symbol: "trash"
                tint: Theme.palette.failure
                onActivated: root.model.withdraw(parent.itemId)
            }
            PendingQueueButton {
                objectName: "fixture.pending-queue.edit." + parent.itemId
                visible: !parent.leading
                label: L10n.string("common.edit")
                symbol: "pencil"
                tint: Theme.palette.inkSecondaryColor
                onActivated: root.model.startEditing(parent.itemId)
            }
            PendingQueueButton {
                objectName: "fixture.pending-queue.sendnow." + parent.itemId
                visible: parent.leading
                label: L10n.string("queue.a11y.send_now")
                symbol: "paperplane.fill"
                tint: Theme.palette.success
                enabled: root.model.previewRow.sendNowEnabled === true
                onActivated: root.model.sendNow(parent.itemId)
            }
        }
    }

    Dialog {
        objectName: "fixture.pending-queue.retry-confirm"
        visible: root.model.resendConfirmationShown
        anchors.centerIn: parent
        modal: true
        title: L10n.string("queue.retry_confirm.title")
        onClosed: if (root.model.resendConfirmationShown) root.model.dismissResend()
        footer: DialogButtonBox {
            Button {
                text: L10n.string("queue.retry_confirm.confirm")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: root.model.confirmResend()
            }
            Button {
                text: L10n.string("common.cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: root.model.dismissResend()
            }
        }
    }
}
