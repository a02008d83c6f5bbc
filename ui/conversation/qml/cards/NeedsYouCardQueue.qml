// The pending permission requests as a stack: the current card in front,
// swiped toward the trailing edge to allow (hold) or the leading edge to
// reject (release, then a countdown with undo), the next card peeking out
// behind it, and the status line. Draws from a NeedsYouQueueModel (`model`);
// `currentCard` and `nextCard` are the PermissionCardModels of the two
// requests, in the record presentation, the front one drawing the command
// it approves. In a room that bounds the queue (`maximumHeight`) the front
// card takes what the next card's edge and the status line leave, its text
// scrolling inside it and saying what lies below (PermissionCard).
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

ColumnLayout {
    id: root
    required property var model
    property var currentCard
    property var nextCard
    property real maximumHeight: -1
    spacing: Theme.spacing.intraTurn
    // A mirrored layout swipes the other way round.
    Binding { target: root.model; property: "rightToLeft"; value: root.LayoutMirroring.enabled }
    // What stands beside a front card `height` high: the next card's edge
    // under it (moved down 14 points, shrunk about its middle) and the
    // status line with its gap.
    readonly property real statusHeight: [toastLine, failureLine, submittingLine, receiptLine].reduce(
        (sum, line) => sum + (line.visible ? line.implicitHeight + root.spacing : 0), 0)
    function around(height) {
        return (next.visible ? Math.max(0, next.y - height * (1 - next.scale) / 2) : 0) + root.statusHeight
    }
    // The queue at rest in a room that bounds it, in either form, and with
    // all of its front card's text.
    readonly property real restHeight: front.restHeight + root.around(front.restHeight)
    readonly property real compactRestHeight: front.compactRestHeight + root.around(front.compactRestHeight)
    readonly property real wholeHeight: front.wholeHeight + root.around(front.wholeHeight)

    // A decision's mark in the card's lower trailing corner (beside its
    // record label), as the badge draws it.
    component DecisionMark: Rectangle {
        id: mark
        property bool allows
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.spacing.intraTurn
        width: markRow.implicitWidth + 2 * Theme.tokens.Spacing.swipeBadgeInset
        height: markRow.implicitHeight + 2 * Theme.spacing.block
        radius: height / 2
        color: allows ? Theme.palette.success : Theme.palette.failure
        Accessible.ignored: true
        RowLayout {
            id: markRow
            anchors.centerIn: parent
            TolmGlyph {
                name: mark.allows ? "checkmark.circle.fill" : "xmark.circle.fill"
                color: Theme.palette.onAccent
            }
            Text {
                text: L10n.string(mark.allows ? "common.allow" : "common.deny")
                font: Theme.fonts.heading
                color: Theme.palette.onAccent
            }
        }
    }

    Item {
        id: stack
        Layout.fillWidth: true
        // As tall as the cards reach: the front one, and the next one
        // peeking out under it (moved down 14 points, shrunk about its
        // middle), with no room of its own under them (to the nearest
        // point: the layout would round a fraction up into a blank).
        implicitHeight: Math.round(Math.max(front.implicitHeight,
                                            next.visible ? next.y + next.height * (1 + next.scale) / 2 : 0))

        PermissionCard {
            id: next
            objectName: "needs-you.card.next"
            visible: root.nextCard !== undefined && root.nextCard !== null && root.model.hasNext
            model: root.nextCard ? root.nextCard : root.currentCard
            width: stack.width
            // As tall as the front card, whose text it keeps to: only its
            // edge shows under it.
            maximumHeight: front.implicitHeight
            height: Math.max(implicitHeight, front.implicitHeight)
            scale: 0.96
            y: 14
            enabled: false
            Accessible.ignored: true
        }
        // What the swipe reveals behind the moving card: it stands in the
        // card's place, which the card leaves as it moves.
        Rectangle {
            objectName: "needs-you.backdrop"
            visible: root.model.showsBackdrop
            x: 0
            y: front.y
            width: stack.width
            height: front.height
            radius: 12
            color: root.model.allows ? Theme.palette.success : Theme.palette.failure
            Accessible.ignored: true
            RowLayout {
                anchors.fill: parent
                anchors.margins: Theme.tokens.Spacing.swipeBackdropInset
                Item { visible: !root.model.allows; Layout.fillWidth: true }
                TolmGlyph {
                    name: root.model.decisionGlyph
                    color: Theme.palette.onAccent
                }
                Text {
                    text: L10n.string(root.model.decisionKey)
                    font: Theme.fonts.heading
                    color: Theme.palette.onAccent
                }
                Item { visible: root.model.allows; Layout.fillWidth: true }
            }
        }
        // The moving card's own ground, which moves with it.
        Rectangle {
            id: frontBackground
            x: front.x
            y: front.y
            width: front.width
            height: front.height
            radius: 12
            color: Theme.windowBackground
        }
        PermissionCard {
            id: front
            objectName: "needs-you.card.current"
            model: root.currentCard
            width: stack.width
            maximumHeight: root.maximumHeight < 0 ? -1
                           : Math.max(0, root.maximumHeight - root.around(root.maximumHeight))
            x: root.model.cardOffset
            // While submitting the layer over the stack swallows the
            // pointer and Allow and Deny are gone; the card's text keeps
            // the keyboard's focus that the answer's Allow gave up, so that
            // it stays off the next request's Allow.
            Behavior on x { enabled: !Theme.reduceMotion; NumberAnimation { duration: Theme.tokens.Motion.swipeFeedback * 1000; easing.type: Easing.OutQuad } }
            Accessible.description: L10n.string("permission.swipe_hint")
            Accessible.name: root.model.accessibilityValue
        }
        // The badge that stands for the moving card when motion is reduced.
        Rectangle {
            visible: root.model.showsBadge
            anchors.horizontalCenter: front.horizontalCenter
            y: -12
            width: badge.implicitWidth + 2 * Theme.tokens.Spacing.swipeBadgeInset
            height: badge.implicitHeight + 2 * Theme.spacing.block
            radius: height / 2
            color: root.model.allows ? Theme.palette.success : Theme.palette.failure
            Accessible.ignored: true
            RowLayout {
                id: badge
                anchors.centerIn: parent
                TolmGlyph {
                    name: root.model.decisionGlyph
                    color: Theme.palette.onAccent
                }
                Text {
                    text: L10n.string(root.model.decisionKey)
                    font: Theme.fonts.heading
                    color: Theme.palette.onAccent
                }
            }
        }
        // The swipe gesture, handed to the model.
        MouseArea {
            id: swipe
            anchors.fill: parent
            enabled: root.model.canSwipe
            propagateComposedEvents: true
            property real startX: 0
            property real startY: 0
            property bool dragging: false
            // A press that became a swipe ends there: its click goes to no
            // control under the pointer (an "Undo" the swipe just brought
            // up), while a plain tap reaches the card's buttons below.
            property bool swiped: false
            onPressed: (mouse) => { startX = mouse.x; startY = mouse.y; dragging = false; swiped = false }
            onClicked: (mouse) => { mouse.accepted = swiped }
            onPositionChanged: (mouse) => {
                const dx = mouse.x - startX
                const dy = mouse.y - startY
                if (!dragging && Math.hypot(dx, dy) < 12) return
                dragging = true
                root.model.dragChanged(startX, dx, dy, width)
            }
            onReleased: (mouse) => {
                swiped = dragging
                if (dragging) root.model.dragEnded(startX, mouse.x - startX, mouse.y - startY, width)
                dragging = false
            }
            onCanceled: { if (dragging) root.model.dragCutOff(); dragging = false }
            Component.onDestruction: if (dragging) root.model.dragCutOff()
        }
        // Allow and deny for the keyboard and assistive technologies, which
        // cannot swipe: present only while the current card takes input and
        // the request has exactly one action of that kind. Each covers the
        // card; the one that holds the focus shows what it does as the
        // badge does, where the ring goes round it.
        Item {
            objectName: "needs-you.allow-action"
            visible: root.model.canSwipe && root.model.canAllow
            anchors.fill: front
            readonly property bool approves: true
            readonly property Item focusRingItem: allowMark
            readonly property real focusRingRadius: allowMark.radius
            Accessible.role: Accessible.Button
            Accessible.name: L10n.string("common.allow")
            Accessible.onPressAction: root.model.confirm("allow")
            KeyPress.onPressed: root.model.confirm("allow")
            DecisionMark {
                id: allowMark
                objectName: "needs-you.allow-mark"
                visible: parent.activeFocus
                allows: true
            }
        }
        Item {
            objectName: "needs-you.deny-action"
            visible: root.model.canSwipe && root.model.canReject
            anchors.fill: front
            readonly property Item focusRingItem: denyMark
            readonly property real focusRingRadius: denyMark.radius
            Accessible.role: Accessible.Button
            Accessible.name: L10n.string("common.deny")
            Accessible.onPressAction: root.model.confirm("reject")
            KeyPress.onPressed: root.model.confirm("reject")
            DecisionMark {
                id: denyMark
                objectName: "needs-you.deny-mark"
                visible: parent.activeFocus
                allows: false
            }
        }
        // While submitting, the stack takes no input.
        MouseArea {
            anchors.fill: parent
            visible: root.model.isSubmitting
            Accessible.ignored: true
        }
        Accessible.role: Accessible.Grouping
    }

    // The status line.
    Rectangle {
        id: toastLine
        objectName: "needs-you.reject-toast"
        visible: root.model.showsRejectToast
        Layout.fillWidth: true
        implicitHeight: toast.implicitHeight + 2 * Theme.spacing.intraTurn
        radius: 10
        color: ConversationStyle.systemFills[2]
        RowLayout {
            id: toast
            anchors.fill: parent
            anchors.margins: Theme.spacing.intraTurn
            Text {
                Layout.fillWidth: true
                text: root.model.statusText
                textFormat: Text.PlainText
                font: Theme.fonts.control
                color: Theme.primaryText
            }
            MouseArea {
                objectName: "needs-you.undo"
                implicitWidth: undoLabel.implicitWidth
                implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, undoLabel.implicitHeight)
                onClicked: root.model.undo()
                KeyPress.onPressed: root.model.undo()
                Accessible.role: Accessible.Button
                Accessible.name: undoLabel.text
                Accessible.onPressAction: root.model.undo()
                Text { id: undoLabel; anchors.centerIn: parent; text: L10n.string("permission.undo"); font: Theme.fonts.control; color: Theme.palette.accent !== undefined ? Theme.palette.accent : Theme.primaryText }
            }
        }
    }
    RowLayout {
        id: failureLine
        visible: root.model.showsFailure
        TolmGlyph { name: "exclamationmark.triangle"; color: Theme.palette.failure }
        Text { objectName: "needs-you.error"; text: root.model.statusText; textFormat: Text.PlainText; font: Theme.fonts.control; color: Theme.palette.failure }
    }
    RowLayout {
        id: submittingLine
        objectName: "needs-you.submitting"
        visible: root.model.showsSubmitting
        TolmGlyph { name: "hourglass"; color: Theme.secondaryText }
        Text { textFormat: Text.PlainText; text: root.model.statusText; font: Theme.fonts.control; color: Theme.secondaryText }
    }
    RowLayout {
        id: receiptLine
        objectName: "needs-you.receipt"
        visible: root.model.showsReceipt
        readonly property color ink: root.model.receiptInk.length > 0 ? Theme.palette[root.model.receiptInk]
                                                                      : Theme.secondaryText
        TolmGlyph {
            name: root.model.receiptGlyph
            color: parent.ink
        }
        Text { textFormat: Text.PlainText; text: root.model.statusText; font: Theme.fonts.control; color: parent.ink; Accessible.name: text }
    }
}
