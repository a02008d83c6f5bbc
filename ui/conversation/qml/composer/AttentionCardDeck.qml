// The attention card above the composer, laid out by its deck
// (`AttentionDeckModel`): the card as wide and as tall as its budget says,
// its header (hidden when the room is short), its body in the height left
// (scrolling inside it), the composer inside the card at its foot, and the
// page control under the card while several conversations need the user.
// The owner gives the three pieces as components and the room it offers
// (`availableHeight`); the deck hears what they measure.
//
// The pages turn as the deck decides: a sideways drag on the card where no
// control of it takes the pointer, a sideways scroll over it, the Left and Right keys while the deck
// has the focus (a click on the card or Tab gives it), the page control's
// dots. The body follows the drag and slides in after a turn by the
// deck's offsets; the composer at the card's foot stays where it is.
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
    // The height the owner offers the deck.
    property real availableHeight: 0
    readonly property real pageControlHeight: root.deck.showsPagination ? 52 : 0
    // What the three pieces would take at their natural heights, for an
    // owner that offers the deck only the room it needs. A body whose drawn
    // height follows the budget tells its own (`naturalHeight`).
    readonly property real naturalHeight: (headerLoader.item ? headerLoader.implicitHeight : 0)
                                          + (bodyLoader.item && bodyLoader.item.naturalHeight !== undefined
                                             ? bodyLoader.item.naturalHeight : bodyLoader.implicitHeight)
                                          + (composerLoader.item ? composerLoader.implicitHeight : 0)
    // The same with the body at the least that keeps its controls whole
    // (`leastHeight` of a body that tells one; else its natural height).
    readonly property real leastHeight: (headerLoader.item ? headerLoader.implicitHeight : 0)
                                        + (bodyLoader.item && bodyLoader.item.leastHeight !== undefined
                                           ? bodyLoader.item.leastHeight : bodyLoader.implicitHeight)
                                        + (composerLoader.item ? composerLoader.implicitHeight : 0)

    objectName: "attention.deck"
    implicitHeight: root.deck.cardHeight + root.pageControlHeight
    activeFocusOnTab: true
    // Only the deck's own focus: keys a control inside the card leaves pass on.
    Keys.onPressed: (event) => { event.accepted = root.activeFocus && root.deck.keyPressed(event.key) }
    Binding { target: root.deck; property: "reduceMotion"; value: Theme.reduceMotion }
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
    function measure() {
        root.deck.measured(root.width, root.availableHeight, headerLoader.item ? headerLoader.implicitHeight : 0,
                           composerLoader.item ? composerLoader.implicitHeight : 0, bodyLine.height)
    }
    onWidthChanged: Qt.callLater(root.measure)
    onAvailableHeightChanged: Qt.callLater(root.measure)
    Component.onCompleted: Qt.callLater(root.measure)

    Rectangle {
        id: card
        objectName: "attention.card"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        width: root.deck.cardWidth
        height: root.deck.cardHeight
        radius: 24
        clip: true
        color: ConversationStyle.floatingGround
        // The focus the arrow keys page by shows as the card's edge.
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? Theme.palette.accent : Theme.palette.hairline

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

        Column {
            anchors.fill: parent
            Loader {
                id: headerLoader
                objectName: "attention.card.header"
                width: parent.width
                active: root.header !== null
                visible: root.deck.showsHeader
                height: visible ? implicitHeight : 0
                sourceComponent: root.header
                onImplicitHeightChanged: Qt.callLater(root.measure)
            }
            Flickable {
                id: bodyScroll
                objectName: "attention.card.body"
                width: parent.width
                height: root.deck.bodyHeight
                visible: !root.deck.inputOnly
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
                }
            }
            Loader {
                id: composerLoader
                objectName: "attention.card.composer"
                width: parent.width
                active: root.composer !== null
                sourceComponent: root.composer
                onImplicitHeightChanged: Qt.callLater(root.measure)
            }
        }
    }

    // One 44-point page per conversation shown (at most five, around the
    // current one), 8 points apart.
    Row {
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
