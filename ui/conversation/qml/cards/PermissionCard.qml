// One permission request: its title, the command preview (in the dock), the
// detail, the action buttons or the record's label, and the submit-state
// line. Draws from a PermissionCardModel (`model`): the texts with their
// invisible controls as marks on the mark tint, a long title, preview or detail cut (the
// preview and detail say how much is left), with "Show all" opening the
// whole text in a reader; a copy takes the request's own text.
//
// In a room that bounds it (`maximumHeight`) the card keeps its answers
// whole at its foot and its text in a viewport above them that takes what
// the room leaves, never less than through the command's first line, and
// scrolls visibly beside the text (PermissionCardLayout). While the room
// cuts the text, a line under the viewport says what of the command (of
// the detail, without one) lies below it ("… 2 more lines") beside "Show
// all". Each request opens at the text's top. `compact`: the dock's
// compact form of a short window, with the gap under the answers left out.
//
// The viewport is the card's own stop for the keyboard, taking no
// decision: what the card asks, read out (its title, then its command);
// after an answer the focus comes to the next request's text, never to a
// control that approves (`approves`, KeyboardFocus.focusAfterLoss).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    required property var model
    property real maximumHeight: -1
    property bool compact: false
    objectName: "permission.card"
    implicitWidth: 360
    readonly property var tokens: Theme.tokens.Permission
    // The most lines of its command the preview's box shows.
    property int previewMaximumLines: 8
    readonly property real topInset: root.model.dock ? root.tokens.dockTopContentInset : Theme.spacing.intraTurn
    readonly property real sideInset: root.model.dock ? root.tokens.dockContentInset : Theme.spacing.rowInset
    // The answers with the gap above them, and the insets around the text.
    readonly property real footBlock: foot.implicitHeight > 0 ? Theme.spacing.intraTurn + foot.implicitHeight : 0
    function answersAround(compact) {
        return root.topInset + root.footBlock + CardRules.permissionBottomInset(root.model.dock, compact,
                                                                                Theme.spacing.intraTurn)
    }
    // While the room cuts the text a line stands right under its viewport
    // (what lies below, "Show all"), the answers a tight gap under it: what
    // that adds to the answers' own gap.
    FontMetrics { id: restLine; font: Theme.fonts.metadata }
    // A line of the text, as the keys scroll it.
    FontMetrics { id: textLine; font: Theme.fonts.body }
    readonly property real restRow: Math.ceil(restLine.height)
    readonly property real restBlock: root.restRow - root.footBlock
                                      + (foot.implicitHeight > 0 ? Theme.spacing.tight + foot.implicitHeight : 0)
    readonly property bool cutsText: root.maximumHeight >= 0 && CardRules.scrolls(root.wholeHeight, root.maximumHeight)
    function around(compact) { return root.answersAround(compact) + (root.cutsText ? root.restBlock : 0) }
    // The text through the command's first line (its detail's without one).
    readonly property real textLeast: previewBox.visible
        ? CardRules.permissionTextLeast(previewBox.y + Theme.spacing.block, previewWindow.firstLine.height,
                                        Theme.spacing.block, textColumn.implicitHeight, true)
        : CardRules.permissionTextLeast(detail.y, detail.lineCount > 0 ? detail.contentHeight / detail.lineCount : 0,
                                        0, textColumn.implicitHeight, detail.visible)
    readonly property real textHeight: CardRules.permissionTextHeight(root.maximumHeight, root.around(root.compact),
                                                                      root.textLeast, textColumn.implicitHeight)
    implicitHeight: root.around(root.compact) + root.textHeight
    // What the card shows at rest in a room that bounds it, in either form:
    // its text through the command's first line with the line that says
    // what lies below, or all of it where that takes no more, and its
    // answers whole.
    readonly property real restText: Math.min(textColumn.implicitHeight, root.textLeast + root.restBlock)
    readonly property real restHeight: root.answersAround(false) + root.restText
    readonly property real compactRestHeight: root.answersAround(true) + root.restText
    // The card with all its text, whatever bounds it.
    readonly property real wholeHeight: root.answersAround(root.compact) + textColumn.implicitHeight
    // The command's text and where its box stops showing it, in the text.
    readonly property real previewTop: previewBox.y + previewColumn.y + previewWindow.y
    // While the room cuts the text its viewport ends under the last line
    // of the command or the detail it shows whole at rest (the rest of the
    // room blank above the line under it).
    readonly property real viewHeight: {
        const moved = [textColumn.implicitHeight, textScroll.width, preview.length, detail.length]
        if (!root.cutsText)
            return root.textHeight
        const foot = root.textHeight
        if (previewBox.visible && foot > root.previewTop && foot < root.previewTop + previewWindow.cutAt)
            return root.previewTop + root.wholeLinesTo(preview, foot - root.previewTop)
        if (detail.visible && foot > detail.y && foot < detail.y + detail.height)
            return detail.y + root.wholeLinesTo(detail, foot - detail.y)
        return foot
    }
    // What of the command (else the detail) lies below the viewport's foot,
    // as the line under it says it; empty when they show to their ends.
    readonly property string restBelow: {
        if (!root.cutsText)
            return ""
        const foot = textScroll.contentY + textScroll.height
        const moved = [textColumn.implicitHeight, textScroll.width, preview.length, detail.length]
        if (previewBox.visible && foot - root.previewTop < previewWindow.cutAt - 0.5)
            return root.model.previewRemainderFrom(root.firstHidden(preview, foot - root.previewTop))
        if (detail.visible && foot - detail.y < detail.height - 0.5)
            return root.model.detailRemainderFrom(root.firstHidden(detail, foot - detail.y))
        return ""
    }
    // Where `edit` stops showing whole lines above `shown` (in its own
    // coordinates), and the drawn position there.
    function wholeLinesTo(edit, shown) {
        const line = edit.positionToRectangle(edit.positionAt(0, Math.max(shown, 0)))
        return CardRules.permissionHiddenFrom(line.y, line.height, shown)
    }
    function firstHidden(edit, shown) { return edit.positionAt(0, root.wholeLinesTo(edit, shown) + 1) }
    Accessible.role: Accessible.Grouping
    Accessible.name: L10n.string("permission.needs_you")
    // Another request opens at the text's top.
    onModelChanged: textScroll.contentY = 0

    Rectangle {
        objectName: "permission.card.fill"
        anchors.fill: parent
        visible: !root.model.dock
        radius: 12
        color: ConversationStyle.systemFills[2]
    }

    Flickable {
        id: textScroll
        objectName: "permission.text"
        activeFocusOnTab: true
        // Focused, the arrows scroll it by a line, PageUp and PageDown by a
        // page, Home and End to its ends; a text shown whole takes none.
        Keys.onPressed: (event) => {
            const to = CardRules.permissionTextScrolled(event.key, textScroll.contentY, textScroll.height,
                                                        textScroll.contentHeight, textLine.height)
            event.accepted = to >= 0 && event.modifiers === Qt.NoModifier
            if (event.accepted)
                textScroll.contentY = to
        }
        Accessible.role: Accessible.StaticText
        Accessible.name: root.model.titleAccessibilityLabel
        Accessible.description: root.model.previewText.length > 0 ? root.model.previewText : root.model.detailText
        x: root.sideInset
        y: root.topInset
        width: root.width - 2 * root.sideInset
        height: root.viewHeight
        contentWidth: width
        contentHeight: textColumn.implicitHeight
        readonly property bool overhangs: CardRules.scrolls(contentHeight, height)
        clip: overhangs
        interactive: overhangs
        boundsBehavior: Flickable.StopAtBounds
        // In the card's inset beside the text, never over it.
        ScrollBar.vertical: ScrollBar {
            objectName: "permission.text.scroll-bar"
            parent: textScroll.parent
            x: textScroll.x + textScroll.width + (root.sideInset - width) / 2
            y: textScroll.y
            height: textScroll.height
            policy: textScroll.overhangs ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        ColumnLayout {
            id: textColumn
            width: textScroll.width
            spacing: Theme.spacing.intraTurn

            MarkedText {
                id: titleText
                objectName: "permission.title"
                Layout.fillWidth: true
                text: root.model.title
                marks: root.model.titleMarks
                wrapMode: MarkedTextItem.Wrap
                // At most three lines; the whole title is in the reader.
                maximumLineCount: 3
                elide: MarkedTextItem.ElideRight
                font.family: root.model.dock ? Theme.fonts.callout.family : Theme.fonts.heading.family
                font.pixelSize: root.model.dock ? Theme.fonts.callout.pixelSize : Theme.fonts.heading.pixelSize
                font.weight: root.model.dock ? Font.DemiBold : Theme.fonts.heading.weight
                color: Theme.primaryText
                Accessible.name: root.model.titleAccessibilityLabel
            }
            Rectangle {
                id: previewBox
                objectName: "permission.command-preview"
                visible: root.model.previewText.length > 0
                Layout.fillWidth: true
                implicitHeight: previewColumn.implicitHeight + 2 * Theme.spacing.block
                radius: root.tokens.previewRadius
                color: Theme.palette.permissionPreviewSurface
                Column {
                    id: previewColumn
                    x: Theme.spacing.block
                    y: Theme.spacing.block
                    width: parent.width - 2 * Theme.spacing.block
                    // The box shows at most `previewMaximumLines` lines of the
                    // command, whole ones; of a taller text it says below what
                    // it leaves out, the whole of it in the reader.
                    Item {
                        id: previewWindow
                        objectName: "permission.command-preview.window"
                        width: parent.width
                        // Where that many of the edit's own lines end: its first
                        // line's top and height.
                        readonly property rect firstLine: (preview.font, preview.positionToRectangle(0))
                        readonly property real bound: firstLine.y + firstLine.height * root.previewMaximumLines + 0.5
                        readonly property bool bounded: preview.implicitHeight > bound + 0.5
                        // The top of the first line that would not show whole.
                        readonly property real cutAt: bounded
                            ? (preview.width, preview.length, preview.positionToRectangle(preview.positionAt(0, bound)).y)
                            : preview.implicitHeight
                        implicitHeight: cutAt
                        height: cutAt
                        clip: bounded
                        TextEdit {
                            id: preview
                            objectName: "permission.command-preview.text"
                            width: parent.width
                            textFormat: TextEdit.PlainText
                            MarkedDocument { target: preview.textDocument; text: root.model.previewText; marks: root.model.previewMarks }
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font: Theme.fonts.code
                            color: Theme.primaryText
                            // What the box draws as marks is copied as the command holds it.
                            Keys.onPressed: event => {
                                if (!event.matches(StandardKey.Copy))
                                    return
                                ConversationEnvironment.copyPlainText(root.model.previewSource(selectionStart, selectionEnd))
                                event.accepted = true
                            }
                        }
                    }
                    Text {
                        objectName: "permission.command-preview.rest"
                        visible: text.length > 0
                        width: parent.width
                        text: previewWindow.bounded
                              ? root.model.previewRemainderFrom(preview.positionAt(0, previewWindow.cutAt + 1))
                              : root.model.previewRemainder
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.fonts.metadata
                        color: Theme.secondaryText
                    }
                }
            }
            TextEdit {
                id: detail
                objectName: "permission.detail"
                visible: root.model.showsDetail
                Layout.fillWidth: true
                textFormat: TextEdit.PlainText
                MarkedDocument { target: detail.textDocument; text: root.model.detailText; marks: root.model.detailMarks }
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Theme.fonts.control
                color: Theme.primaryText
                Keys.onPressed: event => {
                    if (!event.matches(StandardKey.Copy))
                        return
                    ConversationEnvironment.copyPlainText(root.model.detailSource(selectionStart, selectionEnd))
                    event.accepted = true
                }
            }
            Text {
                objectName: "permission.detail.rest"
                visible: root.model.showsDetail && text.length > 0
                Layout.fillWidth: true
                text: root.model.detailRemainder
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.metadata
                color: Theme.secondaryText
            }
            // The card draws its preview and detail cut: the whole text opens
            // in the reader.
            ShowAll {
                id: textShowAll
                objectName: "permission.show-all"
                visible: root.model.textCut || titleText.truncated || previewWindow.bounded
                onActivated: reader.active = true
            }
        }
    }

    // "Show all": the whole text in the reader, made as it opens. (A mouse
    // area: the needs-you queue's swipe hands its taps on to mouse areas
    // only.)
    component ShowAll: MouseArea {
        id: showAll
        signal activated()
        // Where its label's middle stands in it.
        property real labelMiddle: height / 2
        implicitWidth: showAllLabel.implicitWidth
        implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, showAllLabel.implicitHeight)
        onClicked: showAll.activated()
        KeyPress.onPressed: showAll.activated()
        Accessible.role: Accessible.Button
        Accessible.name: showAllLabel.text
        Accessible.onPressAction: showAll.activated()
        Text {
            id: showAllLabel
            y: showAll.labelMiddle - height / 2
            text: L10n.string("permission.show_all")
            textFormat: Text.PlainText
            font.family: Theme.fonts.control.family
            font.pixelSize: Theme.fonts.control.pixelSize
            font.weight: Font.Medium
            color: Theme.palette.liveMark
        }
    }

    // While the room cuts the text: under its viewport, what lies below it
    // and the whole a tap away ("Show all" takes taps over 44 points, up
    // over the viewport's foot, never over the answers).
    Item {
        objectName: "permission.text.rest"
        visible: root.cutsText
        x: root.sideInset
        y: root.topInset + root.textHeight
        width: root.width - 2 * root.sideInset
        height: root.restRow
        Text {
            objectName: "permission.text.rest.count"
            anchors.left: parent.left
            anchors.right: restShowAll.left
            anchors.rightMargin: Theme.spacing.intraTurn
            anchors.verticalCenter: parent.verticalCenter
            text: root.restBelow
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.fonts.metadata
            color: Theme.secondaryText
        }
        // Beside the count, unless the text's own "Show all" is in view.
        ShowAll {
            id: restShowAll
            objectName: "permission.text.show-all"
            visible: !textShowAll.visible || textShowAll.y < textScroll.contentY
                     || textShowAll.y + textShowAll.height > textScroll.contentY + textScroll.height + 0.5
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: -Theme.spacing.tight
            labelMiddle: height - Theme.spacing.tight - parent.height / 2
            onActivated: reader.active = true
        }
    }

    // The answers, whole at the card's foot.
    ColumnLayout {
        id: foot
        x: root.sideInset
        y: root.topInset + root.textHeight
           + (root.cutsText ? root.restRow + Theme.spacing.tight : implicitHeight > 0 ? Theme.spacing.intraTurn : 0)
        width: root.width - 2 * root.sideInset
        spacing: Theme.spacing.intraTurn

        Text {
            objectName: "permission.respond-on-host"
            visible: root.model.respondsOnHost
            Layout.fillWidth: true
            text: L10n.string("permission.respond_on_host")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.control
            color: Theme.primaryText
        }
        ColumnLayout {
            id: actionStack
            visible: root.model.showsActions && !root.model.respondsOnHost
            Layout.fillWidth: true
            spacing: root.tokens.actionGap
            Repeater {
                model: root.model.actions
                delegate: PermissionActionButton {
                    required property var modelData
                    objectName: "permission.action." + modelData.id
                    Layout.fillWidth: true
                    label: modelData.label
                    labelMarks: modelData.labelMarks
                    primary: modelData.primary
                    approves: modelData.approves
                    enabled: modelData.enabled
                    cardOpacity: modelData.enabled ? 1 : Theme.tokens.Opacity.dimmed
                    onActivated: root.model.press(modelData.id)
                }
            }
        }
        RowLayout {
            objectName: "permission.view-approve"
            visible: root.model.showsRecordLabel
            spacing: 6
            TolmGlyph { name: "arrow.up.right.square"; color: Theme.palette.liveMark; Accessible.ignored: true }
            Text {
                text: L10n.string("permission.view_approve")
                textFormat: Text.PlainText
                font.family: Theme.fonts.control.family
                font.pixelSize: Theme.fonts.control.pixelSize
                font.weight: Font.Medium
                color: Theme.palette.liveMark
            }
        }
        RowLayout {
            visible: root.model.submitting
            spacing: Theme.spacing.tight
            BusyIndicatorDots {}
            Text {
                text: L10n.string("permission.submitting")
                font: Theme.fonts.metadata
                color: Theme.secondaryText
            }
        }
        RowLayout {
            objectName: "permission.receipt"
            visible: root.model.receiptText.length > 0
            spacing: 6
            readonly property color ink: root.model.receiptInk.length > 0 ? Theme.palette[root.model.receiptInk]
                                                                          : Theme.secondaryText
            TolmGlyph { name: root.model.receiptGlyph; color: parent.ink; Accessible.ignored: true }
            Text {
                Layout.fillWidth: true
                text: root.model.receiptText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.metadata
                color: parent.ink
            }
        }
    }

    Loader {
        id: reader
        active: false
        sourceComponent: Item {
            readonly property alias sheet: sheet
            PermissionTextReader {
                id: sheet
                title: root.model.title
                titleMarks: root.model.titleMarks
                pieces: root.model.readerPieces()
                pieceMarks: root.model.readerPieceMarks()
                sourceOf: (index, start, end) => root.model.readerPieceSource(index, start, end)
                onClosed: reader.active = false
            }
        }
        onLoaded: item.sheet.open()
    }
}
