// The inputs waiting in one conversation's queue, in a panel: the error line
// of the last failed action, one entry per input (the in-place editor, or
// the main line with its resend, swipe and move actions and one line per
// attachment), the preview row of one edge's swipe actions, and the resend
// confirmation. Every rule and every state lives in PendingQueueModel.
// The entries and their attachment lines are keyed list models laid out by
// positioners: a change makes or lets go of its own rows only, and no
// layout ever holds a row the list let go of.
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

    // The panel's height down to the foot of its first `count` entries (all
    // of it when it holds no more): the room of a list that shows that many.
    function heightOfEntries(count) {
        const last = count > 0 && entries.count > count ? entries.itemAt(count - 1) : null
        return last ? panel.y + last.y + last.height + Theme.spacing.intraTurn : root.implicitHeight
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Qt.alpha(Theme.gray, 0.12)
    }

    Column {
        id: panel
        x: Theme.spacing.intraTurn
        y: Theme.spacing.intraTurn
        width: parent.width - 2 * Theme.spacing.intraTurn
        spacing: Theme.spacing.tight

        Text {
            objectName: "fixture.pending-queue.error"
            visible: root.model.actionError !== ""
            width: panel.width
            text: root.model.actionError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.metadata
            color: Theme.palette.failure
        }

        Repeater {
            id: entries
            model: root.model.entries
            delegate: Column {
                id: entry
                required property int index
                required property string key
                required property string text
                required property var textMarks
                required property bool editing
                required property string statusText
                required property bool showsResend
                required property bool resendEnabled
                required property bool showsSendNow
                required property bool sendNowEnabled
                required property bool showsWithdraw
                required property bool withdrawEnabled
                required property bool showsEdit
                required property bool canMoveUp
                required property bool canMoveDown
                required property var files
                // Dragged by its handle: drawn over the others, moved with the pointer.
                property bool dragging: false
                property real dragOffset: 0
                z: dragging ? 2 : 0
                transform: Translate { y: entry.dragOffset }
                width: panel.width
                topPadding: Theme.spacing.tight
                bottomPadding: Theme.spacing.tight
                spacing: Theme.spacing.tight

                // The editor, alone.
                RowLayout {
                    visible: entry.editing
                    width: entry.width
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
                        onTextChanged: if (entry.editing && text !== root.model.editText) root.model.editText = text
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
                    objectName: "fixture.pending-queue.line." + entry.key
                    visible: !entry.editing
                    width: entry.width
                    // Its own size from the first frame on: the line clips
                    // what it holds, and a row made anew (the owner's new
                    // items) shows its line before the layout runs.
                    implicitWidth: faceRow.implicitWidth
                    implicitHeight: face.implicitHeight
                    clip: true
                    property real offset: 0
                    property real swipeStart: 0
                    readonly property bool swipes: entry.showsSendNow || entry.showsWithdraw
                    readonly property bool hasMenu: entry.showsSendNow || entry.showsWithdraw
                                                    || entry.showsEdit
                    Behavior on offset {
                        enabled: !swipe.active && !Theme.reduceMotion
                        NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
                    }
                    function close() { line.offset = 0 }

                    Item {
                        objectName: "fixture.pending-queue.leading." + entry.key
                        x: 0
                        width: Math.max(0, line.offset)
                        height: line.height
                        clip: true
                        visible: width > 0.5
                        PendingQueueButton {
                            objectName: "fixture.pending-queue.sendnow." + entry.key
                            visible: entry.showsSendNow
                            width: 64
                            height: line.height
                            label: L10n.string("queue.a11y.send_now")
                            symbol: "paperplane.fill"
                            tint: Theme.palette.success
                            enabled: entry.sendNowEnabled
                            onActivated: { line.close(); root.model.sendNow(entry.key) }
                        }
                    }
                    Item {
                        objectName: "fixture.pending-queue.trailing." + entry.key
                        x: line.width + Math.min(0, line.offset)
                        width: Math.max(0, -line.offset)
                        height: line.height
                        clip: true
                        visible: width > 0.5
                        Row {
                            height: line.height
                            PendingQueueButton {
                                objectName: "fixture.pending-queue.delete." + entry.key
                                visible: entry.showsWithdraw
                                width: 64
                                height: line.height
                                label: L10n.string("queue.withdraw")
                                symbol: "trash"
                                tint: Theme.palette.failure
                                enabled: entry.withdrawEnabled
                                onActivated: { line.close(); root.model.withdraw(entry.key) }
                            }
                            PendingQueueButton {
                                objectName: "fixture.pending-queue.edit." + entry.key
                                visible: entry.showsEdit
                                width: 64
                                height: line.height
                                label: L10n.string("common.edit")
                                symbol: "pencil"
                                tint: Theme.palette.inkSecondaryColor
                                onActivated: { line.close(); root.model.startEditing(entry.key) }
                            }
                        }
                    }

                    Item {
                        id: face
                        objectName: "fixture.pending-queue.face." + entry.key
                        x: line.offset
                        width: line.width
                        height: line.height
                        implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, faceRow.implicitHeight)
                        RowLayout {
                            id: faceRow
                            anchors.fill: parent
                            spacing: Theme.spacing.tight
                            MarkedText {
                                Layout.fillWidth: true
                                text: entry.text
                                marks: entry.textMarks
                                maximumLineCount: 1
                                elide: MarkedTextItem.ElideRight
                                font: Theme.fonts.control
                                color: Theme.primaryText
                            }
                            Text {
                                visible: entry.statusText !== ""
                                text: entry.statusText
                                textFormat: Text.PlainText
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                font: Theme.fonts.fine
                                color: Theme.mutedText
                            }
                            PendingQueueButton {
                                objectName: "fixture.pending-queue.retry." + entry.key
                                visible: entry.showsResend
                                label: L10n.string("queue.resend")
                                enabled: entry.resendEnabled
                                onActivated: root.model.requestResend(entry.key)
                            }
                            PendingQueueButton {
                                id: more
                                objectName: "fixture.pending-queue.more." + entry.key
                                visible: line.hasMenu
                                label: L10n.string("common.operations")
                                symbol: "ellipsis"
                                tint: Theme.secondaryText
                                onActivated: lineMenu.popup(more, 0, more.height)
                            }
                            // The handle a row is dragged by into another order.
                            Item {
                                id: handle
                                objectName: "fixture.pending-queue.handle." + entry.key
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
                            const rest = root.model.swipeReleased(entry.key, line.swipeStart + translation.x, line.width)
                            line.offset = rest.offset
                        }
                        onTranslationChanged: if (active) line.offset = root.model.swipeFollowed(entry.key, line.swipeStart + translation.x, line.width)
                    }
                    Menu {
                        id: lineMenu
                        objectName: "fixture.pending-queue.menu." + entry.key
                        MenuItem {
                            objectName: "fixture.pending-queue.menu.sendnow"
                            visible: entry.showsSendNow
                            height: visible ? implicitHeight : 0
                            enabled: entry.sendNowEnabled
                            text: L10n.string("queue.a11y.send_now")
                            onTriggered: root.model.sendNow(entry.key)
                        }
                        MenuItem {
                            objectName: "fixture.pending-queue.menu.edit"
                            visible: entry.showsEdit
                            height: visible ? implicitHeight : 0
                            text: L10n.string("common.edit")
                            onTriggered: root.model.startEditing(entry.key)
                        }
                        MenuItem {
                            objectName: "fixture.pending-queue.menu.withdraw"
                            visible: entry.showsWithdraw
                            height: visible ? implicitHeight : 0
                            enabled: entry.withdrawEnabled
                            text: L10n.string("queue.withdraw")
                            onTriggered: root.model.withdraw(entry.key)
                        }
                    }
                }
                // The move actions, for assistive technologies.
                Item {
                    visible: !entry.editing && entry.canMoveUp
                    width: entry.width
                    Accessible.role: Accessible.Button
                    Accessible.name: L10n.string("queue.a11y.move_up")
                    Accessible.onPressAction: root.model.moveBy(-1, entry.key)
                }
                Item {
                    visible: !entry.editing && entry.canMoveDown
                    width: entry.width
                    Accessible.role: Accessible.Button
                    Accessible.name: L10n.string("queue.a11y.move_down")
                    Accessible.onPressAction: root.model.moveBy(1, entry.key)
                }

                // One line per attachment.
                Repeater {
                    model: entry.files
                    delegate: RowLayout {
                        id: file
                        required property string key
                        required property var strip
                        required property string stateText
                        required property bool showsRetry
                        required property bool retryEnabled
                        required property bool showsSecondButton
                        required property bool secondButtonCancels
                        required property bool secondButtonEnabled
                        visible: !entry.editing
                        width: entry.width
                        // The attachment's picture from the outbox, in a
                        // 72-point square.
                        Item {
                            objectName: "fixture.pending-queue.attachment." + file.key
                            Layout.preferredWidth: 72
                            Layout.preferredHeight: 72
                            clip: true
                            AttachmentStrip {
                                anchors.centerIn: parent
                                width: parent.width
                                model: file.strip
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: file.stateText
                            textFormat: Text.PlainText
                            font: Theme.fonts.metadata
                            color: Theme.secondaryText
                        }
                        PendingQueueButton {
                            visible: file.showsRetry
                            label: L10n.string("common.retry")
                            enabled: file.retryEnabled
                            onActivated: root.model.retryAttachment(entry.key, file.key)
                        }
                        PendingQueueButton {
                            visible: file.showsSecondButton
                            label: L10n.string(file.secondButtonCancels ? "queue.cancel_input" : "common.remove")
                            enabled: file.secondButtonEnabled
                            onActivated: file.secondButtonCancels
                                         ? root.model.cancelInput(entry.key)
                                         : root.model.removeAttachment(entry.key, file.key)
                        }
                    }
                }
            }
        }

        // The preview of one edge's swipe actions, as plain buttons.
        Item {
            visible: root.model.previewRow.id !== undefined
            width: panel.width
            height: preview.implicitHeight + 2 * Theme.spacing.tight
            RowLayout {
                id: preview
                y: Theme.spacing.tight
                width: parent.width
                spacing: Theme.spacing.tight
                readonly property string itemId: root.model.previewRow.id !== undefined ? root.model.previewRow.id : ""
                readonly property bool leading: !!root.model.previewRow.leading
                MarkedText {
                    Layout.fillWidth: true
                    text: root.model.previewRow.text !== undefined ? root.model.previewRow.text : ""
                    marks: root.model.previewRow.textMarks !== undefined ? root.model.previewRow.textMarks : []
                    maximumLineCount: 1
                    elide: MarkedTextItem.ElideRight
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
