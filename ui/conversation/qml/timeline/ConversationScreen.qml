// The conversation screen as its owner composes it: the navigation bar (the
// title with its project and host, the subagents' count chip, the more
// menu), the timeline over all the room below it, and docked at its
// bottom the questions' records, the model's capsule and the composer, which
// stands at the foot of the attention card while a request is open (the
// card holds the request, laid out by the screen's attention deck), with the
// queue's drawer risen from behind the foot under the records: their
// measured height is the list's bottom inset, so the last lines always stay
// above what covers them. The rows, the records and the dock keep to one
// column, centred in a wide window. The chip's tap opens the subagent picker
// over the screen. Draws from a ConversationScreenModel (`screen`); what the owner
// adds (a sheet over the screen) it lays over this item.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    required property var screen
    property string title
    property string projectName
    property string hostName
    // The more menu's new thread on the conversation's host and project.
    property bool canCreateThread: false
    signal createThread()
    readonly property var requests: root.screen.requests
    // The attention card: this conversation's dock, or another's request.
    readonly property var attention: root.screen.attention
    // The one column of the rows, the records and the dock.
    readonly property real columnWidth: root.screen.room.columnWidth(root.width)
    readonly property real columnX: Math.round((root.width - root.columnWidth) / 2)

    RowLayout {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        anchors.topMargin: 8
        spacing: 8
        // Back to the conversation whose attention card opened this one.
        MouseArea {
            objectName: "conversation.back"
            visible: root.screen.canReturn
            Layout.preferredWidth: Theme.tokens.Spacing.minimumHit
            Layout.preferredHeight: Theme.tokens.Spacing.minimumHit
            onClicked: root.screen.returnFromFull()
            KeyPress.onPressed: root.screen.returnFromFull()
            Accessible.role: Accessible.Button
            Accessible.name: L10n.string("attention.back")
            Accessible.onPressAction: root.screen.returnFromFull()
            TolmGlyph {
                anchors.centerIn: parent
                name: "chevron.backward"
                size: Theme.fonts.title.pixelSize
                color: Theme.palette.contentPrimary
                Accessible.ignored: true
            }
        }
        ConversationNavigationTitle {
            Layout.fillWidth: true
            title: root.title
            projectName: root.projectName
            hostName: root.hostName
        }
        // In the bar, where it covers none of the rows.
        SubagentCountChip {
            visible: root.screen.subagentChip !== null
            model: root.screen.subagentChip
        }
        ConversationNavigationActions {
            moreMenu: Component {
                Menu {
                    ConversationNewThreadMenuItem {
                        canCreate: root.canCreateThread
                        onCreate: root.createThread()
                    }
                }
            }
        }
    }

    TimelineList {
        id: list
        anchors.top: bar.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        columnWidth: root.columnWidth
        timeline: root.screen.timeline
        banner: root.screen.banner
        // All that covers its foot: the dock, the queue's drawer while it
        // stands above it, and the records over both.
        bottomInset: root.height - records.y
        // The canvas behind the records and the dock hides all of it.
        hiddenFoot: bottomInset
        bottomFade: true
        onReadingSettled: root.screen.readingSettled()
    }

    // Behind the records and the dock, across the window, the canvas: the
    // rows that scroll under them end at the records' top, and none shows
    // between the records, the capsule and the card or around them.
    Rectangle {
        objectName: "conversation.dock.ground"
        y: records.y
        width: root.width
        height: root.height - y
        color: Theme.palette.contentCanvas
    }

    // The pending questions not in the dock, each opening its card there,
    // above the dock, and above the queue's drawer while it has risen
    // higher: it lifts them rather than covering them, under the room the
    // timeline keeps meanwhile. Between the list's top (or that room) and
    // what stands under them they take what they need and scroll beyond it.
    readonly property bool drawerRisen: root.screen.queueDrawer !== null && root.screen.queueDrawer.progress > 0
                                        && root.screen.queueDrawer.rises
    // Page Up and Page Down, Control+Home and Control+End from a control of
    // the screen that lets them pass scroll the conversation.
    Keys.onPressed: (event) => { event.accepted = list.scrollByKey(event.key, event.modifiers) }
    // Escape lowers the risen drawer (after the composer's own panels).
    Keys.onEscapePressed: (event) => {
        event.accepted = root.drawerRisen
        if (event.accepted) root.screen.queueDrawer.chipToggled()
    }
    readonly property real drawerTop: root.drawerRisen ? root.screen.queueDrawer.frameY : Infinity
    property real drawerLeastRise: 0
    property real drawerNaturalRise: 0
    // What the records keep beside a risen drawer: their first record's
    // controls, and that record whole where the drawer can give it.
    readonly property Item firstRecord: recordCards.count > 0 ? recordCards.itemAt(0) : null
    readonly property real recordsLeast: root.firstRecord ? root.firstRecord.controlsHeight + recordColumn.bottomPadding : 0
    readonly property real recordsWhole: root.firstRecord ? root.firstRecord.height + recordColumn.bottomPadding : 0
    readonly property real timelineKept: root.drawerRisen
                                         ? root.screen.room.timelineRoomUnderDrawer(root.drawerFloor - list.y,
                                                                               root.drawerLeastRise, root.recordsLeast,
                                                                               root.recordsWhole) : 0
    // The room the dock keeps above the card for the typing row, the
    // records and the risen drawer.
    readonly property real roomAboveDock: root.screen.room.roomAboveDock(list.typingRoom, root.recordsLeast,
                                                                    root.recordsWhole,
                                                                    root.drawerRisen ? root.drawerNaturalRise : 0)
    Flickable {
        id: records
        objectName: "conversation.question-records"
        readonly property real floor: Math.min(dock.y, root.drawerTop)
        y: root.screen.room.recordsTop(list.y, floor, contentHeight, root.timelineKept, list.typingRoom, root.recordsLeast)
        x: root.columnX + 12
        width: root.columnWidth - 24
        height: Math.max(floor - y, 0)
        // A room of no height shows no record, and Tab passes its controls.
        enabled: height > 0.5
        clip: true
        contentWidth: width
        contentHeight: recordColumn.height
        readonly property bool overhangs: contentHeight > height + 0.5
        interactive: overhangs
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "conversation.question-records.scroll-bar"
            policy: records.overhangs ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        // A room shorter than the first record shows that record's controls.
        onHeightChanged: {
            if (records.height + 0.5 < root.recordsWhole && records.contentY < root.recordsWhole - records.height)
                records.contentY = Math.max(0, Math.min(records.contentHeight - records.height,
                                                        root.recordsWhole - records.height))
        }
        Column {
            id: recordColumn
            width: records.width
            spacing: 8
            bottomPadding: recordCards.count > 0 ? 8 : 0
            Repeater {
                id: recordCards
                model: root.requests.questionRecords
                QuestionRecordCard {
                    required property var modelData
                    width: recordColumn.width
                    prompt: modelData.prompt
                    onOpen: root.requests.openQuestion(modelData.requestID)
                }
            }
        }
    }
    // What covers the list's bottom, records and dock together.
    Item {
        objectName: "conversation.dock"
        x: root.columnX
        width: root.columnWidth
        anchors.top: records.top
        anchors.bottom: parent.bottom
    }

    // The inputs queued behind the running turn, in the drawer that rises
    // from behind what stands at the foot (the attention card while it
    // shows, else the composer) when the composer's chip opens it, its last
    // row ending at the foot's top edge: drawn under it and cut off at its
    // top, so that nothing of it shows through.
    property real drawerFloor: 0
    property real drawerBaseHeight: 0
    // Cut off at the list's top too: what of it the room cannot hold never
    // shows over the bar.
    Loader {
        id: drawer
        anchors.left: parent.left
        anchors.right: parent.right
        y: list.y
        height: Math.max(root.drawerFloor - list.y, 0)
        active: root.screen.queueDrawer !== null
        sourceComponent: Item {
            objectName: "conversation.queue-drawer.room"
            clip: true
            // The drawer's frame is in the screen's space.
            Item {
                y: -list.y
                width: parent.width
                QueueDrawer {
                    visible: root.screen.queueDrawer.progress > 0 && root.screen.queueDrawer.rises
                    model: root.screen.queueDrawer
                    // The strip of it behind what it rises from.
                    bottomContentMargin: root.drawerBaseHeight
                    // Under the list's top, never over the bar, never into
                    // the controls of the records above it.
                    maximumRise: root.screen.room.queueDrawerRoom(root.drawerFloor - list.y, leastRise, root.recordsLeast,
                                                             root.recordsWhole)
                    onLeastRiseChanged: root.drawerLeastRise = leastRise
                    onNaturalRiseChanged: root.drawerNaturalRise = naturalRise
                    Component.onCompleted: {
                        root.drawerLeastRise = leastRise
                        root.drawerNaturalRise = naturalRise
                    }
                }
            }
        }
    }
    // The queue's drawer rises from behind what stands at the foot (the
    // card, else the composer).
    function placeFoot() {
        const card = deckPlace.item
        const under = card ? card : composer
        const at = under.mapToItem(root, 0, 0)
        root.drawerFloor = at.y
        const queue = root.screen.queueDrawer
        if (!queue) return
        if (card) {
            const budget = root.screen.attention
            root.drawerBaseHeight = card.cardHeight
            queue.setComposerRect(at.x + (card.width - budget.cardWidth) / 2, at.y, budget.cardWidth, card.cardHeight)
        } else {
            root.drawerBaseHeight = composer.height
            queue.setComposerRect(at.x, at.y, composer.width, composer.height)
        }
    }
    Connections {
        target: dock
        function onYChanged() { Qt.callLater(root.placeFoot) }
        function onHeightChanged() { Qt.callLater(root.placeFoot) }
    }
    Connections {
        target: root.screen.attention
        function onChanged() { Qt.callLater(root.placeFoot) }
    }
    Connections {
        target: composer
        function onHeightChanged() { Qt.callLater(root.placeFoot) }
        function onWidthChanged() { Qt.callLater(root.placeFoot) }
        function onYChanged() { Qt.callLater(root.placeFoot) }
    }

    // The dock: the model's capsule, and the composer's card with its own
    // insets (no margins of the screen's around it). While a request is
    // docked the composer stands at the foot of the attention card that
    // holds the request. The room under the bar is the dock's: where it
    // cannot hold the request at rest beside the rest, the deck makes the
    // capsule yield, then the card's margin from the window's bottom edge,
    // its header and its insets, then the composer's focus and at last the
    // composer itself, which steps out of the way while the request is
    // docked (the list keeps none of the room meanwhile).
    readonly property bool capsuleWanted: root.screen.composer.modelDetails.capsuleShown && !root.screen.composer.fullscreen
    readonly property bool capsuleYields: root.attention.shown && !root.attention.showsCapsule
    readonly property real dockMargin: root.attention.shown ? root.attention.dockMargin : 12
    Column {
        id: dock
        objectName: "conversation.dock.stack"
        x: root.columnX
        width: root.columnWidth
        anchors.bottom: parent.bottom
        // The conversation's model at the card's trailing edge: its capsule
        // opens the details sheet.
        Item {
            id: capsuleRoom
            width: dock.width
            height: capsule.visible ? capsule.height + 6 : 0
            // The jump button, where the list is too short to hold it,
            // centred in the capsule's row clear of it; never under the
            // risen queue's drawer, nor in the dock while it holds a request.
            TimelineJumpButton {
                readonly property real clearWidth: 2 * (capsule.x - parent.width / 2)
                readonly property real bottomInScreen: dock.y + capsuleRoom.y + y + height
                shown: root.screen.timeline.showsJumpButton && capsule.visible && !root.attention.shown
                       && root.drawerTop >= bottomInScreen
                       && root.screen.timeline.jumpButtonInDock(list.height, list.bottomInset, side,
                                                                Theme.spacing.intraTurn, capsule.height, clearWidth)
                newBelowCount: root.screen.timeline.newBelowCount
                x: (parent.width - width) / 2
                y: (capsule.height - height) / 2
                onAction: root.screen.timeline.jumpToLatest()
            }
            ModelContextCapsule {
                id: capsule
                visible: root.capsuleWanted && !root.capsuleYields
                // Not over the queue's drawer while it is risen, nor under
                // the panel the composer raises over its top edge (its room
                // stays: the dock does not move under them).
                opacity: root.drawerRisen || composer.panelAboveShown ? 0 : 1
                enabled: opacity > 0
                x: parent.width - width - 16
                details: root.screen.composer.modelDetails
            }
        }
        // The composer's room while the attention card does not show.
        Item {
            width: dock.width
            height: root.attention.shown ? 0 : composer.height
        }
        // The room the card is offered (the deck's): what its pieces take,
        // up to three fifths of the screen, or more (up to the room under
        // the bar) as far as the request's controls need to stay whole
        // without scrolling; beyond it the card's budget shortens the
        // request's part, which scrolls, never below what it shows at rest
        // while the composer can give up lines for it.
        Loader {
            id: deckPlace
            width: dock.width
            // The card keeps a margin from the window's bottom edge.
            height: item ? item.implicitHeight + root.dockMargin : 0
            active: root.attention.shown
            visible: active
            sourceComponent: AttentionCardDeck {
                id: attentionCard
                deck: root.screen.attention
                room: root.height - list.y
                screenHeight: root.height
                capsuleRow: root.capsuleWanted ? capsule.implicitHeight + 6 : 0
                margin: 12
                composerHeight: root.composerCard.implicitHeight
                composerFocused: root.screen.composer.focused
                records: root.recordsLeast
                above: root.roomAboveDock
                // Another conversation, another request, another page of a question.
                pageIdentity: root.attention.currentPage.hostID + "/" + root.attention.currentPage.agentID + "/"
                              + (root.attention.currentPage.own ? root.requests.dockRequestID : "") + "/"
                              + (root.attention.currentPage.own && root.requests.dockQuestion
                                 ? root.requests.dockQuestion.page : "")
                header: attentionHeader
                body: !root.attention.currentPage.own ? otherConversation
                    : root.requests.dockShowsQueue ? queueDock
                    : root.requests.dockShowsQuestion ? questionDock
                    : root.requests.dockShowsPermission ? permissionDock : null
                composer: composerPlace
                composerItem: root.composerCard
            }
        }
    }
    // One composer for the screen's life, never moved to another parent (its
    // field keeps its focus and caret): at the window's foot, or over the
    // room the attention card keeps for it at the card's foot, right after
    // the card's body (as wide as the card) while the card shows.
    readonly property Item composerCard: composer
    ComposerCard {
        id: composer
        objectName: "conversation.composer"
        readonly property bool inCard: root.attention.shown && deckPlace.item !== null
        // Out of the way while the docked request needs all the room.
        visible: !inCard || root.attention.composerShown
        // Focused while out of the way (by the keyboard): its field takes
        // the keys once it shows.
        onVisibleChanged: if (visible) composer.followFocus()
        x: inCard ? root.columnX + (root.columnWidth - width) / 2 : root.columnX
        y: inCard ? dock.y + deckPlace.y + deckPlace.item.composerTop : root.height - height
        width: inCard ? root.screen.attention.cardWidth : root.columnWidth
        model: root.screen.composer
        // Its field's Page Up and Page Down while the draft needs no paging,
        // Control+Home and Control+End over an empty one.
        ownerScrolls: true
        onConversationKey: (key, modifiers) => list.scrollByKey(key, modifiers)
        Component.onCompleted: Qt.callLater(root.placeFoot)
    }
    Component {
        id: composerPlace
        Item { implicitHeight: root.attention.composerShown ? composer.implicitHeight : 0 }
    }
    Component {
        id: attentionHeader
        Text {
            topPadding: 14
            bottomPadding: 6
            leftPadding: 18
            rightPadding: 18
            text: L10n.string("permission.needs_you")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fonts.metadata.family
            font.pixelSize: Theme.fonts.metadata.pixelSize
            font.weight: Font.DemiBold
            color: Theme.palette.contentSecondary
        }
    }
    // The request inside the card: the dock's surface without a cap of its
    // own, since the card's budget bounds it; flush with the body's top in
    // the compact form of a short window. Each tells what it shows at rest
    // (`restHeight`, and `compactRestHeight` in the compact form): what it
    // asks and the controls that answer it, whole without scrolling.
    readonly property bool compactDock: root.attention.compact
    readonly property real dockedTop: CardRules.dockedTop(root.compactDock)
    readonly property real dockedBottom: CardRules.dockedBottom(root.compactDock)
    readonly property real dockedAround: CardRules.dockedTop(false) + CardRules.dockedBottom(false)
    readonly property real compactDockedAround: CardRules.dockedTop(true) + CardRules.dockedBottom(true)
    // The permission keeps its answers whole and its text through the
    // command's first line; its text scrolls where the body is shorter.
    Component {
        id: permissionDock
        Item {
            readonly property real restHeight: permissionCard.restHeight + root.dockedAround
            readonly property real compactRestHeight: permissionCard.compactRestHeight + root.compactDockedAround
            readonly property real naturalHeight: permissionCard.wholeHeight + root.dockedTop + root.dockedBottom
            implicitHeight: permission.implicitHeight + root.dockedTop + root.dockedBottom
            PermissionDock {
                id: permission
                x: CardRules.dockedSide()
                y: root.dockedTop
                width: parent.width - 2 * CardRules.dockedSide()
                PermissionCard {
                    id: permissionCard
                    model: root.requests.dockPermission
                    width: parent.width
                    compact: root.compactDock
                    maximumHeight: root.screen.attention.bodyHeight - root.dockedTop - root.dockedBottom
                }
            }
        }
    }
    // The question takes the card's body as far as it needs it (its options
    // scroll inside it), never less than its rest; the deck is offered what
    // the question would take unbounded.
    Component {
        id: questionDock
        Item {
            readonly property real naturalHeight: questionCard.naturalHeight + root.dockedTop + root.dockedBottom
            readonly property real wholeHeight: questionCard.leastHeight + root.dockedTop + root.dockedBottom
            readonly property real restHeight: questionCard.restHeight + root.dockedAround
            readonly property real compactRestHeight: questionCard.compactRestHeight + root.compactDockedAround
            implicitHeight: question.implicitHeight + root.dockedTop + root.dockedBottom
            PermissionDock {
                id: question
                x: CardRules.dockedSide()
                y: root.dockedTop
                width: parent.width - 2 * CardRules.dockedSide()
                isChoiceQuestion: root.requests.dockChoiceQuestion
                PermissionQuestionCard {
                    id: questionCard
                    model: root.requests.dockQuestion
                    width: parent.width
                    compact: root.compactDock
                    maximumHeight: Math.max(Math.min(root.screen.attention.bodyHeight - root.dockedTop - root.dockedBottom,
                                                     naturalHeight), leastHeight)
                }
            }
        }
    }
    // Another conversation's request: its card opens that conversation; at
    // rest its open button (the card is no request of this conversation's
    // that its composer would step aside for).
    Component {
        id: otherConversation
        AttentionConversationCard {
            page: root.attention.currentPage
            onOpen: root.attention.openCurrent()
        }
    }
    // The queue's front card is its control (swiped or tapped): all of it,
    // its text through the command's first line at rest (what keeps it
    // whole), scrolling inside it where the body is shorter, as the docked
    // permission's does.
    Component {
        id: queueDock
        Item {
            readonly property real restHeight: queue.restHeight + root.dockedAround
            readonly property real compactRestHeight: queue.compactRestHeight + root.compactDockedAround
            readonly property real naturalHeight: queue.wholeHeight + root.dockedTop + root.dockedBottom
            readonly property real wholeHeight: queue.restHeight + root.dockedTop + root.dockedBottom
            implicitHeight: queue.implicitHeight + root.dockedTop + root.dockedBottom
            NeedsYouCardQueue {
                id: queue
                x: CardRules.dockedSide()
                y: root.dockedTop
                width: parent.width - 2 * CardRules.dockedSide()
                model: root.requests.queue
                currentCard: root.requests.queueFront
                nextCard: root.requests.queueNext
                maximumHeight: root.screen.attention.bodyHeight - root.dockedTop - root.dockedBottom
            }
        }
    }

    // The subagents of the conversation and their transcripts; it takes
    // the focus as it opens, and Escape closes it.
    Popup {
        parent: Overlay.overlay
        visible: root.screen.subagentPicker !== null
        modal: true
        focus: true
        anchors.centerIn: parent
        width: Math.min(520, parent.width - 24)
        height: Math.min(640, parent.height - 48)
        padding: 0
        onClosed: root.screen.closeSubagentPicker()
        SubagentPicker {
            anchors.fill: parent
            picker: root.screen.subagentPicker
        }
    }

    // The plus popover reaches up to the top of the timeline, never over the
    // conversation's title.
    Binding {
        target: root.screen.composer.placement
        property: "menuTopEdge"
        value: {
            const moved = [list.y, list.height, root.height]
            return list.mapToItem(null, 0, 0).y
        }
    }

    // Over everything the screen draws: the ring of the keyboard's focus.
    // A focus the keyboard had on a control that went (an answered
    // request's card, a page turned away, a control covered as Tab came to
    // it) goes on rather than resting nowhere (`KeyboardFocus.focusAfterLoss`):
    // past the control Tab came to, else to the first control of the
    // attention card that stands in its place (once it has one), else to the
    // composer's field.
    FocusRing {
        id: ring
        // The ring has gone round a control since the pointer was last pressed.
        property bool hadFocus: false
        onRingedChanged: {
            if (ringed) ring.hadFocus = true
            else root.focusMoved()
        }
    }
    Connections {
        target: KeyboardFocus
        function onRingShownChanged() { if (!KeyboardFocus.ringShown) ring.hadFocus = false }
    }
    // The control that held the focus last (null once it was destroyed).
    property Item focusHeld: null
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const at = root.Window.window.activeFocusItem
            if (!KeyboardFocus.restsNowhere(at)) {
                root.focusHeld = at
                // A focus the composer gave up stays with what took it (not
                // the card that holds its entry focus for it).
                if (root.screen && !root.cardTakesEntryFocus && !KeyboardFocus.within(composer, at))
                    root.screen.focusTaken()
            }
            root.focusMoved()
        }
    }
    // The composer rests for the docked request without the entry focus:
    // the card holds it for the composer (its ring tells a keyboard user
    // where the keys go), unless a control holds the focus already, which
    // keeps it.
    property bool cardTakesEntryFocus: false
    Connections {
        target: root.screen
        function onEntryFocusToCard() {
            const window = root.Window.window
            if (!window || !deckPlace.item) return
            if (!KeyboardFocus.restsNowhere(window.activeFocusItem)) {
                root.screen.focusTaken()
                return
            }
            root.cardTakesEntryFocus = true
            deckPlace.item.forceActiveFocus(Qt.OtherFocusReason)
            root.cardTakesEntryFocus = false
        }
    }
    // A card that makes its controls after the gone one's went: its first.
    Connections {
        target: root.screen.attention
        function onChanged() { root.focusMoved() }
    }
    Connections {
        target: root.requests
        function onChanged() { root.focusMoved() }
    }
    function focusMoved() { if (ring.hadFocus && KeyboardFocus.ringShown) Qt.callLater(root.focusLeftNowhere) }
    function focusLeftNowhere() {
        const window = root.Window.window
        if (!window || !ring.hadFocus || !KeyboardFocus.ringShown) return
        const to = KeyboardFocus.focusAfterLoss(window.activeFocusItem, root.focusHeld,
                                                deckPlace.item ? deckPlace.item.page : null, composer)
        if (to === composer) composer.takeFocus()
        else if (to) to.forceActiveFocus(Qt.TabFocusReason)
    }

    Component.onCompleted: root.screen.appeared()
    Component.onDestruction: root.screen.disappeared()
}
