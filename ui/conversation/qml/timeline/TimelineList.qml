// The timeline of one conversation: a virtualised list (only the rows on
// screen and a small margin exist as delegates) of the rows the view model
// derives, each its day above it, its message row (or the card of its group
// of tool messages) with the reply actions under a turn's conclusion and the
// turn's changes card where the turn closes, the turn header under a prompt,
// the rule between a turn's process and its answer, the hairline and the
// retry line of a turn whose changes could not be read, dimmed for an
// instant when a live update replaced one of its messages; the veil fading
// toward what covers the bottom edge when asked for, and the jump button
// above it while the reader browses and the list shows room for it. It reports what it
// measures (the content's top and bottom, the tail's bottom, the rows'
// frames, drags, taps)
// and scrolls when the view model asks; it decides nothing itself. Its host
// reads whether it still waits for its opening anchor and the height of
// its content once shown.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var timeline
    // The sync banner and the older pages it loads (optional).
    property var banner: null
    // The height of what covers the list's bottom (a composer, a dock).
    property real bottomInset: 0
    // What its tail's typing row takes above the bottom inset, with the
    // gap under it, while it shows (0 else).
    readonly property real typingRoom: list.footerItem && list.footerItem.typingRoom !== undefined
                                       ? list.footerItem.typingRoom : 0
    // What of the bottom inset an opaque ground covers, where none of the
    // rows shows: the prose and card columns inside them make no rows
    // there beyond their margin (LazyColumn reads `hiddenFoot`).
    property real hiddenFoot: 0
    // Fades the rows out under whatever covers the bottom.
    property bool bottomFade: false
    // The width of the rows' column, centred in the list (a wide window
    // keeps them in one column with what the screen docks under them); the
    // list's own width unless the screen says otherwise. The list scrolls
    // over its whole width.
    property real columnWidth: width
    readonly property real columnX: Math.max(0, (width - columnWidth) / 2)
    // The embedding screen's view at the very bottom; its view model is made
    // with `hasBottomAccessory` so that the list follows it as its tail.
    property Component bottomAccessory: null
    // The embedding screen's view under each message, made with the
    // message's id in a `messageID` property of the component's root.
    property Component messageAccessory: null
    // The reader let go of the list where they now read.
    signal readingSettled()
    // What the list tells its host.
    readonly property bool awaitingInitialAnchor: timeline ? timeline.awaitingInitialAnchor : false
    readonly property real revealedContentHeight: timeline ? timeline.revealedContentHeight : 0
    // What the rows show in, above what covers the list's foot: a text
    // selection's actions stand there where they can (selection_actions_frame.h).
    readonly property rect selectionRoom: Qt.rect(0, 0, width, Math.max(0, height - bottomInset))
    // The fade's height over what covers the bottom.
    readonly property real fadeHeight: root.bottomFade && root.timeline
                                       ? root.timeline.bottomFadeHeight(list.height, root.bottomInset) : 0
    // A key the screen hands on (the composer's Page Up, its Control+End
    // over an empty draft): true when it moved the list.
    function scrollByKey(key, modifiers) { return list.takeKey(key, modifiers, false) }
    Item { id: noRing; visible: false }

    ListView {
        id: list
        objectName: "conversation.timeline"
        anchors.fill: parent
        clip: true
        model: root.timeline
        spacing: Theme.spacing.field
        topMargin: Theme.tokens.Timeline.contentTopInset
        cacheBuffer: 400
        currentIndex: -1  // no current item held alive far from the viewport
        boundsBehavior: Flickable.StopAtBounds
        opacity: root.timeline && root.timeline.tailShown ? 1 : 0
        enabled: root.timeline ? root.timeline.tailShown : false
        Accessible.ignored: !enabled
        // What assistive technologies hear where the list itself holds the
        // focus (its keys scroll it).
        Accessible.role: Accessible.List
        Accessible.name: L10n.string("timeline.a11y.conversation")
        // Tab goes through the rows as they are read, however the list made
        // them, and on into those it makes as Tab comes; at the top it waits
        // for the older rows while a page comes.
        TabOrder.followsRows: true
        readonly property real hiddenFoot: root.hiddenFoot
        function rowsComeAbove() { return TimelineKeys.olderRowsComing(root.timeline) }
        // What covers the list's foot (the dock and the composer): nothing
        // focused stands under it, and the ring is cut there; a focused
        // control keeps clear of the fade above it too.
        readonly property real coveredBottom: root.bottomInset
        readonly property real revealBottom: root.bottomInset + root.fadeHeight
        // The keys that scroll the list are its own (takeKey), not the
        // view's, which would move a current row it does not keep.
        keyNavigationEnabled: false
        Keys.onPressed: (event) => { event.accepted = list.takeKey(event.key, event.modifiers, true) }
        // The list itself holds the focus after a tap on it and after its
        // keys scrolled a focused control away: no ring round it.
        readonly property Item focusRingItem: noRing
        FontMetrics { id: bodyLine; font: Theme.fonts.body }

        // The content's bottom below the viewport's top, as the follow state
        // measures it (originY moves as rows of unknown height appear above).
        function contentBottom() { return list.originY + list.contentHeight - list.contentY }
        // The tail row's bottom while its delegate exists (the content's
        // height is an estimate until every delegate above was made).
        property Item tailRow: null
        function report() {
            if (!root.timeline) return
            const bottom = list.tailRow ? list.tailRow.y + list.tailRow.height - list.contentY : contentBottom()
            root.timeline.reportContentBottom(bottom, list.height)
            root.timeline.reportTailBottom(list.tailRow ? bottom : -1, list.height)
            // How far the reader stands below the content's top: near it,
            // the next older page loads.
            root.timeline.reportContentTop(list.contentY - list.originY + list.topMargin, list.height)
        }
        // While the list opens at its tail and nobody took over, sizes that
        // change (rows laid out late, delegates made above) keep the bottom
        // where it is, as a scroll view anchored at its bottom would.
        // Asked by the prose columns inside the rows as they measure.
        function keepsBottom() { return !!root.timeline && root.timeline.anchorsOpeningSizeChanges() }
        function keepBottom() {
            if (!root.timeline || !root.timeline.anchorsOpeningSizeChanges()) return
            const index = list.tailRow ? list.tailRow.index : -1
            if (index < 0) list.positionViewAtEnd()
            else list.showRow(index, ListView.End)
            list.report()
        }
        // Brings a row to the viewport's top or bottom. The list's extent is
        // an estimate until every row was made, and positioning stops at that
        // estimate, short of a row that lies further: once the row is made,
        // its own place decides (never above the first row).
        function showRow(index, mode) {
            list.positionViewAtIndex(index, mode)
            const item = list.itemAtIndex(index)
            if (!item) return
            const y = mode === ListView.End ? item.y + item.height - list.height : item.y
            list.contentY = Math.max(y, list.originY - list.topMargin)
        }
        // The frames of the messages of the rows that exist as delegates, in
        // the viewport's space, once per event-loop turn however many
        // changes asked for it. While the list stands still each frame also
        // carries its message's readable prose (what counts as read), found
        // among the row's first few levels of items.
        function readableFrames(item, depth, out) {
            const children = item.children
            for (let i = 0; i < children.length; ++i) {
                const child = children[i]
                if (!child.visible || child.height <= 0) continue
                if (child.model instanceof MarkdownTextViewModel) {
                    if (!child.model.readable) continue
                    const origin = child.mapToItem(list, 0, 0)
                    out.push({x: origin.x, y: origin.y, width: child.width, height: child.height})
                } else if (depth < 8) {
                    list.readableFrames(child, depth + 1, out)
                }
            }
            return out
        }
        // The rows laid out now with what changed in them (a row made or
        // given new data since the last frame), which they would do only as
        // the next frame is drawn: what is measured then is what shows.
        function layOutRows() {
            const items = list.contentItem.children
            for (let i = 0; i < items.length; ++i) {
                if (items[i].frameItem !== undefined) items[i].forceLayout()
            }
            list.forceLayout()
        }
        // Asked for after a change, once per event-loop turn, and again
        // after the frame's layout when a change came during it (rows laid
        // out, a row's parts made): a correction of the reading anchor
        // then lands in the frame that moved the rows, not a frame later.
        property bool framesDue: false
        function requestFrames() {
            list.framesDue = true
            Qt.callLater(list.reportFrames)
        }
        Connections {
            target: list.Window.window
            function onAfterAnimating() { if (list.framesDue) list.reportFrames() }
        }
        // The prose of a restored place's row that still stands at its
        // estimate (its text being prepared), found among the row's first
        // few levels of items; its frame is reported again as it lands.
        property QtObject settlingProse: null
        function settlingProseIn(item, depth) {
            const children = item.children
            for (let i = 0; i < children.length; ++i) {
                const child = children[i]
                if (child.model instanceof MarkdownTextViewModel && child.model.settling) return child.model
                const inner = depth < 8 ? list.settlingProseIn(child, depth + 1) : null
                if (inner) return inner
            }
            return null
        }
        Connections {
            target: list.settlingProse
            function onSettlingChanged() { list.requestFrames() }
        }
        function reportFrames() {
            list.framesDue = false
            if (!root.timeline) return
            const settled = !list.moving
            const frames = []
            const items = list.contentItem.children
            for (let i = 0; i < items.length; ++i) {
                const item = items[i].frameItem
                if (!item) continue
                const origin = item.mapToItem(list, 0, 0)
                const frame = {id: items[i].messageID, x: origin.x, y: origin.y, width: item.width, height: item.height}
                if (settled) frame.readable = items[i].grouped ? [] : list.readableFrames(item, 0, [])
                if (items[i].messageID === root.timeline.restoredRow) {
                    list.settlingProse = list.settlingProseIn(item, 0)
                    frame.estimated = list.settlingProse !== null
                }
                frames.push(frame)
            }
            root.timeline.reportRowFrames(frames, list.width, list.height)
        }
        // While the list moves, its frames are measured as it moves: a
        // quit in the motion after a drag stores the place the reader sees.
        onContentYChanged: { report(); if (list.moving) list.reportFrames(); else list.requestFrames() }
        onContentHeightChanged: {
            if (root.timeline) root.timeline.reportContentHeight(list.contentHeight)
            report(); Qt.callLater(list.keepBottom); list.requestFrames()
        }
        onHeightChanged: { if (root.timeline) root.timeline.reportViewportResized(); report(); list.requestFrames() }
        onWidthChanged: list.requestFrames()
        // A wheel moves the list without a drag or a flick: its movement
        // counts as the reader's too (the intent below ends it).
        onMovementStarted: if (root.timeline) root.timeline.reportUserScrolling(true)
        // The reader moves the list by hand, or by the keyboard when the
        // focus goes to a row's control out of view (the theme's reveal
        // calls this round its scroll): the place kept for the reader gives
        // way, and the one it stops at is taken from the rows where they
        // now stand.
        function readerMoves(active) {
            if (!root.timeline) return
            if (!active) {
                list.layOutRows()
                list.reportFrames()
            }
            root.timeline.reportUserScrolling(active)
            if (!active) {
                // Asked again at the top: the next older page, as a drag there asks.
                list.report()
                root.readingSettled()
            }
        }
        // The keys that move the list (TimelineKeys.scroll), from the
        // list or a row's control (`inList`) or handed on by the screen, each
        // move the reader's own. The latest output while the reader browses
        // is the jump button's. A focused row's control the move takes out of
        // the room (or away: the first row, the tail) leaves the focus with
        // the list, whose keys go on.
        function takeKey(key, modifiers, inList) {
            if (!root.timeline || !list.enabled) return false
            const tops = []
            const items = list.contentItem.children
            for (let i = 0; i < items.length; ++i) {
                if (items[i].frameItem !== undefined && items[i].visible) tops.push(items[i].y - list.contentY)
            }
            const scroll = TimelineKeys.scroll(key, modifiers, inList, root.timeline.browsing, {
                contentY: list.contentY, originY: list.originY, contentHeight: list.contentHeight,
                topMargin: list.topMargin, bottomMargin: list.bottomMargin, height: list.height,
                revealBottom: list.revealBottom, rowTops: tops, lineHeight: bodyLine.lineSpacing
            })
            if (!scroll.taken) return false
            const window = list.Window.window
            if (scroll.far && window && window.activeFocusItem !== list
                    && KeyboardFocus.within(list, window.activeFocusItem))
                KeyboardFocus.focusOnView(list)
            if (scroll.jump) {
                root.timeline.jumpToLatest()
            } else {
                list.readerMoves(true)
                if (scroll.toTop) {
                    // Above the first row's header, to the top margin, once
                    // the rows there are made (the list places the first
                    // one at its header's foot).
                    list.positionViewAtBeginning()
                    list.forceLayout()
                    list.contentY = list.originY - list.topMargin
                } else if (scroll.toTail) {
                    list.positionViewAtEnd()
                } else {
                    list.contentY = scroll.contentY
                }
                list.forceLayout()
                list.readerMoves(false)
            }
            if (KeyboardFocus.focusLeftRoom(list)) KeyboardFocus.focusOnView(list)
            return true
        }
        // A tap that leaves the focus on nothing gives it to the list, so that
        // its keys scroll it.
        function takeFocusAfterTap() {
            const window = list.Window.window
            if (window && (!window.activeFocusItem || window.activeFocusItem === window.contentItem))
                KeyboardFocus.focusOnView(list)
        }

        delegate: Column {
            id: rowView
            required property int index
            required property string messageID
            required property real topPadding
            required property string headerText
            required property bool headerCollapsible
            required property bool headerCollapsed
            required property string headerChevron
            required property string headerAccessibleValue
            required property string headerAccessibleHint
            required property bool dividerShown
            required property bool hairline
            required property bool isTail
            required property bool showsTurnChanges
            required property bool showsTurnDiffRetry
            required property var drawnMessageIDs
            required property string daySeparator
            required property real dividerTopPadding
            required property real dividerBottomPadding
            required property real hairlineTopPadding
            required property bool hasSubagentDisclosure
            // Held by this delegate: the row's models go with it.
            readonly property var ref: root.timeline ? root.timeline.messageRowRef(rowView.index, rowView) : null
            readonly property bool grouped: rowView.ref !== null && rowView.ref.group !== null
            readonly property Item frameItem: rowView.grouped ? groupView : messageView
            x: root.columnX
            width: Math.min(root.columnWidth, list.width)
            onIsTailChanged: list.tailRow = isTail ? rowView : (list.tailRow === rowView ? null : list.tailRow)
            Component.onCompleted: if (isTail) list.tailRow = rowView
            Component.onDestruction: if (list.tailRow === rowView) list.tailRow = null
            onHeightChanged: if (isTail) { list.report(); Qt.callLater(list.keepBottom) }
            onYChanged: { if (isTail) list.report(); list.requestFrames() }
            spacing: 0
            // A live update replaced one of the row's messages: it dims at
            // once and comes back over 0.15 s (never with reduced motion).
            Connections {
                target: rowView.ref
                function onPulsed() { if (!ConversationEnvironment.reduceMotion) livePulse.restart() }
            }
            SequentialAnimation {
                id: livePulse
                PropertyAction { target: rowView; property: "opacity"; value: Theme.tokens.Opacity.pulseLow }
                NumberAnimation { target: rowView; property: "opacity"; to: 1; duration: 150; easing.type: Easing.OutCubic }
            }
            // An issue about this message sits right above its row.
            Loader {
                active: root.banner !== null && root.banner.shown && root.banner.inlineMessageID === rowView.messageID
                width: rowView.width
                height: active && item ? item.implicitHeight + list.spacing : 0
                sourceComponent: Component {
                    TimelineSyncIssueBanner { width: rowView.width; banner: root.banner }
                }
            }
            DaySeparatorView {
                width: rowView.width
                text: rowView.daySeparator
            }
            Item { width: 1; height: rowView.topPadding }
            // A run of tool messages folded into one card.
            Loader {
                id: groupView
                objectName: rowView.grouped ? rowView.ref.identifier : ""
                active: rowView.grouped
                visible: active
                x: Theme.spacing.rowInset
                width: rowView.width - 2 * Theme.spacing.rowInset
                height: active && item ? item.implicitHeight : 0
                onHeightChanged: list.requestFrames()
                sourceComponent: Component {
                    FileEditsCard { width: groupView.width; model: rowView.ref ? rowView.ref.group : null }
                }
            }
            MessageRow {
                id: messageView
                visible: !rowView.grouped
                width: rowView.width
                height: visible ? implicitHeight : 0
                model: rowView.ref && !rowView.grouped ? rowView.ref.row : null
                onHeightChanged: list.requestFrames()
            }
            Loader {
                id: replyActions
                active: rowView.ref !== null && rowView.ref.actions.shown
                width: rowView.width
                height: active && item ? item.implicitHeight : 0
                sourceComponent: Component {
                    AgentReplyActions { width: replyActions.width; model: rowView.ref ? rowView.ref.actions : null }
                }
            }
            // The turn's changed files, under the row that closes it.
            Loader {
                id: changes
                readonly property var card: rowView.showsTurnChanges && root.timeline ? root.timeline.turnChanges(rowView.index, rowView) : null
                active: card !== null
                x: Theme.spacing.rowInset
                width: rowView.width - 2 * Theme.spacing.rowInset
                height: active && item ? Theme.spacing.tight + item.implicitHeight : 0
                sourceComponent: Component {
                    Item {
                        implicitHeight: changesCard.implicitHeight
                        TurnChangesCard { id: changesCard; model: changes.card; y: Theme.spacing.tight; width: changes.width }
                    }
                }
            }
            // The embedding screen's view under each message the row draws.
            Repeater {
                model: root.messageAccessory ? rowView.drawnMessageIDs : []
                delegate: Loader {
                    required property string modelData
                    width: rowView.width
                    sourceComponent: root.messageAccessory
                    onLoaded: item.messageID = modelData
                }
            }
            Item { width: 1; height: rowView.headerText.length > 0 ? Theme.tokens.Timeline.headerTopGap : 0 }
            TurnGroupHeader {
                objectName: rowView.headerCollapsible ? "turn-group-" + rowView.messageID : ""
                visible: rowView.headerText.length > 0
                width: rowView.width
                text: rowView.headerText
                chevron: rowView.headerChevron
                accessibleValue: rowView.headerAccessibleValue
                accessibleHint: rowView.headerAccessibleHint
                onToggled: root.timeline.toggleTurn(rowView.index)
            }
            // The turn's subagents, a gap under what comes before.
            Loader {
                id: subagents
                readonly property var disclosure: rowView.hasSubagentDisclosure && root.timeline
                                                  ? root.timeline.subagentDisclosure(rowView.index) : null
                active: disclosure !== null
                width: rowView.width
                height: active && item ? item.implicitHeight : 0
                sourceComponent: Component {
                    Item {
                        implicitHeight: Theme.tokens.Timeline.disclosureTopGap + disclosureView.implicitHeight
                        SubagentDisclosure {
                            id: disclosureView
                            y: Theme.tokens.Timeline.disclosureTopGap
                            width: subagents.width
                            model: subagents.disclosure
                        }
                    }
                }
            }
            // The rule under the header or after the process; the one inside
            // the answer is the message row's.
            Item {
                readonly property bool shown: rowView.dividerShown
                visible: shown
                width: rowView.width
                height: shown ? rowView.dividerTopPadding + 1 + rowView.dividerBottomPadding : 0
                TurnProcessDivider {
                    x: Theme.spacing.rowInset
                    y: rowView.dividerTopPadding
                    width: rowView.width - 2 * Theme.spacing.rowInset
                    height: 1
                }
            }
            Item {
                visible: rowView.hairline
                width: rowView.width
                height: rowView.hairline ? rowView.hairlineTopPadding + 1 : 0
                TurnProcessDivider {
                    x: Theme.spacing.rowInset
                    y: rowView.hairlineTopPadding
                    width: rowView.width - 2 * Theme.spacing.rowInset
                    height: 1
                }
            }
            // A turn whose changes could not be read offers to read them again.
            Row {
                visible: rowView.showsTurnDiffRetry
                x: Theme.spacing.rowInset
                height: visible ? implicitHeight : 0
                spacing: Theme.spacing.tight
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: L10n.string("diffviewer.changes_unavailable")
                    textFormat: Text.PlainText
                    font: Theme.fonts.metadata
                    color: Theme.palette.contentTertiary
                }
                MouseArea {
                    objectName: "conversation.final-turn-diff.retry"
                    implicitWidth: Math.max(Theme.tokens.Spacing.minimumHit, retryLabel.implicitWidth + 16)
                    implicitHeight: Theme.tokens.Spacing.minimumHit
                    onClicked: root.timeline.retryTurnDiff(rowView.index)
                    Accessible.role: Accessible.Button
                    Accessible.name: retryLabel.text
                    Accessible.onPressAction: root.timeline.retryTurnDiff(rowView.index)
                    KeyPress.onPressed: root.timeline.retryTurnDiff(rowView.index)
                    Text {
                        id: retryLabel
                        anchors.centerIn: parent
                        text: L10n.string("common.retry")
                        textFormat: Text.PlainText
                        font: Theme.fonts.metadata
                        color: Theme.palette.accent
                    }
                }
            }
            // The tail row carries the room below the last output: the
            // spacing and whatever covers the list's bottom.
            Item {
                width: 1
                height: rowView.isTail ? Theme.spacing.field + Math.max(root.bottomInset, 1) + Theme.spacing.block : 0
            }
        }

        // Above every row: the older-history indicator while a page loads or
        // more may come (its dots pulse only while one loads), and the
        // banner of an issue that names no row shown.
        header: Column {
            x: root.columnX
            width: Math.min(root.columnWidth, list.width)
            spacing: list.spacing
            Item {
                objectName: "conversation.older-history-indicator"
                visible: root.timeline ? root.timeline.showsOlderIndicator : false
                width: parent.width
                height: 24
                BusyIndicatorDots {
                    anchors.centerIn: parent
                    still: !(root.timeline && root.timeline.showsOlderLoading)
                }
            }
            TimelineSyncIssueBanner {
                visible: root.banner !== null && root.banner.shown && root.banner.inlineMessageID === ""
                width: parent.width
                banner: root.banner
            }
        }

        // While a reply is pending, the typing row ends the list and carries
        // the room below it; the embedding screen's accessory, when there is
        // one, comes last and carries that room instead.
        footer: Column {
            x: root.columnX
            width: Math.min(root.columnWidth, list.width)
            readonly property bool accessory: root.timeline ? root.timeline.hasBottomAccessory : false
            readonly property real tailRoom: Theme.spacing.field + Math.max(root.bottomInset, 1) + Theme.spacing.block
            readonly property real typingRoom: typingRow.visible
                                               ? typingRow.height + Theme.spacing.field + Theme.spacing.block : 0
            Item {
                objectName: "timeline-typing-anchor"
                width: parent.width
                height: typingRow.visible ? list.spacing + typingRow.height + (parent.accessory ? 0 : parent.tailRoom) : 0
                TypingRow {
                    id: typingRow
                    objectName: "timeline.awaiting-reply"
                    visible: root.timeline ? root.timeline.typing : false
                    x: Theme.spacing.rowInset
                    y: list.spacing
                    phase: root.timeline && root.timeline.typing ? root.timeline.typingPhase : "awaitingFirstToken"
                }
            }
            Loader {
                objectName: "timeline-bottom-accessory"
                width: parent.width
                active: parent.accessory && root.bottomAccessory !== null
                sourceComponent: root.bottomAccessory
            }
            Item { width: 1; height: parent.accessory ? parent.tailRoom : 0 }
            // With no row, no reply pending and no accessory, the list's
            // tail is this clear anchor.
            Item {
                objectName: "timeline-bottom-anchor"
                width: parent.width
                visible: list.count === 0 && !typingRow.visible && !parent.accessory
                height: visible ? Math.max(root.bottomInset, 1) + Theme.spacing.block : 0
            }
        }

        Connections {
            target: root.timeline
            function onScrollToTailRequested(target, animated) {
                const index = root.timeline.indexOfTarget(target)
                if (index < 0) list.positionViewAtEnd()
                else list.showRow(index, ListView.End)
                list.report()
            }
            // The frames are measured at once where the row now stands, so a
            // correction of the reading anchor that follows comes from them
            // (and from what changed in the rows with those that came, such
            // as a turn's gap above the row that was first).
            function onScrollToTopRequested(target) {
                list.layOutRows()
                const index = root.timeline.indexOfTarget(target)
                if (index >= 0) list.showRow(index, ListView.Beginning)
                list.report()
                list.reportFrames()
            }
            function onScrollToEndRequested(target) {
                list.layOutRows()
                const index = root.timeline.indexOfTarget(target)
                if (index >= 0) list.showRow(index, ListView.End)
                list.report()
                list.reportFrames()
            }
            function onAdjustOffsetRequested(delta) { list.contentY += delta }
            function onRowFramesRequested() {
                list.layOutRows()
                list.reportFrames()
            }
        }
    }

    // Whether the reader drives the list by hand: a drag or its flick's
    // deceleration says yes, coming to rest no; a scroll the list makes
    // itself says nothing. The place the reader stopped at is taken from
    // frames measured where the movement ended, not from those of a step
    // before, and is the reading position the owner keeps.
    ScrollUserIntent {
        target: list
        onUserDrag: (active) => list.readerMoves(active)
    }
    onBottomInsetChanged: if (root.timeline) root.timeline.reportBottomInsetChanged()

    // Any tap on the list reaches its owner, alongside what the tap does in
    // a row: laid over the rows, a point handler watches each press and
    // leaves it unaccepted, so the press goes on to the rows and their
    // controls (a tap handler here took it from them); a press that moved
    // past the drag distance, or whose grab was taken away, is no tap.
    Item {
        anchors.fill: list
        enabled: list.enabled
        PointHandler {
            id: tapWatch
            property point pressedAt
            property bool moved: false
            acceptedButtons: Qt.LeftButton
            onActiveChanged: {
                if (active) {
                    tapWatch.pressedAt = tapWatch.point.scenePressPosition
                    tapWatch.moved = false
                } else if (!tapWatch.moved && root.timeline) {
                    root.timeline.timelineTapped()
                    Qt.callLater(list.takeFocusAfterTap)
                }
            }
            onPointChanged: {
                if (!active) return
                const dx = tapWatch.point.scenePosition.x - tapWatch.pressedAt.x
                const dy = tapWatch.point.scenePosition.y - tapWatch.pressedAt.y
                if (Math.hypot(dx, dy) > Qt.styleHints.startDragDistance) tapWatch.moved = true
            }
            onGrabChanged: (transition, point) => {
                if (transition === PointerDevice.CancelGrabPassive || transition === PointerDevice.CancelGrabExclusive)
                    tapWatch.moved = true
            }
        }
    }

    // Standing on what covers the bottom (the rows fade toward it rather
    // than meet it cut), a third of the rows' room above it, at most 168
    // points; it lies under the jump button.
    TimelineBottomBackdrop {
        visible: root.bottomFade && height > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.bottomInset
        height: root.timeline ? root.timeline.bottomFadeHeight(list.height, root.bottomInset) : 0
    }

    // Above what covers the bottom, inside the list's fade; none while the
    // fade has no room for it (it would cover the few lines the list shows).
    TimelineJumpButton {
        id: jump
        shown: root.timeline ? root.timeline.showsJumpButton
                               && root.timeline.jumpButtonFits(list.height, root.bottomInset, jump.side,
                                                               Theme.spacing.intraTurn) : false
        newBelowCount: root.timeline ? root.timeline.newBelowCount : 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.spacing.intraTurn + root.bottomInset
        onAction: root.timeline.jumpToLatest()
    }
}
