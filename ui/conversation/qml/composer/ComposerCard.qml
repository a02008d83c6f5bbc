// The composer's card: its messages (a failed send, a dictation error, an
// unusable skill, the plan notice, a send still pending, the stop message),
// the staged attachments while focused, then the panel with the input field
// and the tool row, or the dictation panel while dictating. Over the panel
// the slash or skill suggestions; over the card the plus popover.
//
// Every rule is the view model's and its parts' (`sending`, `menus`,
// `attachments`, `annotations`, `placement`, `settings`), each handed to the
// view that draws it: which tools the row holds, what the popover lists,
// which rows are enabled. The one input field keeps its place
// in the item tree in both postures (idle: in the row after the plus button;
// focused: on a line of its own), so its focus and input method survive the
// change. The field and the composer share the draft and its selection both
// ways; the field reports its input method's preedit so that uncommitted
// text is never sent.
//
// Around the card the owner's views: its top accessory in the room kept
// above the card (its measured height), its top overlay above that, and its
// feedback panel over the panel. The card reports its measurements to the
// view model's `placement`: the accessory's height, the input's metrics (which the owner's
// attention layout reads as `inputMetrics`) and the tool row's frame.
import QtQuick
import QtQuick.Controls
import QtQml
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model
    readonly property bool focusedPosture: root.model.focused
    // The full-screen editor: the card fills the owner's space and the input
    // keeps its own line, with or without focus.
    readonly property bool fullscreen: root.model.fullscreen
    readonly property var posture: root.model.posture
    readonly property bool ownLine: root.posture.fieldOnOwnLine
    readonly property var surfaceFill: root.model.surfaceFills[Theme.dark ? "dark" : "light"]
    readonly property bool dictating: root.sending.dictating
    readonly property var pieces: root.model.toolPieces
    readonly property var settings: root.model.settings
    readonly property var sending: root.model.sending
    readonly property var attachments: root.model.attachments
    readonly property var menus: root.model.menus
    readonly property var annotations: root.model.annotations
    readonly property var placement: root.model.placement

    function hasPiece(name) { return root.pieces.indexOf(name) >= 0 }

    // The card's motion: the view model says what the last change animates
    // (the posture after a change of focus, the input's line after a
    // composition began or ended) and for how long; the values below only
    // follow the posture, through that animation or at once.
    readonly property var motion: root.model.cardMotion
    Binding { target: root.model; property: "reduceMotion"; value: Theme.reduceMotion }
    property real shownInset: root.posture.inset
    property real shownBottomInset: root.posture.bottomInset
    property real shownCornerRadius: root.posture.cornerRadius
    Behavior on shownInset { enabled: root.motion.posture; CardMotionAnimation { id: insetMotion; motion: root.motion } }
    Behavior on shownBottomInset {
        enabled: root.motion.posture
        CardMotionAnimation { id: bottomInsetMotion; motion: root.motion }
    }
    Behavior on shownCornerRadius { enabled: root.motion.posture; CardMotionAnimation { motion: root.motion } }
    // The card's height is moving by its own motion (an owner that animates
    // its height changes leaves these to it).
    readonly property bool moving: insetMotion.running || bottomInsetMotion.running || panelMotion.running
                                   || lineMotion.running
    component CardMotionAnimation: NumberAnimation {
        property var motion
        duration: motion.duration
        easing.type: Easing.BezierSpline
        easing.bezierCurve: motion.curve
    }

    implicitHeight: root.placement.topPadding + card.implicitHeight + card.anchors.bottomMargin
    // A panel stands over the card's top edge across its width (the skill
    // search, the slash commands, the feedback panel): what the owner
    // stands beside that edge yields to it.
    readonly property bool panelAboveShown: root.placement.skillPanelShown || root.placement.slashPanelShown
                                            || root.placement.feedbackPanelShown

    // The owner takes the conversation's keys the field hands on (Page Up
    // and Page Down while the draft needs no paging, Control+Home and
    // Control+End over an empty one, composer_keys.h): they come as
    // `conversationKey`.
    property bool ownerScrolls: false
    signal conversationKey(int key, int modifiers)

    // Escape closes the open panel or the slash commands (the field lets
    // the key pass on).
    Keys.onEscapePressed: (event) => { event.accepted = root.model.escapePressed() }

    // The field takes the focus the keyboard had on a control that went
    // (an answered request's card).
    function takeFocus() { input.forceActiveFocus(Qt.OtherFocusReason) }
    // The controller moves focus too (entry focus, the count button, the goal
    // row): the field follows it.
    function followFocus() {
        if (root.model.focused && !input.activeFocus) input.forceActiveFocus()
        else if (!root.model.focused && input.activeFocus) input.focus = false
    }
    Connections {
        target: root.model
        function onChanged() {
            input.follow()
            root.followFocus()
        }
    }
    // The card on screen: the view model may start its entry focus.
    Component.onCompleted: {
        root.model.cardShown()
        root.followFocus()
        Qt.callLater(root.reportToolRow)
    }
    Component.onDestruction: if (root.model) root.model.cardHidden()
    // Keys typed while the entry focus is on its way wait for the input.
    EntryKeyHold { holding: root.model.entryFocusPending }

    ColumnLayout {
        id: card
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.top: root.fullscreen ? parent.top : undefined
        anchors.topMargin: root.placement.topPadding
        anchors.leftMargin: root.shownInset
        anchors.rightMargin: root.shownInset
        anchors.bottomMargin: root.shownBottomInset
        spacing: Theme.spacing.tight

        ColumnLayout {
            objectName: "fixture.composer.failure"
            visible: root.sending.failedText.length > 0
            Layout.fillWidth: true
            spacing: Theme.spacing.inline
            ComposerNote { text: L10n.string("composer.error.draft_save_kept") }
            TextEdit {
                Layout.fillWidth: true
                text: root.sending.failedText
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.family: Theme.fonts.metadata.family
                font.pixelSize: Theme.fonts.metadata.pixelSize
                color: Theme.palette.contentPrimary
            }
        }
        ComposerNote {
            objectName: "fixture.composer.dictation.error"
            visible: root.sending.dictationError
            text: L10n.string("composer.dictation.error")
        }
        ComposerNote {
            objectName: "fixture.composer.skill.unavailable"
            visible: root.model.skillWarning
            text: L10n.string("composer.skill.unavailable")
        }
        ComposerNote {
            objectName: "fixture.composer.plan.notice"
            visible: root.menus.planNotice.length > 0
            text: root.menus.planNotice
        }
        ComposerPendingLine {
            visible: root.sending.accepting
            sending: root.sending
        }
        QueuedChipRow {
            visible: root.model.queueChipShown
            text: root.model.queueChipText
            toggles: root.model.queueChipToggles
            onToggled: root.model.toggleQueue()
        }
        ComposerNote {
            objectName: "fixture.composer.stop-message"
            visible: text.length > 0
            text: root.sending.stopMessage
        }

        ComposerAttachmentStrip {
            visible: root.attachments.staged.length > 0
            Layout.fillWidth: true
            model: root.attachments
        }

        // The focused extras: the provider pill, else the model's feedback.
        ComposerProviderPill {
            visible: root.settings.providerRowShown
            settings: root.settings
        }
        Repeater {
            model: root.settings.feedbackLines
            RowLayout {
                required property var modelData
                objectName: "fixture.composer.model-feedback"
                Layout.fillWidth: true
                spacing: Theme.spacing.tight
                TolmGlyph { name: parent.modelData.glyph; symbolSize: Theme.fonts.metadata.pixelSize; color: Theme.palette.waiting }
                Text {
                    Layout.fillWidth: true
                    text: parent.modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.fonts.metadata
                    color: Theme.palette.waiting
                }
            }
        }

        Item {
            id: panel
            objectName: "fixture.composer.panel"
            Layout.fillWidth: true
            Layout.fillHeight: root.fullscreen
            implicitHeight: root.dictating ? Theme.tokens.Composer.idleHeight
                            : root.ownLine || root.annotations.chipShown ? column.implicitHeight
                            : Theme.tokens.Composer.idleHeight
            Behavior on implicitHeight {
                enabled: root.motion.posture
                CardMotionAnimation { id: panelMotion; motion: root.motion }
            }

            // The surface by the view model's case: the full-screen and the
            // focused dark fills, the new thread's gradients, else the panel
            // material's ground (nothing of the rows behind shows through) with a
            // faint border.
            ComposerSurfaceItem {
                objectName: "fixture.composer.surface"
                anchors.fill: parent
                radius: root.dictating ? root.posture.dictationCornerRadius : root.shownCornerRadius
                readonly property color primaryBorder: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g,
                                                               Theme.primaryText.b,
                                                               Theme.tokens.Composer.panelStrokeOpacity)
                fillColor: root.surfaceFill.fullscreenDark ? Theme.composer.fullscreenDarkFill
                           : root.surfaceFill.focusedDark ? Theme.composer.focusedDarkFill
                           : ConversationStyle.panelGround(Theme.dark ? Theme.tokens.Composer.darkPanelOpacity : 1)
                fillGradient: root.surfaceFill.newThreadFocusedDark ? Theme.composer.newThreadFocusedDarkFill : ({})
                strokeColor: root.surfaceFill.fullscreenDark ? "transparent" : primaryBorder
                strokeGradient: root.surfaceFill.newThreadFocusedDark ? Theme.composer.newThreadFocusedDarkStroke : ({})
                strokeWidth: Theme.tokens.Composer.panelStrokeWidth
            }

            // The one input field, placed over the focused line (inside the
            // line's top and bottom padding, which stay as the text scrolls)
            // or the row's field slot. A text taller than its place scrolls
            // inside it, as far as keeps the caret in view (and as the wheel
            // takes it). Before the row in the item tree, so that Tab goes
            // from the field to the row's tools; drawn over them.
            Item {
                id: inputView
                objectName: "fixture.composer.input-view"
                z: 1
                readonly property real textTop: root.ownLine ? Theme.tokens.Composer.focusedTextTopInset : 0
                readonly property real textBottom: root.ownLine ? Theme.tokens.Composer.focusedTextBottomInset : 0
                // Its place inside the line's padding; the wrapped text shows
                // in whole lines of it, none cut at the place's top or foot.
                readonly property real placeHeight: (root.ownLine ? focusedLine.height : fieldSlot.height) - textTop - textBottom
                readonly property real lineHeight: input.lineCount > 0 ? input.contentHeight / input.lineCount
                                                                       : inputLine.lineSpacing
                x: root.ownLine ? focusedLine.x : toolLine.x + fieldPiece.x + fieldSlot.x
                y: (root.ownLine ? focusedLine.y : toolLine.y + fieldPiece.y + fieldRow.y + fieldSlot.y) + textTop
                width: root.ownLine ? focusedLine.width : fieldSlot.width
                height: root.ownLine ? root.placement.wholeLinesHeight(placeHeight, lineHeight) : placeHeight
                visible: !root.dictating
                clip: true
                opacity: root.model.effortOpen ? Theme.tokens.Opacity.veiled : 1
                property real scroll: 0
                function followCaret() {
                    const caret = input.cursorRectangle
                    scroll = root.placement.fieldScroll(scroll, caret.y, caret.y + caret.height, height, input.height)
                }
                onHeightChanged: followCaret()
                WheelHandler {
                    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                    onWheel: (event) => {
                        const furthest = Math.max(input.height - inputView.height, 0)
                        inputView.scroll = Math.max(0, Math.min(furthest, inputView.scroll - event.pixelDelta.y
                                                                - (event.pixelDelta.y === 0 ? event.angleDelta.y / 4 : 0)))
                    }
                }
                TextEdit {
                    id: input
                    objectName: "fixture.composer.input"
                    y: -inputView.scroll
                    width: inputView.width
                    height: Math.max(inputView.height, contentHeight + topPadding + bottomPadding)
                    onCursorRectangleChanged: inputView.followCaret()
                    onHeightChanged: {
                        inputView.followCaret()
                        Qt.callLater(measure)
                    }
                    verticalAlignment: root.ownLine ? TextEdit.AlignTop : TextEdit.AlignVCenter
                    textFormat: TextEdit.PlainText
                    wrapMode: root.ownLine ? TextEdit.Wrap : TextEdit.NoWrap
                    font.family: Theme.fonts.callout.family
                    font.pixelSize: Theme.fonts.callout.pixelSize
                    color: Theme.palette.contentPrimary
                    activeFocusOnTab: true
                    Accessible.role: Accessible.EditableText
                    Accessible.name: root.model.placeholder
                    // The ring of the keyboard's focus goes round the panel.
                    readonly property Item focusRingItem: panel
                    readonly property real focusRingRadius: root.dictating ? root.posture.dictationCornerRadius
                                                                          : root.shownCornerRadius
                    // The keys of a chat client's field (the view model's
                    // rules): what is left to the field here.
                    Keys.onPressed: (event) => {
                        const composingNow = inputMethodComposing || preeditText.length > 0
                        const left = root.model.inputKey(event.key, event.modifiers, composingNow, {
                            overflows: input.height > inputView.height + 0.5,
                            empty: length === 0 && !composingNow,
                            ownerScrolls: root.ownerScrolls
                        })
                        event.accepted = left.accepted
                        if (left.newLine) {
                            const at = selectionStart
                            remove(selectionStart, selectionEnd)
                            insert(at, "\n")
                            cursorPosition = at + 1
                        } else if (left.commit) {
                            Qt.inputMethod.commit()
                        } else if (left.focusNext || left.focusPrevious) {
                            const next = nextItemInFocusChain(left.focusNext)
                            if (next && next !== input)
                                next.forceActiveFocus(left.focusNext ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                        } else if (left.pageUp || left.pageDown) {
                            const caret = cursorRectangle
                            cursorPosition = positionAt(caret.x, root.placement.fieldPage(
                                caret.y + caret.height / 2, inputView.height, inputView.lineHeight, left.pageUp))
                        } else if (left.conversation) {
                            root.conversationKey(event.key, event.modifiers)
                        }
                    }
                    // The field and the composer share one draft and one
                    // selection. The field tells every edit, caret move and
                    // input-method step (its preedit is not part of `text`: the
                    // composer keeps it out of the draft); it takes a draft the
                    // composer replaced, and a caret the composer placed itself
                    // (at the end of a replaced draft when it placed none). Its
                    // text is never bound: a binding would put the caret at 0 on
                    // every replacement. A selection the field told is never
                    // handed back to it: the field's signals come one by one (the
                    // text before the caret), so what it told first may be
                    // behind what it has.
                    property bool following: false
                    property int placedCaret: -1
                    function follow() {
                        if (inputMethodComposing || preeditText.length > 0) return
                        const draft = root.model.draft
                        const start = root.model.selectionStart
                        const end = root.model.selectionEnd
                        const replaced = text !== draft
                        const placed = root.model.caretRevision !== placedCaret && start >= 0 && end <= draft.length
                        placedCaret = root.model.caretRevision
                        if (!replaced && !placed) return
                        following = true
                        if (replaced) text = draft
                        if (placed) select(start, end)
                        else cursorPosition = length
                        following = false
                        report()
                    }
                    function report() {
                        if (!following) root.model.fieldChanged(text, selectionStart, selectionEnd, preeditText)
                    }
                    onTextChanged: report()
                    onSelectionStartChanged: report()
                    onSelectionEndChanged: report()
                    onCursorPositionChanged: report()
                    onInputMethodComposingChanged: report()
                    onPreeditTextChanged: report()
                    onActiveFocusChanged: root.model.setFocused(activeFocus)
                    // What the text wants with its padding (the budgets
                    // keep the field's 44 points; the padding shows in what
                    // its lines leave), what it is shown at, one line and
                    // the lines it has.
                    function measure() {
                        const padding = inputView.textTop + inputView.textBottom
                        root.placement.inputMeasured(contentHeight + padding, inputView.placeHeight + padding,
                                                 inputLine.lineSpacing, lineCount)
                    }
                    // After the layout pass that moved them, once for all moves.
                    onContentHeightChanged: Qt.callLater(measure)
                    Connections {
                        target: inputView
                        function onHeightChanged() { Qt.callLater(input.measure) }
                    }
                    onLineCountChanged: Qt.callLater(measure)
                    Component.onCompleted: {
                        follow()
                        Qt.callLater(measure)
                    }
                    FontMetrics {
                        id: inputLine
                        font: input.font
                    }
                    Text {
                        anchors.fill: parent
                        verticalAlignment: input.verticalAlignment === TextEdit.AlignTop ? Text.AlignTop : Text.AlignVCenter
                        visible: input.text.length === 0 && input.preeditText.length === 0
                        text: root.model.placeholder
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: input.font
                        color: Theme.palette.contentSecondary
                    }
                }
            }

            ColumnLayout {
                id: column
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: root.fullscreen ? parent.bottom : undefined
                visible: !root.dictating
                spacing: root.ownLine ? Theme.spacing.inline : 0

                ComposerAnnotationChip {
                    visible: root.annotations.chipShown
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 5
                    z: 5
                    model: root.annotations
                }
                // The input's own line (focused, or in the full-screen
                // editor, where it takes the panel's free height).
                Item {
                    id: focusedLine
                    objectName: "fixture.composer.input-line"
                    visible: root.ownLine
                    Layout.fillWidth: true
                    Layout.fillHeight: root.fullscreen
                    Layout.leftMargin: Theme.tokens.Composer.focusedInputHorizontalInset
                    Layout.rightMargin: Theme.tokens.Composer.focusedInputHorizontalInset
                                        + Theme.tokens.Composer.focusedInputTrailingReserve
                    Layout.topMargin: root.posture.fieldTopInset
                    // The text the field shows, an uncommitted preedit
                    // included (the field's own content height leaves it
                    // out, and a preedit that wraps would be cut off), with
                    // its padding, whole lines up to the card's limit.
                    readonly property bool composedTaller: composedText.contentHeight > input.contentHeight
                    readonly property real textHeight: root.placement.fieldHeight(
                        composedTaller ? composedText.contentHeight : input.contentHeight,
                        composedTaller ? composedText.lineCount : input.lineCount,
                        inputView.textTop + inputView.textBottom, root.placement.maximumLines)
                    implicitHeight: textHeight
                    Behavior on implicitHeight {
                        enabled: root.motion.field
                        CardMotionAnimation { id: lineMotion; motion: root.motion }
                    }
                    Text {
                        id: composedText
                        visible: false
                        width: input.width - input.leftPadding - input.rightPadding
                        text: input.preeditText.length === 0 ? ""
                              : input.text.slice(0, input.cursorPosition) + input.preeditText
                                + input.text.slice(input.cursorPosition)
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: input.font
                    }
                }
                // The row is the top layout of a plain item, not a child of
                // the column's layout: a nested layout whose own size stays
                // the same is not arranged again when one of its pieces
                // shows or hides, and the piece would stand at the row's
                // start, over the plus button.
                Item {
                    id: toolLine
                    objectName: "fixture.composer.tool-row"
                    Layout.fillWidth: true
                    Layout.leftMargin: root.posture.lineLeadingInset
                    Layout.rightMargin: root.posture.lineTrailingInset
                    Layout.topMargin: root.ownLine ? Theme.tokens.Composer.focusedToolTopInset : 0
                    Layout.bottomMargin: root.posture.lineBottomInset
                    Layout.preferredHeight: root.ownLine ? Theme.tokens.Spacing.minimumHit : Theme.tokens.Composer.idleHeight
                    implicitHeight: toolRow.implicitHeight
                    RowLayout {
                        id: toolRow
                        anchors.fill: parent
                        spacing: Theme.spacing.inline

                        // The pieces in one fixed order that holds both postures'
                        // orders; the view model says which are in the row.
                        MouseArea {
                            id: plusButton
                            objectName: "fixture.composer.create"
                            visible: root.hasPiece("plus")
                            enabled: root.menus.plusEnabled && root.model.plusFaceShown
                            opacity: root.model.plusFaceShown ? 1 : 0
                            implicitWidth: Theme.tokens.Spacing.minimumHit
                            implicitHeight: Theme.tokens.Spacing.minimumHit
                            onClicked: root.menus.togglePlus()
                            KeyPress.onPressed: root.menus.togglePlus()
                            Accessible.ignored: !root.model.plusFaceShown
                            Accessible.role: Accessible.Button
                            Accessible.name: L10n.string("common.create")
                            Accessible.onPressAction: if (enabled) root.menus.togglePlus()
                            TolmGlyph {
                                anchors.centerIn: parent
                                name: "plus"
                                color: parent.enabled ? Theme.palette.contentPrimary : Theme.palette.contentSecondary
                            }
                        }
                        Item {
                            id: fieldPiece
                            visible: root.hasPiece("field")
                            Layout.fillWidth: true
                            implicitHeight: Theme.tokens.Spacing.minimumHit
                            opacity: root.model.effortOpen ? Theme.tokens.Opacity.veiled : 1
                            RowLayout {
                                id: fieldRow
                                anchors.fill: parent
                                spacing: Theme.spacing.inline
                                MouseArea {
                                    objectName: "fixture.composer.attachment-count"
                                    visible: root.attachments.count > 0
                                    implicitWidth: Math.max(Theme.tokens.Spacing.minimumHit, countLabel.implicitWidth)
                                    implicitHeight: Theme.tokens.Spacing.minimumHit
                                    onClicked: root.attachments.focusFromCount()
                                    KeyPress.onPressed: root.attachments.focusFromCount()
                                    Accessible.role: Accessible.Button
                                    Accessible.name: root.attachments.countLabel
                                    Accessible.onPressAction: root.attachments.focusFromCount()
                                    Row {
                                        id: countLabel
                                        anchors.centerIn: parent
                                        spacing: 4
                                        TolmGlyph { anchors.verticalCenter: parent.verticalCenter; name: "photo"; color: Theme.palette.contentSecondary }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: Number(root.attachments.count).toLocaleString(Qt.locale(), "f", 0)
                                            textFormat: Text.PlainText
                                            font.family: Theme.fonts.metadata.family
                                            font.pixelSize: Theme.fonts.metadata.pixelSize
                                            color: Theme.palette.contentSecondary
                                        }
                                    }
                                }
                                Item {
                                    id: fieldSlot
                                    Layout.fillWidth: true
                                    implicitHeight: Theme.tokens.Spacing.minimumHit
                                }
                            }
                        }
                        ComposerPlanPill {
                            visible: root.hasPiece("planPill")
                            model: root.menus
                        }
                        Item {
                            visible: root.hasPiece("spacer")
                            Layout.fillWidth: !fieldPiece.visible
                            implicitWidth: 0
                        }
                        // The speed glyph of a fast tier, then the effort gauge.
                        TolmGlyph {
                            objectName: "fixture.composer.speed"
                            visible: root.hasPiece("gauge") && root.settings.speedGlyph.length > 0
                            name: "lucide-zap"
                            symbolSize: 20
                            color: Theme.palette.contentPrimary
                            Accessible.role: Accessible.StaticText
                            Accessible.name: root.settings.speedLabel
                        }
                        ComposerEffortButton {
                            visible: root.hasPiece("gauge")
                            settings: root.settings
                        }
                        MouseArea {
                            objectName: "fixture.composer.dictation"
                            visible: root.hasPiece("mic") && root.sending.micShown
                            enabled: root.sending.micEnabled
                            implicitWidth: Theme.tokens.Spacing.minimumHit
                            implicitHeight: Theme.tokens.Spacing.minimumHit
                            onClicked: root.sending.startDictation()
                            KeyPress.onPressed: root.sending.startDictation()
                            Accessible.role: Accessible.Button
                            Accessible.name: L10n.string("composer.dictation")
                            Accessible.onPressAction: if (enabled) root.sending.startDictation()
                            TolmGlyph {
                                anchors.centerIn: parent
                                name: "mic"
                                color: parent.enabled ? Theme.palette.contentPrimary : Theme.palette.contentSecondary
                            }
                        }
                        ComposerSendSlot {
                            visible: root.hasPiece("slot") && root.sending.slotShown
                            sending: root.sending
                            composing: root.model.composing
                        }
                    }
                }
            }

            ComposerDictationBar {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: Theme.tokens.Composer.concentricButtonTrailingInset
                visible: root.dictating
                sending: root.sending
            }

            // Over the panel: the skill search first, else the slash commands.
            ComposerSkillPanel {
                visible: root.placement.skillPanelShown
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.top
                anchors.bottomMargin: Theme.spacing.intraTurn
                height: implicitHeight
                z: 2
                model: root.menus
            }
            ComposerSlashPanel {
                visible: root.placement.slashPanelShown
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.top
                anchors.bottomMargin: Theme.spacing.intraTurn
                height: implicitHeight
                z: 2
                model: root.menus
            }
            // Else the owner's feedback panel on its own rounded ground,
            // raised by the top accessory's height.
            Item {
                objectName: "fixture.composer.feedback-panel"
                visible: root.placement.feedbackPanelShown
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.top
                anchors.bottomMargin: Theme.spacing.intraTurn + root.placement.topAccessoryHeight
                height: feedback.height + 2 * Theme.spacing.tight
                z: 2
                Rectangle {
                    anchors.fill: parent
                    anchors.topMargin: 2
                    anchors.bottomMargin: -2
                    anchors.leftMargin: -1
                    anchors.rightMargin: -1
                    radius: 13
                    color: Qt.rgba(0, 0, 0, 0.1)
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: Theme.palette.selectorPanelBackground
                }
                Loader {
                    id: feedback
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: Theme.spacing.tight
                    active: root.placement.feedbackPanel !== null
                    sourceComponent: root.placement.feedbackPanel
                }
            }
        }
    }

    // The owner's top accessory over the room kept for it above the card;
    // its height is measured for that room.
    Loader {
        id: topAccessory
        objectName: "fixture.composer.top-accessory"
        active: root.placement.topAccessory !== null
        sourceComponent: root.placement.topAccessory
        anchors.left: parent.left
        anchors.right: parent.right
        y: card.y - root.placement.topAccessoryHeight
        function measure() { if (item) root.placement.topAccessoryMeasured(height) }
        onLoaded: Qt.callLater(measure)
        onHeightChanged: Qt.callLater(measure)
    }
    // The owner's top overlay, its bottom edge `topOverlayClearance` above
    // the card with its accessory; hidden while a suggestion list shows.
    Loader {
        objectName: "fixture.composer.top-overlay"
        active: root.placement.topOverlay !== null
        visible: root.placement.topOverlayShown
        sourceComponent: root.placement.topOverlay
        anchors.left: parent.left
        anchors.right: parent.right
        y: card.y - root.placement.topPadding - root.placement.topOverlayClearance - height
        z: 2
    }

    // The tool row's frame in the card, on every move; none while the
    // full-screen line or the dictation panel stands in its place.
    readonly property var toolRowReport: {
        const shown = !root.fullscreen && !root.dictating && toolLine.visible
        // Read only so that a move of the row, its panel or the card
        // reports again.
        const geometry = [toolLine.x, toolLine.y, toolLine.width, toolLine.height, column.y, panel.x, panel.y,
                          card.x, card.y, root.width, root.height]
        const at = toolLine.mapToItem(root, 0, 0)
        return {shown: shown, x: at.x, y: at.y, width: toolLine.width, height: toolLine.height, geometry: geometry}
    }
    function reportToolRow() {
        root.placement.toolRowMeasured(root.toolRowReport.shown, root.toolRowReport.x, root.toolRowReport.y,
                                   root.toolRowReport.width, root.toolRowReport.height)
    }
    onToolRowReportChanged: Qt.callLater(root.reportToolRow)

    // A tap beside the annotations' remove confirmation dismisses it.
    MouseArea {
        anchors.fill: parent
        visible: root.annotations.confirmingRemoval
        z: 1
        onClicked: root.annotations.cancelRemove()
    }
    // The menu layer over the card: a tap outside the open panel closes it.
    MouseArea {
        objectName: "fixture.composer.overlay"
        anchors.fill: parent
        visible: root.model.overlayOpen
        z: 3
        onClicked: root.menus.dismissOverlay()
    }
    ComposerEffortSheet {
        visible: root.model.effortOpen
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: Math.max(parent.height, implicitHeight)
        z: 4
        settings: root.settings
    }
    // The approval card rises from the card's bottom over the tool row.
    ComposerApprovalSheet {
        visible: root.model.approvalOpen
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: Theme.tokens.Composer.approvalSheetInset
        anchors.rightMargin: Theme.tokens.Composer.approvalSheetInset
        bottomInset: card.anchors.bottomMargin
        z: 4
        settings: root.settings
    }
    ComposerModelSettings {
        settings: root.settings
    }
    SkillSelectorSheet {
        selector: root.model.skillSelector
        shown: root.model.skillPickerShown
        onDismissed: root.model.dismissSkillPicker()
    }
    ModelContextDetailsSheet {
        details: root.model.modelDetails
        shown: root.model.modelDetailsShown
        onDismissed: root.model.closeModelDetails()
    }
    ComposerPlusPopover {
        id: plusPopover
        open: root.model.plusOpen
        returnFocusTo: plusButton
        fullscreen: root.fullscreen
        // Up to the menu top edge, from the layer's bottom in the window.
        maximumHeight: {
            const edge = root.placement.menuTopEdge
            const moved = [root.y, root.height, root.parent ? root.parent.y : 0, visible]
            return edge === undefined || edge === null ? -1
                   : root.placement.plusPopoverMaximumHeight(root.mapToItem(null, 0, root.height).y)
        }
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.leftMargin: root.posture.popoverLeadingInset
        anchors.bottomMargin: root.posture.popoverBottomInset
        height: implicitHeight
        z: 4
        model: root.menus
    }
}
