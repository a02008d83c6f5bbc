// One text part of the user's message in its tinted bubble, hugging a short
// text and wrapping a long one: prose with its web and mail links, Markdown
// segments in the bubble's own theme (a long one cut to 40 lines with its
// read-full button) and folded context. The copy menu opens on a secondary
// click on the bubble outside its laid-out text lines and controls (those
// keep their own presses), or anywhere on the bubble when a segment's
// blocks ask for it; without text to copy, never.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model
    property real maxWidth: -1
    // Drawn as the copy menu's preview of the bubble: no selection, no menu.
    property bool isPreview: false
    // Hears when a selection in the bubble's text comes and goes: a function
    // of a key and whether a selection shows.
    property var reportSelection: null
    readonly property var tokens: Theme.tokens.Timeline
    // The text's insets: the sides', and the top's and bottom's, which move
    // the text by its baseline inset.
    readonly property real inset: root.tokens.userBubbleHorizontalInset
    readonly property int proseSize: Math.round(Theme.fonts.body.pixelSize * 17 / 13)
    readonly property real topInset: root.tokens.userBubbleVerticalInset + root.tokens.userBubbleBaselineInset
    readonly property real bottomInset: root.tokens.userBubbleVerticalInset - root.tokens.userBubbleBaselineInset
    readonly property real available: (root.maxWidth > 0 ? root.maxWidth : (parent ? parent.width : 0)) - 2 * root.inset
    readonly property bool copies: root.model && root.model.copies
    readonly property bool wholeBubble: root.model && root.model.copiesWholeBubble
    objectName: root.isPreview ? "message.user-menu.preview-bubble" : "message.user-bubble"
    // While the menu shows its preview, the bubble in the row is not drawn.
    opacity: root.model && root.model.showingPreview && !root.isPreview ? 0 : 1
    radius: Theme.tokens.Radius.bubbleUser
    // A tall bubble under the software renderer is filled in pieces at fixed
    // places from its top, so that a change of its height (a row past the
    // window measured) changes only the pieces at its end: that renderer
    // repaints whatever lies over a fill whose size changed, and one fill as
    // tall as the bubble would have it paint every line the window shows
    // again. The pieces draw what the one fill draws.
    readonly property real fillPiece: 256
    readonly property bool filledInPieces: GraphicsInfo.api === GraphicsInfo.Software && root.height > 2 * root.fillPiece
    color: root.filledInPieces ? "transparent" : Theme.palette.bubbleUserBackground
    // As wide as its widest segment unwrapped, rounded up to a whole point,
    // and no wider than it is allowed (a longer text wraps there).
    implicitWidth: Math.ceil(Math.min(root.available, column.widest)) + 2 * root.inset
    implicitHeight: Math.ceil(column.implicitHeight) + root.topInset + root.bottomInset
    Accessible.role: Accessible.Grouping

    // The bubble's text lines and controls, in its own coordinates: a
    // secondary click there reaches them, not the menu.
    function excludedRects() {
        const rects = []
        const add = (item, r) => {
            const at = item.mapToItem(root, r.x, r.y)
            rects.push(Qt.rect(at.x, at.y, r.width, r.height))
        }
        for (let i = 0; i < segments.count; ++i) {
            const segment = segments.itemAt(i)
            if (!segment) continue
            for (const item of segment.controls()) if (item.visible) add(item, Qt.rect(0, 0, item.width, item.height))
            const edit = segment.proseEdit()
            if (edit && edit.visible)
                for (const r of MessageRules.lineRects(edit.textDocument)) add(edit, r)
            if (segment.markdownBlocks().visible)
                for (const r of segment.markdownBlocks().lineRects(root)) rects.push(r)
        }
        return rects
    }

    // The rounded ends, and between them pieces from half a piece down,
    // each as tall as its distance from the top, so that there are few of
    // them and only the last one's height follows the bubble's.
    Rectangle {
        visible: root.filledInPieces
        width: root.width
        height: root.fillPiece
        radius: root.radius
        color: Theme.palette.bubbleUserBackground
    }
    Repeater {
        model: {
            if (!root.filledInPieces) return 0
            let count = 0
            for (let top = root.fillPiece / 2; top < root.height - root.fillPiece / 2; top *= 2) ++count
            return count
        }
        delegate: Rectangle {
            required property int index
            readonly property real from: root.fillPiece / 2 * Math.pow(2, index)
            y: from
            width: root.width
            height: Math.min(2 * from, root.height - root.fillPiece / 2) - from
            color: Theme.palette.bubbleUserBackground
        }
    }
    Rectangle {
        visible: root.filledInPieces
        y: root.height - root.fillPiece
        width: root.width
        height: root.fillPiece
        radius: root.radius
        color: Theme.palette.bubbleUserBackground
    }

    Column {
        id: column
        property real widest: 0
        function measure() {
            let widest = 0
            for (let i = 0; i < segments.count; ++i) {
                const segment = segments.itemAt(i)
                if (segment) widest = Math.max(widest, segment.naturalWidth)
            }
            column.widest = widest
        }
        x: root.inset
        y: root.topInset
        width: Math.max(0, root.width - 2 * root.inset)
        spacing: Theme.spacing.inline
        Repeater {
            id: segments
            model: root.model ? root.model.segments : []
            onItemAdded: column.measure()
            onItemRemoved: Qt.callLater(column.measure)
            delegate: Item {
                id: segment
                required property var modelData
                required property int index
                function controls() { return modelData.folded === true ? [fold] : [readFull] }
                function proseEdit() { return prose.item }
                function markdownBlocks() { return markdownText }
                width: column.width
                implicitHeight: modelData.folded === true ? fold.implicitHeight : textPart.implicitHeight
                // The segment unwrapped: the folded section's label (and its
                // text while open), the Markdown's widest block or the
                // prose, and the read-full button.
                readonly property real naturalWidth: modelData.folded === true ? fold.naturalWidth : textPart.naturalWidth
                onNaturalWidthChanged: column.measure()
                // Made only for a folded segment: its label, glyph and text
                // cost a text segment's first frame for nothing.
                Loader {
                    id: fold
                    readonly property real naturalWidth: item ? item.naturalWidth : 0
                    active: segment.modelData.folded === true
                    visible: active
                    width: parent.width
                    sourceComponent: ContextFoldSection {
                        width: fold.width
                        hugged: true
                        tag: segment.modelData.tag || ""
                        rawContent: segment.modelData.body || ""
                        isExpanded: segment.modelData.expanded === true
                        onIsExpandedChanged: if (root.model && isExpanded !== (segment.modelData.expanded === true))
                                                 root.model.setFoldExpanded(segment.index, isExpanded)
                    }
                }
                Column {
                    id: textPart
                    visible: segment.modelData.folded === false
                    width: parent.width
                    spacing: root.tokens.userBubbleReadFullGap
                    readonly property real naturalWidth: Math.max(segment.modelData.markdown === true ? markdownText.naturalWidth
                                                                  : prose.item ? prose.item.implicitWidth : 0,
                                                                  readFull.item ? readFull.item.implicitWidth : 0)
                    AgentMarkdownBlocks {
                        id: markdownText
                        visible: segment.modelData.markdown === true
                        width: parent.width
                        userBubble: true
                        // Sections parsed with the verdict come with the text they
                        // are of; only a text without them is parsed by the blocks.
                        prepared: segment.modelData.prepared
                        source: segment.modelData.markdown === true && !segment.modelData.prepared
                                ? String(segment.modelData.text) : ""
                        selectionEnabled: segment.modelData.selectable === true && !root.isPreview
                        reportSelection: root.reportSelection
                    }
                    // The plain text's editor and the read-full button, made
                    // only for a segment that shows them: a Markdown segment's
                    // first frame would pay for an editor it never shows.
                    Loader {
                        id: prose
                        active: segment.modelData.markdown !== true
                        visible: active
                        sourceComponent: TextEdit {
                            id: proseEdit
                            objectName: "message.user-text"
                            width: Math.min(implicitWidth, textPart.width)
                            textFormat: TextEdit.PlainText
                            readOnly: true
                            selectByMouse: segment.modelData.selectable === true && !root.isPreview
                            wrapMode: TextEdit.Wrap
                            // The size of the bubble's Markdown text (17
                            // points at the default text size): plain and
                            // Markdown bubbles read alike.
                            font.pixelSize: root.proseSize
                            color: Theme.palette.bubbleUserForeground
                            selectionColor: Theme.controls.highlight
                            Accessible.role: Accessible.StaticText
                            Accessible.name: String(segment.modelData.text)
                            // Only web and mail links leave the application.
                            onLinkActivated: link => ConversationEnvironment.openURL(link)
                            // A copy takes the text as the user wrote it,
                            // not the fold the edit draws of a pile of marks.
                            Keys.onPressed: event => {
                                if (!event.matches(StandardKey.Copy))
                                    return
                                ConversationEnvironment.copySource(proseEdit.textDocument, proseEdit.selectionStart,
                                                                   proseEdit.selectionEnd)
                                event.accepted = true
                            }
                            readonly property bool selectionPresented: selectedText.length > 0
                            onSelectionPresentedChanged: if (typeof root.reportSelection === "function") root.reportSelection(String(proseEdit), selectionPresented)
                            Component.onDestruction: if (selectionPresented && typeof root.reportSelection === "function") root.reportSelection(String(proseEdit), false)
                            // Its links Tab stops, which Return opens (not
                            // in the menu's preview).
                            ProseLinks { label: root.isPreview ? null : proseEdit }
                            StyledDocument {
                                target: proseEdit.textDocument
                                text: segment.modelData.markdown === true ? undefined : segment.modelData.styled
                            }
                        }
                    }
                    Loader {
                        id: readFull
                        active: segment.modelData.cut === true
                        visible: active
                        sourceComponent: Text {
                            objectName: "message.user-read-full"
                            text: root.model ? root.model.readFullLabel : ""
                            textFormat: Text.PlainText
                            font.pixelSize: root.proseSize
                            color: Theme.palette.bubbleUserForeground
                            opacity: Theme.tokens.Opacity.softLabel
                            Accessible.role: Accessible.Button
                            Accessible.name: text
                            Accessible.onPressAction: root.model.readFull(segment.index)
                            KeyPress.onPressed: root.model.readFull(segment.index)
                            MinimumHitArea { onClicked: root.model.readFull(segment.index) }
                        }
                    }
                }
            }
        }
    }

    // Over everything: a secondary click opens the menu where the bubble's
    // copy form allows it, and otherwise goes on to the text or control
    // below.
    MouseArea {
        objectName: "message.user-menu-area"
        anchors.fill: parent
        enabled: root.copies && !root.isPreview
        acceptedButtons: Qt.RightButton
        onPressed: mouse => {
            if (!root.model.opensMenuAt(Qt.point(mouse.x, mouse.y), Qt.size(root.width, root.height),
                                        root.wholeBubble ? [] : root.excludedRects()))
                mouse.accepted = false
            else
                root.openMenu()
        }
    }
    // The bubble as the keyboard reaches it: Space and Return copy, as its
    // accessible press does, and the Menu key or Shift+F10 open its menu.
    Item {
        id: menuStop
        objectName: "message.user-menu"
        visible: root.copies && !root.isPreview
        anchors.fill: parent
        readonly property real focusRingRadius: root.radius
        KeyPress.onPressed: root.model.copy()
        KeyPress.onContextMenu: root.openMenu()
        Accessible.role: Accessible.Button
        Accessible.name: root.model ? root.model.copyLabel : ""
        Accessible.onPressAction: root.model.copy()
    }
    function openMenu() {
        if (root.wholeBubble) menu.popup()
        else previewMenu.open()
    }
    // The menus, made the first time one opens: a bubble that no one opens
    // a menu on pays for none.
    Loader {
        id: menu
        active: false
        sourceComponent: Menu {
            MenuItem {
                objectName: root.wholeBubble ? "message.user-menu.copy" : ""
                text: root.model ? root.model.copyLabel : ""
                contentItem: PlainControlText {}
                onTriggered: root.model.copy()
            }
        }
        function popup() {
            active = true
            item.popup()
        }
    }

    // The prose form's menu: its preview is the bubble as laid out in the
    // row, standing over the bubble's place (shrunk into the window's room
    // beside the copy item when it does not fit), with the copy item under
    // it; meanwhile the bubble itself is not drawn.
    Loader {
        id: previewMenu
        active: false
        sourceComponent: Popup {
            id: previewPopup
            readonly property real margin: 12
            readonly property Item room: Overlay.overlay
            readonly property real fitted: root.model && room
                                           ? root.model.previewScale(Qt.size(root.width, root.height),
                                                                     Qt.size(room.width - 2 * margin,
                                                                             room.height - 2 * margin - previewColumn.spacing
                                                                             - previewCopy.implicitHeight))
                                           : 1
            parent: Overlay.overlay
            modal: true
            dim: true
            padding: 0
            background: null
            // Where the bubble stands in the window when the menu opens.
            property point place: Qt.point(0, 0)
            // Trailing edges together, as the bubble stands at the row's
            // trailing edge; inside the window's margins.
            // A bubble not yet in a window has no overlay to stand in.
            x: room ? Math.max(margin, Math.min(place.x + root.width - previewColumn.width, room.width - previewColumn.width - margin))
                    : margin
            y: room ? Math.max(margin, Math.min(place.y, room.height - previewColumn.height - margin)) : margin
            onAboutToShow: {
                place = root.mapToItem(room, 0, 0)
                root.model.showingPreview = true
            }
            // It takes the keys as it opens, on its copy item: Escape closes
            // it, and the focus goes back to the bubble.
            focus: true
            onClosed: {
                if (root.model) root.model.showingPreview = false
                if (KeyboardFocus.restsNowhere(root.Window.activeFocusItem) && menuStop.visible)
                    menuStop.forceActiveFocus(Qt.OtherFocusReason)
            }
            contentItem: Column {
                id: previewColumn
                spacing: 8
                // The bubble drawn again at its laid-out size and scaled about
                // its top-leading corner.
                Item {
                    objectName: "message.user-menu.preview"
                    anchors.right: parent.right
                    width: root.width * previewPopup.fitted
                    height: root.height * previewPopup.fitted
                    Loader {
                        active: previewPopup.visible && !root.isPreview
                        source: "UserMessageBubble.qml"
                        width: root.width
                        height: root.height
                        scale: previewPopup.fitted
                        transformOrigin: Item.TopLeft
                        onLoaded: {
                            item.isPreview = true
                            item.maxWidth = Qt.binding(() => root.maxWidth)
                            item.width = Qt.binding(() => root.width)
                            item.height = Qt.binding(() => root.height)
                            item.model = Qt.binding(() => root.model)
                        }
                    }
                }
                MenuItem {
                    id: previewCopy
                    focus: true
                    objectName: root.wholeBubble ? "" : "message.user-menu.copy"
                    anchors.right: parent.right
                    width: Math.max(implicitWidth, 180)
                    text: root.model ? root.model.copyLabel : ""
                    contentItem: PlainControlText {}
                    // The keyboard's ring, where it holds the item, drawn as
                    // the item's own edge (the menu stands over the screen's
                    // ring).
                    readonly property bool ringed: activeFocus && KeyboardFocus.ringShown
                    background: Rectangle {
                        radius: 8
                        color: previewCopy.highlighted ? Theme.palette.surfaceTertiary : Theme.palette.surfaceSecondary
                        border.color: previewCopy.ringed ? Theme.palette.accent : Theme.palette.hairline
                        border.width: previewCopy.ringed ? Theme.tokens.FocusRing.width : 1
                    }
                    onTriggered: {
                        root.model.copy()
                        previewPopup.close()
                    }
                }
            }
        }
        function open() {
            active = true
            item.open()
        }
    }
}
