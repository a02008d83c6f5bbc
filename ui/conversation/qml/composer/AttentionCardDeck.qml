// The attention card above the composer, laid out by its deck
// (`AttentionDeckModel`): the card as wide as its budget says and as tall
// as its pieces, its header (hidden when the room is short), its body in
// the height its budget leaves (scrolling inside it), the room of the
// composer at the card's foot right after the body, and the page control
// under the card while several conversations need the user. The owner gives
// the three pieces as components and the room under its bar (`room`, with
// the model capsule's row and the margin it keeps from the window's foot);
// the deck hears what they measure and decides what of it the card takes
// and what yields for the body at rest (a body that tells `restHeight`
// shows that much whole without scrolling: what it asks and the controls
// that answer it, and `compactRestHeight` in its compact form; else one
// line). The owner lays its composer over the composer's room
// (`composerTop`), none while the composer steps out of the way. Each page
// (`pageIdentity`: another conversation, another request, another page of a
// question) opens at its top.
//
// A change of the card's height while it stands (another request, a page
// of a question, the budget) moves its top edge over a quarter second, the
// header and the body riding with it, steady, while the card's layout takes
// the new height at once; the composer's own height changes move it
// themselves (its focus and composition ease its posture and its line), so
// the card follows those at once. Nothing moves with reduced motion or while
// a capture holds every motion.
//
// The pages turn as the deck decides: a sideways drag on the card where no
// control of it takes the pointer, a sideways scroll over it, the Left and Right keys while the deck
// has the focus (a click on the card or Tab gives it), the page control's
// dots. The body follows the drag and slides in after a turn by the
// deck's offsets; the composer at the card's foot stays where it is. In a
// mirrored layout the dots, and with them the drags, scrolls and slides,
// run the other way.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var deck
    property Component header: null
    property Component body: null
    property Component composer: null
    // The room under the owner's bar, the screen's height, the model
    // capsule's row (0 where none shows), the margin the card keeps from
    // the window's foot, and the composer the owner lays over the card's
    // foot as it stands (its height, whether it has the focus).
    property real room: 0
    property real screenHeight: 0
    property real capsuleRow: 0
    property real margin: 0
    property real composerHeight: 0
    property bool composerFocused: false
    // What the records of other pending questions over the card keep of
    // the room while the card can spare it: their first record's controls
    // (0 without records).
    property real records: 0
    // The room kept over the card for all that stands there (the typing
    // row, the records, the risen queue drawer): the card yields to it
    // down to its body's rest, the capsule and the margin too.
    property real above: 0
    // Another page: the body opens at its top.
    property string pageIdentity
    onPageIdentityChanged: bodyScroll.contentY = 0
    readonly property real pageControlHeight: root.deck.showsPagination ? 52 : 0
    // The body at its natural height, for an owner that offers the deck
    // only the room it needs (a body whose drawn height follows the budget
    // tells its own, `naturalHeight`), and at the least that keeps all its
    // controls whole without scrolling it (`wholeHeight`; else its natural
    // height).
    readonly property real bodyNatural: bodyLoader.item && bodyLoader.item.naturalHeight !== undefined
                                        ? bodyLoader.item.naturalHeight : bodyLoader.implicitHeight
    readonly property real bodyWhole: bodyLoader.item && bodyLoader.item.wholeHeight !== undefined
                                      ? bodyLoader.item.wholeHeight : root.bodyNatural
    // The card as its pieces stand: the header shown, the body's budget, the
    // composer's room.
    readonly property real cardHeight: (root.deck.showsHeader && headerLoader.item ? headerLoader.implicitHeight : 0)
                                       + root.deck.bodyHeight + composerLoader.implicitHeight
    // Where the composer's room begins, in the deck.
    readonly property real composerTop: root.cardHeight - composerLoader.implicitHeight
    // What holds the body's controls.
    readonly property Item page: bodyLoader

    objectName: "attention.deck"
    implicitHeight: root.cardHeight + root.pageControlHeight
    activeFocusOnTab: true
    // The ring of the keyboard's focus goes round the card.
    readonly property Item focusRingItem: card
    readonly property real focusRingRadius: card.radius
    Accessible.role: Accessible.PageTabList
    Accessible.name: L10n.string("permission.needs_you")
    Accessible.description: root.deck.showsPagination && root.deck.current.agentID !== undefined ? root.deck.current.agentID : ""
    // Only the deck's own focus: keys a control inside the card leaves pass
    // on. Left and Right go to the page whose dot stands on that side.
    Keys.onPressed: (event) => {
        event.accepted = root.activeFocus
                         && root.deck.keyPressed(event.key, pagesRow.effectiveLayoutDirection === Qt.RightToLeft)
    }
    Binding { target: root.deck; property: "reduceMotion"; value: Theme.reduceMotion }
    Binding { target: root.deck; property: "rightToLeft"; value: pagesRow.effectiveLayoutDirection === Qt.RightToLeft }
    // The body's way to its place after a drag or a turn.
    property real slideOffset: 0
    NumberAnimation {
        id: slideIn
        target: root
        property: "slideOffset"
        to: 0
        duration: Theme.tokens.Motion.swipeFeedback * 1000
        easing.type: Easing.OutQuad
    }
    Connections {
        target: root.deck
        function onSlid(from) {
            slideIn.stop()
            root.slideOffset = from
            slideIn.start()
        }
    }
    readonly property real bodyOffset: root.deck.dragging ? root.deck.dragOffset : root.slideOffset

    FontMetrics {
        id: bodyLine
        font: Theme.fonts.body
    }
    // What the body shows at rest, in either form; at least a line.
    readonly property real bodyRest: bodyLoader.item && bodyLoader.item.restHeight !== undefined
                                     ? bodyLoader.item.restHeight : 0
    readonly property real bodyCompactRest: bodyLoader.item && bodyLoader.item.compactRestHeight !== undefined
                                            ? bodyLoader.item.compactRestHeight : root.bodyRest
    readonly property var pieces: ({
        width: root.width, screenHeight: root.screenHeight, room: root.room, capsule: root.capsuleRow,
        margin: root.margin, header: headerLoader.item ? headerLoader.implicitHeight : 0,
        composer: root.composerHeight, composerFocused: root.composerFocused, natural: root.bodyNatural,
        whole: root.bodyWhole, rest: root.bodyRest, compactRest: root.bodyCompactRest, bodyLine: bodyLine.height,
        records: root.records, above: root.above, composerMoving: root.composerMoving,
        postureSettling: root.postureSettling
    })
    onPiecesChanged: Qt.callLater(root.measure)
    function measure() {
        root.deck.measuredDock(root.pieces)
        if (!root.laidOut) Qt.callLater(() => root.laidOut = true)
    }
    // The card comes in at its height: only a card that stood moves its height.
    property bool laidOut: false

    // The card's height as drawn: it follows the card's layout height over
    // the change's motion (at once while the composer moves itself, with
    // reduced motion and under a capture); the card's top edge, header and
    // body are drawn that much lower than laid out (`heightOffset`).
    // The composer the owner lays over the composer's room, which tells
    // whether it is moving itself (`moving`).
    property Item composerItem: null
    readonly property bool composerMoving: !!(root.composerItem && root.composerItem.moving)
    // The composer's posture turns over a few frames (its focus, its
    // insets, its input's lines), with reduced motion too: meanwhile
    // nothing yields for what stands above for a frame and comes back.
    property bool postureSettling: false
    onComposerFocusedChanged: {
        root.postureSettling = true
        postureSettle.restart()
    }
    Timer {
        id: postureSettle
        interval: 100
        onTriggered: root.postureSettling = false
    }
    readonly property bool compensates: !Theme.reduceMotion && ConversationEnvironment.capturePhase === undefined
                                        && !root.composerMoving
    property real drawnHeight: root.cardHeight
    Behavior on drawnHeight {
        enabled: root.compensates && root.laidOut
        NumberAnimation {
            duration: Theme.tokens.Composer.postureTransitionDuration * 1000
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
        }
    }
    readonly property real heightOffset: root.deck.heightCompensationOffset(root.cardHeight, root.drawnHeight)
    Component.onCompleted: Qt.callLater(root.measure)

    Rectangle {
        id: card
        objectName: "attention.card"
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.heightOffset
        width: root.deck.cardWidth
        height: root.cardHeight - root.heightOffset
        radius: 24
        clip: true
        color: ConversationStyle.floatingGround
        border.width: 1
        border.color: Theme.palette.hairline

        // Under the card's pieces: a press that none of them takes pages
        // the deck by a sideways drag, a sideways scroll none of them takes
        // pages it too, and a click gives the deck the focus.
        Item {
            objectName: "attention.card.paging"
            anchors.fill: parent
            DragHandler {
                id: paging
                target: null
                yAxis.enabled: false
                property real dx: 0
                property real dy: 0
                property real velocityX: 0
                onCentroidChanged: {
                    if (!active) return
                    dx = centroid.position.x - centroid.pressPosition.x
                    dy = centroid.position.y - centroid.pressPosition.y
                    velocityX = centroid.velocity.x
                    root.deck.dragMoved(dx, dy)
                }
                onActiveChanged: {
                    if (active) {
                        root.forceActiveFocus()
                        slideIn.stop()
                        root.slideOffset = 0
                    } else {
                        root.deck.dragEnded(dx, dy, velocityX)
                    }
                }
            }
            WheelHandler {
                target: null
                orientation: Qt.Horizontal
                onWheel: (event) => root.deck.wheeled(event.pixelDelta.x, event.pixelDelta.y, event.angleDelta.x,
                                                      event.angleDelta.y, event.phase)
            }
            TapHandler { onTapped: root.forceActiveFocus() }
        }

        // The pieces ride with the card's top edge while its height moves.
        Column {
            width: parent.width
            Loader {
                id: headerLoader
                objectName: "attention.card.header"
                width: parent.width
                active: root.header !== null
                visible: root.deck.showsHeader
                height: visible ? implicitHeight : 0
                sourceComponent: root.header
            }
            Flickable {
                id: bodyScroll
                objectName: "attention.card.body"
                width: parent.width
                height: root.deck.bodyHeight
                visible: height > 0
                clip: true
                contentWidth: width
                contentHeight: bodyLoader.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                readonly property bool overhangs: contentHeight > height + 0.5
                interactive: overhangs
                ScrollBar.vertical: ScrollBar {
                    objectName: "attention.card.body.scroll-bar"
                    policy: bodyScroll.overhangs ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                Loader {
                    id: bodyLoader
                    objectName: "attention.card.page"
                    x: root.bodyOffset
                    width: parent.width
                    active: root.body !== null
                    sourceComponent: root.body
                    onItemChanged: bodyScroll.contentY = 0
                }
            }
            Loader {
                id: composerLoader
                objectName: "attention.card.composer"
                width: parent.width
                active: root.composer !== null
                sourceComponent: root.composer
            }
        }
    }

    // One 44-point page per conversation shown (at most five, around the
    // current one), 8 points apart.
    Row {
        id: pagesRow
        objectName: "attention.pages"
        visible: root.deck.showsPagination
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: card.bottom
        anchors.topMargin: 4
        width: root.deck.paginationWidth
        height: Theme.tokens.Spacing.minimumHit
        spacing: 8
        Repeater {
            model: root.deck.showsPagination ? root.deck.pages : []
            MouseArea {
                required property var modelData
                objectName: "attention.page." + modelData.hostID + "/" + modelData.agentID
                width: Theme.tokens.Spacing.minimumHit
                height: Theme.tokens.Spacing.minimumHit
                onClicked: {
                    root.forceActiveFocus()
                    root.deck.select(modelData.hostID, modelData.agentID)
                }
                Accessible.role: Accessible.Button
                Accessible.name: modelData.agentID
                Accessible.checked: modelData.current
                Rectangle {
                    anchors.centerIn: parent
                    width: 8
                    height: 8
                    radius: 4
                    color: parent.modelData.current ? Theme.palette.contentPrimary : Theme.palette.contentTertiary
                }
            }
        }
    }
}
