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
// scrolls visibly beside the text (PermissionCardLayout). Each request
// opens at the text's top. `compact`: the dock's compact form of a short
// window, with the gap under the answers left out.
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
    function around(compact) {
        return root.topInset + root.footBlock + CardRules.permissionBottomInset(root.model.dock, compact,
                                                                                Theme.spacing.intraTurn)
    }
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
    // its text through the command's first line and its answers whole.
    readonly property real restHeight: root.around(false) + root.textLeast
    readonly property real compactRestHeight: root.around(true) + root.textLeast
    // The card with all its text, whatever bounds it.
    readonly property real wholeHeight: root.around(root.compact) + textColumn.implicitHeight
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
        x: root.sideInset
        y: root.topInset
        width: root.width - 2 * root.sideInset
        height: root.textHeight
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
            // in the reader, made as it opens.
            // (A mouse area: the needs-you queue's swipe hands its taps on to
            // mouse areas only.)
            MouseArea {
                objectName: "permission.show-all"
                visible: root.model.textCut || titleText.truncated || previewWindow.bounded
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
        }
    }

    // The answers, whole at the card's foot.
    ColumnLayout {
        id: foot
        x: root.sideInset
        y: root.topInset + root.textHeight + (implicitHeight > 0 ? Theme.spacing.intraTurn : 0)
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
                    enabled: modelData.enabled
                    cardOpacity: modelData.enabled ? 1 : Theme.tokens.Opacity.dimmed
                    onActivated: root.model.respond(modelData.id)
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
