// The question card: the pager, the heading or header, the prompt, the option
// rows (or static rows when read-only), the custom answer fields, the answer
// footer and the status line. Draws from a QuestionCardModel (`model`).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    required property var model
    property real maximumHeight: -1
    // The compact form of a short window: the header beside the pager.
    property bool compact: false
    objectName: "permission.question.card"
    implicitWidth: 360
    readonly property real capped: CardRules.questionHeight(model.hasOptions, maximumHeight, model.customFocused,
                                                           model.questionCount)
    implicitHeight: capped >= 0 ? capped : column.implicitHeight + 24
    readonly property bool hasHeader: !root.model.freeForm && root.model.header.length > 0
    readonly property bool headerBesidePager: CardRules.questionHeaderBesidePager(root.compact, root.model.showsPager,
                                                                                  root.hasHeader)
    // What the header beside the pager spares of the column: its own line.
    readonly property real headerLine: CardRules.questionHeaderBesidePager(true, root.model.showsPager, root.hasHeader)
                                       ? headerText.implicitHeight + Theme.spacing.block : 0
    // The first option's row, whole.
    readonly property real firstOption: {
        optionRows.implicitHeight  // the rows' heights as they are measured
        const below = optionRows.rowTop(1)
        return below > 0 ? below : optionsColumn.implicitHeight
    }
    // The card at rest in a room that bounds it, in either form: every
    // piece whole but the options, which show their first row whole and
    // scroll to the others. The least height that keeps every control whole.
    readonly property real restHeight: CardRules.questionRestHeight(
        column.implicitHeight + 24 + (root.headerBesidePager ? root.headerLine : 0),
        model.hasOptions ? optionsScroll.implicitHeight : 0, root.firstOption)
    readonly property real compactRestHeight: root.restHeight - root.headerLine
    // A page turned to while the keyboard's focus is in the card: the
    // focus goes to its question, off the control that decided the last.
    readonly property int shownPage: root.model.page
    onShownPageChanged: {
        const at = root.Window.window ? root.Window.window.activeFocusItem : null
        if (at && at !== prompt && KeyboardFocus.within(root, at)) prompt.forceActiveFocus(Qt.TabFocusReason)
    }
    readonly property real leastHeight: root.compact ? root.compactRestHeight : root.restHeight
    // The height the card takes when its owner's room does not bound it:
    // its column, up to the cap of a card with options (no taller than its
    // options need, so no blank stands between them and the footer).
    readonly property real naturalHeight: {
        const fixed = CardRules.questionHeight(model.hasOptions, Number.MAX_VALUE, model.customFocused, model.questionCount)
        return fixed >= 0 ? Math.max(Math.min(fixed, column.implicitHeight + 24), leastHeight) : column.implicitHeight + 24
    }
    // The answer's controls (the inline reply's row, else the button row)
    // with the gap above them and what stands under them: the least of the
    // card a room that scrolls it keeps (0 without them).
    readonly property real controlsHeight: {
        const row = root.model.inlineReply && customRow.visible ? customRow : buttonRow.visible ? buttonRow : null
        return row ? root.height - column.y - row.y + column.spacing : 0
    }
    visible: model.showsPage

    // The card's one custom answer focus: set (the Other row, the pencil),
    // the field takes the keyboard once it shows.
    Connections {
        target: root.model
        function onChanged() {
            if (root.model.customFocused && !customField.activeFocus) Qt.callLater(root.focusCustomField)
        }
    }
    function focusCustomField() {
        if (root.model && root.model.customFocused && customField.visible && customField.enabled) customField.forceActiveFocus()
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        // A fixed height: the column fills it, the options taking what is left.
        anchors.bottom: root.capped >= 0 ? parent.bottom : undefined
        anchors.bottomMargin: 12
        anchors.leftMargin: root.model.freeForm ? 20 : Theme.spacing.rowInset
        anchors.rightMargin: root.model.freeForm ? 20 : Theme.spacing.rowInset
        anchors.topMargin: 12
        spacing: Theme.spacing.block

        // Pager.
        RowLayout {
            visible: root.model.showsPager
            spacing: Theme.spacing.inline
            Layout.leftMargin: -8
            PagerButton {
                objectName: "permission.question.previous"
                glyph: "chevron.backward"
                label: L10n.string("permission.question.previous")
                usable: root.model.canGoPrevious
                onActivated: root.model.goPrevious()
            }
            Text {
                objectName: "permission.question.progress"
                text: root.model.pageCounter
                textFormat: Text.PlainText
                font: Theme.fonts.body
                color: Theme.palette.questionSecondaryText
                Accessible.name: root.model.pageCounterLabel
            }
            PagerButton {
                objectName: "permission.question.next"
                glyph: "chevron.forward"
                label: L10n.string("permission.question.next")
                usable: root.model.canGoNext
                onActivated: root.model.goNext()
            }
            MarkedText {
                visible: root.headerBesidePager
                Layout.fillWidth: true
                Layout.leftMargin: Theme.spacing.block
                text: root.model.header
                marks: root.model.headerMarks
                elide: MarkedTextItem.ElideRight
                font: headerText.font
                color: headerText.color
            }
        }
        // Heading.
        RowLayout {
            visible: root.model.freeForm
            Layout.fillWidth: true
            FreeformQuestionHeading { color: Theme.palette.questionPanelHeading }
            Item { Layout.fillWidth: true }
            MouseArea {
                objectName: "permission.question.close"
                visible: root.model.dismissible
                implicitWidth: Theme.tokens.Spacing.minimumHit
                implicitHeight: Theme.tokens.Spacing.minimumHit
                onClicked: root.model.dismiss()
                KeyPress.onPressed: root.model.dismiss()
                Accessible.role: Accessible.Button
                Accessible.name: L10n.string("common.close")
                Accessible.onPressAction: root.model.dismiss()
                TolmGlyph { anchors.centerIn: parent; name: "xmark"; color: Theme.secondaryText }
            }
        }
        MarkedText {
            id: headerText
            visible: root.hasHeader && !root.headerBesidePager
            text: root.model.header
            marks: root.model.headerMarks
            font.family: Theme.fonts.metadata.family
            font.pixelSize: Theme.fonts.metadata.pixelSize
            font.weight: root.model.hasOptions ? Font.DemiBold : Font.Normal
            color: root.model.hasOptions ? Theme.palette.questionSecondaryText : Theme.palette.inkSecondaryColor
        }
        // Prompt: the card's own stop for the keyboard, deciding nothing,
        // the question read out. After an answer, and as a page turns, the
        // focus comes here, never to a control that decides (`approves`,
        // KeyboardFocus.focusAfterLoss).
        Item {
            id: prompt
            objectName: "permission.question.prompt"
            activeFocusOnTab: true
            Accessible.role: Accessible.StaticText
            Accessible.name: root.model.prompt
            Layout.fillWidth: true
            Layout.topMargin: root.model.hasOptions && root.model.header.length > 0 ? Theme.spacing.block : 0
            Layout.bottomMargin: root.model.hasOptions ? Theme.spacing.field : 0
            implicitHeight: promptText.implicitHeight
            MarkedText {
                id: promptText
                width: parent.width
                Accessible.ignored: true
                text: root.model.prompt
                marks: root.model.promptMarks
                wrapMode: MarkedTextItem.Wrap
                font.family: (root.model.hasOptions ? Theme.fonts.title : root.model.freeForm ? Theme.fonts.callout : Theme.fonts.body).family
                font.pixelSize: (root.model.hasOptions ? Theme.fonts.title : root.model.freeForm ? Theme.fonts.callout : Theme.fonts.body).pixelSize
                font.weight: root.model.freeForm ? Font.Medium : Font.DemiBold
                color: root.model.hasOptions ? Theme.palette.questionOptionText : Theme.primaryText
            }
        }
        // The card draws its texts cut: the whole question opens in the
        // reader, made as it opens (a mouse area: the queue's swipe hands
        // its taps on to mouse areas only).
        MouseArea {
            objectName: "permission.question.show-all"
            visible: root.model.textCut
            implicitWidth: showAll.implicitWidth
            implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, showAll.implicitHeight)
            onClicked: reader.active = true
            KeyPress.onPressed: reader.active = true
            Accessible.role: Accessible.Button
            Accessible.name: showAll.text
            Accessible.onPressAction: reader.active = true
            Text {
                id: showAll
                anchors.verticalCenter: parent.verticalCenter
                text: L10n.string("permission.show_all")
                textFormat: Text.PlainText
                font.family: Theme.fonts.control.family
                font.pixelSize: Theme.fonts.control.pixelSize
                font.weight: Font.Medium
                color: Theme.palette.liveMark
            }
        }
        // Options: scrolling inside the card once its height is fixed (a new
        // question starts at the top).
        Flickable {
            id: optionsScroll
            objectName: "permission.question.options"
            visible: root.model.hasOptions
            Layout.fillWidth: true
            Layout.fillHeight: root.capped >= 0
            Layout.minimumHeight: root.capped >= 0 ? Theme.tokens.Spacing.minimumHit : optionsColumn.implicitHeight
            implicitHeight: optionsColumn.implicitHeight
            contentWidth: width
            contentHeight: optionsColumn.implicitHeight
            clip: root.capped >= 0
            readonly property bool overhangs: contentHeight > height + 0.5
            interactive: overhangs
            boundsBehavior: overhangs ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
            // In the card's inset beside the rows, never over a row's mark.
            ScrollBar.vertical: ScrollBar {
                objectName: "permission.question.options.scroll-bar"
                parent: root
                x: column.x + optionsScroll.x + optionsScroll.width + (column.anchors.rightMargin - width) / 2
                y: column.y + optionsScroll.y
                height: optionsScroll.height
                policy: optionsScroll.overhangs ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            readonly property int page: root.model.page
            onPageChanged: contentY = 0
            ColumnLayout {
                id: optionsColumn
                width: optionsScroll.width
                spacing: 0
                enabled: root.model.readOnly || !root.model.locked
                // Only the options near the viewport are made: a question of
                // thousands of options makes those the card shows.
                LazyColumn {
                    id: optionRows
                    objectName: "permission.question.option-rows"
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    model: root.model.optionRows
                    Repeater {
                        model: optionRows.rows
                        delegate: ColumnLayout {
                            id: option
                            required property string label
                            required property string description
                            required property var labelMarks
                            required property var descriptionMarks
                            required property bool hasDescription
                            required property bool selected
                            required property int sourceRow
                            width: optionRows.width
                            spacing: 0
                            Rectangle {
                                visible: option.sourceRow > 0
                                Layout.fillWidth: true
                                objectName: "permission.question.option-divider"
                                implicitHeight: ConversationStyle.hairline(Screen.devicePixelRatio)
                                color: ConversationStyle.questionDividerColor
                            }
                            MouseArea {
                                objectName: "permission.question.option." + option.sourceRow
                                Layout.fillWidth: true
                                implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, optionRow.implicitHeight + 2 * (option.hasDescription ? Theme.spacing.field + Theme.spacing.inline : Theme.spacing.field))
                                enabled: !root.model.readOnly
                                // It decides what the card asks.
                                readonly property bool approves: true
                                onClicked: root.model.pressOption(option.sourceRow)
                                // Tab comes to each; the arrows go along them.
                                KeyPress.onPressed: root.model.pressOption(option.sourceRow)
                                KeyPress.group: "question.options"
                                Accessible.role: Accessible.Button
                                Accessible.name: option.label
                                Accessible.checked: option.selected
                                Accessible.onPressAction: root.model.pressOption(option.sourceRow)
                                Rectangle {
                                    anchors.fill: parent
                                    radius: 12
                                    color: option.selected && root.model.multiple && !root.model.readOnly ? Theme.palette.selectionBackground : "transparent"
                                }
                                RowLayout {
                                    id: optionRow
                                    anchors.left: parent.left
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: Theme.spacing.field
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: Theme.spacing.inline
                                        MarkedText { Layout.fillWidth: true; text: option.label; marks: option.labelMarks; wrapMode: MarkedTextItem.Wrap; font: Theme.fonts.body; color: Theme.palette.questionOptionText }
                                        MarkedText { visible: option.hasDescription; Layout.fillWidth: true; text: option.description; marks: option.descriptionMarks; wrapMode: MarkedTextItem.Wrap; font: Theme.fonts.callout; color: Theme.palette.questionSecondaryText }
                                    }
                                    // A single choice's mark at the metadata text's size in a
                                    // frame as wide as the row's inset; a multiple choice's bare.
                                    Item {
                                        objectName: "permission.question.option-check"
                                        visible: option.selected && !root.model.readOnly
                                        implicitWidth: root.model.multiple ? check.implicitWidth : Theme.spacing.rowInset
                                        implicitHeight: check.implicitHeight
                                        Accessible.ignored: true
                                        TolmGlyph {
                                            id: check
                                            anchors.centerIn: parent
                                            name: "checkmark"
                                            symbolSize: root.model.multiple ? Theme.fonts.body.pixelSize : Theme.fonts.metadata.pixelSize
                                            color: Theme.palette.questionSecondaryText
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
                // Other.
                MouseArea {
                    objectName: "permission.question.other"
                    visible: root.model.showsOther
                    Layout.fillWidth: true
                    implicitHeight: Theme.tokens.Spacing.minimumHit
                    onClicked: root.model.chooseOther()
                    KeyPress.onPressed: root.model.chooseOther()
                    KeyPress.group: "question.options"
                    Accessible.onPressAction: root.model.chooseOther()
                    Accessible.role: Accessible.Button
                    Accessible.name: L10n.string("permission.question.other_option")
                    Accessible.checked: root.model.otherSelected
                    Rectangle { anchors.fill: parent; radius: 12; color: root.model.otherSelected ? Theme.palette.selectionBackground : "transparent" }
                    RowLayout {
                        anchors.fill: parent
                        Text { Layout.fillWidth: true; text: L10n.string("permission.question.other_option"); font: Theme.fonts.body; color: Theme.palette.questionOptionText }
                        TolmGlyph { visible: root.model.otherSelected; name: "checkmark"; color: Theme.palette.questionSecondaryText }
                    }
                }
            }
        }
        // Answer on the host: questions that can never make a valid answer.
        Text {
            objectName: "permission.respond-on-host"
            visible: root.model.answersOnHost && !root.model.readOnly
            Layout.fillWidth: true
            text: L10n.string("permission.respond_on_host")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.control
            color: Theme.primaryText
        }
        // The custom answer field; for an inline reply the pencil before it
        // and, beside it, the skip, send or next control.
        RowLayout {
            id: customRow
            visible: root.model.showsCustomField && !root.model.answersOnHost
            Layout.fillWidth: true
            spacing: Theme.spacing.inline
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacing.block
                // The pencil's slot; its tap target reaches back past it, into
                // the card's margin, to 44 points.
                Item {
                    visible: root.model.inlineReply
                    implicitWidth: 25 * Theme.textScale
                    implicitHeight: Theme.tokens.Spacing.minimumHit
                    OutlinePencilGlyph {
                        objectName: "permission.question.pencil-glyph"
                        anchors.centerIn: parent
                        size: 14.5 * Theme.textScale
                        color: ConversationStyle.questionPencilColor
                        Accessible.ignored: true
                    }
                    MouseArea {
                        objectName: "permission.question.pencil"
                        anchors.right: parent.right
                        width: Math.max(Theme.tokens.Spacing.minimumHit, parent.width)
                        height: Theme.tokens.Spacing.minimumHit
                        enabled: !root.model.readOnly && !root.model.locked
                        onClicked: customField.forceActiveFocus()
                        Accessible.ignored: true
                    }
                }
                // One to three lines; a longer answer scrolls inside them.
                ScrollView {
                    id: customScroll
                    Layout.fillWidth: true
                    Layout.minimumHeight: root.model.freeForm ? Theme.tokens.Spacing.minimumHit : 0
                    readonly property int lines: Math.max(customField.lineCount, 1)
                    implicitHeight: customField.topPadding + customField.bottomPadding
                                    + customField.contentHeight * Math.min(lines, 3) / lines
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    TextArea {
                        id: customField
                        objectName: "permission.question.custom"
                        text: root.model.draft
                        Accessible.name: placeholderText
                        placeholderText: L10n.string(root.model.freeForm ? "composer.placeholder.reply"
                                                   : root.model.inlineReply ? "permission.question.inline_custom" : "permission.question.custom")
                        wrapMode: TextEdit.Wrap
                        font: root.model.inlineReply ? Theme.fonts.body : Theme.fonts.control
                        color: Theme.palette.questionOptionText
                        placeholderTextColor: Theme.palette.questionSecondaryText
                        enabled: !root.model.readOnly && !root.model.locked
                        onTextChanged: if (text !== root.model.draft) root.model.draft = text
                        onActiveFocusChanged: root.model.customFocused = activeFocus
                        // Tab moves on from the answer, as from every field.
                        Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        // A free-form reply: padded, in a rounded outline; any
                        // other custom answer in a field's rounded border; an
                        // inline reply bare.
                        Binding on padding { when: root.model.freeForm; value: Theme.spacing.field }
                        background: Rectangle {
                            objectName: "permission.question.custom-border"
                            visible: !root.model.inlineReply
                            color: "transparent"
                            radius: root.model.freeForm ? 12 : 6
                            border.width: 1
                            border.color: Theme.palette.permissionDockBorder
                        }
                    }
                }
            }
            InlineQuestionSkipButton {
                objectName: "permission.question.skip"
                visible: root.model.inlineSkipShown
                label: L10n.string("permission.question.skip")
                enabled: root.model.canSkip
                approves: true
                onActivated: root.model.pressSkip()
            }
            // Titled as the pager's next button, and named apart from it.
            PermissionActionButton {
                objectName: "permission.question.inline-next"
                visible: root.model.nextButtonShown
                label: L10n.string("permission.question.next")
                fitsTitle: true
                enabled: root.model.canAdvance && !root.model.locked
                onActivated: root.model.goToNextUnanswered()
            }
            PermissionActionButton {
                objectName: "permission.question.submit"
                visible: root.model.inlineSendShown
                label: L10n.string("common.send")
                primary: true
                fitsTitle: true
                enabled: root.model.canSubmit
                approves: true
                onActivated: root.model.pressSubmit()
            }
        }
        // The button row of the other questions.
        RowLayout {
            id: buttonRow
            visible: !root.model.readOnly && !root.model.answersOnHost && !root.model.inlineReply
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            PermissionActionButton {
                objectName: "permission.question.skip"
                visible: root.model.skipButtonShown
                label: L10n.string("permission.question.skip")
                fitsTitle: true
                enabled: root.model.canSkip
                approves: true
                onActivated: root.model.pressSkip()
            }
            PermissionActionButton {
                objectName: "permission.question.submit"
                visible: root.model.sendButtonShown
                label: L10n.string(root.model.freeForm ? "common.send" : "permission.question.submit")
                primary: true
                fitsTitle: true
                enabled: root.model.canSubmit
                approves: true
                onActivated: root.model.pressSubmit()
            }
        }
        // Status line; its check is drawn as the card's other buttons.
        RowLayout {
            visible: root.model.submittingShown
            Layout.fillWidth: true
            spacing: Theme.spacing.tight
            BusyIndicatorDots {}
            Text { text: L10n.string("permission.submitting"); font: Theme.fonts.metadata; color: Theme.secondaryText }
            Item { Layout.fillWidth: true }
            PermissionActionButton {
                objectName: "permission.question.check-status"
                label: L10n.string("permission.question.check_status")
                fitsTitle: true
                enabled: root.model.canCheckStatus
                onActivated: root.model.checkStatus()
            }
        }
        Text {
            objectName: "permission.question.receipt"
            visible: root.model.receiptShown
            text: root.model.receiptText
            textFormat: Text.PlainText
            font: Theme.fonts.metadata
            color: Theme.primaryText
        }
        // The foot's padding of a card as tall as its column; a fixed height
        // has its own margin.
        Item { visible: root.capped < 0; implicitHeight: 12 }
    }

    Loader {
        id: reader
        active: false
        sourceComponent: Item {
            readonly property alias sheet: sheet
            PermissionTextReader {
                id: sheet
                title: root.model.header
                titleMarks: root.model.headerMarks
                pieces: root.model.readerPieces()
                pieceMarks: root.model.readerPieceMarks()
                sourceOf: (index, start, end) => root.model.readerPieceSource(index, start, end)
                onClosed: reader.active = false
            }
        }
        onLoaded: item.sheet.open()
    }
}
