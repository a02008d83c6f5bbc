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
            id: entries
            model: root.model.rows
            delegate: ColumnLayout {
                id: entry
                required property var modelData
                required property int index
                // Dragged by its handle: drawn over the others, moved with the pointer.
                property bool dragging: false
                property real dragOffset: 0
                z: dragging ? 2 : 0
                transform: Translate { y: entry.dragOffset }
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

                // The main line; its swipe actions sit behind it. The line
                // follows a horizontal drag over them (the rules are the
                // model's: how far, where it rests, a full swipe running the
                // edge's first action). On the desktop the same actions are
                // in the line's menu: its "more" button, a secondary click or
                // a long press.
                Item {
                    id: line
                    objectName: "fixture.pending-queue.line." + entry.modelData.id
                    visible: !entry.modelData.editing
                    Layout.fillWidth: true
                    // Its own size from the first frame on: the line clips
                    // what it holds, and a row made anew (the owner's new
                    // items) shows its line before the layout runs.
                    implicitWidth: faceRow.implicitWidth
                    implicitHeight: face.implicitHeight
                    clip: true
                    property real offset: 0
                    property real swipeStart: 0
                    readonly property bool swipes: entry.modelData.showsSendNow || entry.modelData.showsWithdraw
                    readonly property bool hasMenu: entry.modelData.showsSendNow || entry.modelData.showsWithdraw
                                                    || entry.modelData.showsEdit
                    Behavior on offset {
                        enabled: !swipe.active && !Theme.reduceMotion
                        NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
                    }
                    function close() { line.offset = 0 }

                    Item {
                        objectName: "fixture.pending-queue.leading." + entry.modelData.id
                        x: 0
                        width: Math.max(0, line.offset)
                        height: line.height
                        clip: true
                        visible: width > 0.5
                        PendingQueueButton {
                            objectName: "fixture.pending-queue.sendnow." + entry.modelData.id
                            visible: entry.modelData.showsSendNow
                            width: 64
                            height: line.height
                            label: L10n.string("queue.a11y.send_now")
                            symbol: "paperplane.fill"
                            tint: Theme.palette.success
                            enabled: entry.modelData.sendNowEnabled
                            onActivated: { line.close(); root.model.sendNow(entry.modelData.id) }
                        }
                    }
                    Item {
                        objectName: "fixture.pending-queue.trailing." + entry.modelData.id
                        x: line.width + Math.min(0, line.offset)
                        width: Math.max(0, -line.offset)
                        height: line.height
                        clip: true
                        visible: width > 0.5
                        Row {
                            height: line.height
                            PendingQueueButton {
                                objectName: "fixture.pending-queue.delete." + entry.modelData.id
                                visible: entry.modelData.showsWithdraw
                                width: 64
                                height: line.height
                                label: L10n.string("queue.withdraw")
                                symbol: "trash"
                                tint: Theme.palette.failure
                                enabled: entry.modelData.withdrawEnabled
                                onActivated: { line.close(); root.model.withdraw(entry.modelData.id) }
                            }
                            PendingQueueButton {
                                objectName: "fixture.pending-queue.edit." + entry.modelData.id
                                visible: entry.modelData.showsEdit
                                width: 64
                                height: line.height
                                label: L10n.string("common.edit")
                                symbol: "pencil"
                                tint: Theme.palette.inkSecondaryColor
                                onActivated: { line.close(); root.model.startEditing(entry.modelData.id) }
                            }
                        }
                    }

                    Item {
                        id: face
                        objectName: "fixture.pending-queue.face." + entry.modelData.id
                        x: line.offset
                        width: line.width
                        height: line.height
                        implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, faceRow.implicitHeight)
                        RowLayout {
                            id: faceRow
                            anchors.fill: parent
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
                            PendingQueueButton {
                                id: more
                                objectName: "fixture.pending-queue.more." + entry.modelData.id
                                visible: line.hasMenu
                                label: L10n.string("common.operations")
                                symbol: "ellipsis"
                                tint: Theme.secondaryText
                                onActivated: lineMenu.popup(more, 0, more.height)
                            }
                            // The handle a row is dragged by into another order.
                            Item {
                                id: handle
                                objectName: "fixture.pending-queue.handle." + entry.modelData.id
                                visible: root.model.reorderable
                                implicitWidth: Theme.tokens.Spacing.minimumHit
                                implicitHeight: Theme.tokens.Spacing.minimumHit
                                Accessible.ignored: true
                                Column {
                                    anchors.centerIn: parent
                                    spacing: 3
                                    Repeater {
                                        model: 3
                                        Rectangle { width: 16; height: 2; radius: 1; color: Theme.palette.contentTertiary }
                                    }
                                }
                                DragHandler {
                                    id: reorder
                                    objectName: "fixture.pending-queue.reorder"
                                    target: null
                                    xAxis.enabled: false
                                    grabPermissions: PointerHandler.CanTakeOverFromAnything
                                    onTranslationChanged: if (active) entry.dragOffset = translation.y
                                    onActiveChanged: {
                                        if (active) {
                                            entry.dragging = true
                                            return
                                        }
                                        const middles = []
                                        for (let k = 0; k < entries.count; ++k) {
                                            const shown = entries.itemAt(k)
                                            middles.push(shown.y + shown.height / 2)
                                        }
                                        const at = entry.y + entry.height / 2 + translation.y
                                        entry.dragging = false
                                        entry.dragOffset = 0
                                        root.model.dropRow(entry.index, middles, at)
                                    }
                                }
                            }
                        }
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            enabled: line.hasMenu
                            onTapped: (point) => lineMenu.popup(face, point.position.x, point.position.y)
                        }
                        TapHandler {
                            acceptedDevices: PointerDevice.TouchScreen
                            enabled: line.hasMenu
                            onLongPressed: lineMenu.popup(face, point.position.x, point.position.y)
                        }
                    }
                    DragHandler {
                        id: swipe
                        target: null
                        yAxis.enabled: false
                        enabled: root.interactive && line.swipes
                        onActiveChanged: {
                            if (active) {
                                line.swipeStart = line.offset
                                return
                            }
                            const rest = root.model.swipeReleased(entry.modelData.id, line.swipeStart + translation.x, line.width)
                            line.offset = rest.offset
                        }
                        onTranslationChanged: if (active) line.offset = root.model.swipeFollowed(entry.modelData.id, line.swipeStart + translation.x, line.width)
                    }
                    Menu {
                        id: lineMenu
                        objectName: "fixture.pending-queue.menu." + entry.modelData.id
                        MenuItem {
                            objectName: "fixture.pending-queue.menu.sendnow"
                            visible: entry.modelData.showsSendNow
                            height: visible ? implicitHeight : 0
                            enabled: entry.modelData.sendNowEnabled
                            text: L10n.string("queue.a11y.send_now")
                            onTriggered: root.model.sendNow(entry.modelData.id)
                        }
                        MenuItem {
                            objectName: "fixture.pending-queue.menu.edit"
                            visible: entry.modelData.showsEdit
                            height: visible ? implicitHeight : 0
                            text: L10n.string("common.edit")
                            onTriggered: root.model.startEditing(entry.modelData.id)
                        }
                        MenuItem {
                            objectName: "fixture.pending-queue.menu.withdraw"
                            visible: entry.modelData.showsWithdraw
                            height: visible ? implicitHeight : 0
                            enabled: entry.modelData.withdrawEnabled
                            text: L10n.string("queue.withdraw")
                            onTriggered: root.model.withdraw(entry.modelData.id)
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
                        // The attachment's picture from the outbox, in a
                        // 72-point square.
                        Item {
                            objectName: "fixture.pending-queue.attachment." + file.modelData.id
                            Layout.preferredWidth: 72
                            Layout.preferredHeight: 72
                            clip: true
                            AttachmentStrip {
                                anchors.centerIn: parent
                                width: parent.width
                                model: file.modelData.strip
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
                            visible: file.modelData.showsSecondButton
                            label: L10n.string(file.modelData.secondButtonCancels ? "queue.cancel_input"
                                                                                              : "common.remove")
                            enabled: file.modelData.secondButtonEnabled
                            onActivated: file.modelData.secondButtonCancels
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
            readonly property bool leading: !!root.model.previewRow.leading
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
