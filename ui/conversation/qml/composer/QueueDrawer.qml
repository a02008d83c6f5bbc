// The queue drawer: the panel that rises from behind the composer with the
// inputs waiting in the conversation's queue. The owner places it in the
// composer's coordinate space; its frame (risen by its grabber and its
// list's rows, up to three of them, above the composer's top edge), its
// motion and which drags it claims from the grabber, the list and the strip
// behind the composer all live in QueueDrawerModel.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model
    // The height of the strip that lies behind the composer.
    property real bottomContentMargin: 0

    objectName: "conversation.queue-drawer"
    x: root.model.frameX
    y: root.model.frameY
    width: root.model.frameWidth
    height: root.model.frameHeight
    enabled: root.model.acceptsHits
    Accessible.role: Accessible.Grouping
    Accessible.name: root.model.accessibilityLabel

    Component.onCompleted: root.model.appeared()

    // The most the owner lets the open drawer rise.
    property real maximumRise: Infinity
    // The least rise that shows a row whole: the grabber's row and the first.
    readonly property real leastRise: grabber.height + queue.heightOfEntries(1)
    // The rise that shows the rows it rises by whole (up to three of them).
    readonly property real naturalRise: grabber.height + queue.heightOfEntries(root.model.visibleRowCount)
    // What the open drawer's rise is fitted to: the grabber's row and the
    // list, as much of it as the drawer's rows take, within the owner's room.
    readonly property var listMeasure: [grabber.height, queue.implicitHeight,
                                        queue.heightOfEntries(root.model.visibleRowCount), root.maximumRise,
                                        queue.heightOfEntries(1)]
    onListMeasureChanged: root.model.setListMeasure(listMeasure[0], listMeasure[1], listMeasure[2], listMeasure[3],
                                                    listMeasure[4])

    // A soft shadow once the drawer has risen.
    Rectangle {
        visible: root.model.showsShadow
        anchors.fill: parent
        anchors.topMargin: -2
        radius: 13
        color: Qt.alpha(Theme.gray, 0.18)
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.palette.surfaceTertiary
    }

    Column {
        anchors.fill: parent

        Item {
            id: grabber
            objectName: "conversation.queue-drawer.grabber"
            width: parent.width
            height: Theme.spacing.block + 5 + Theme.spacing.tight
            Accessible.ignored: true
            Rectangle {
                x: (parent.width - width) / 2
                y: Theme.spacing.block
                width: 36
                height: 5
                radius: 2.5
                color: Theme.palette.contentTertiary
            }
            DragHandler {
                target: null
                dragThreshold: 0
                onTranslationChanged: if (active) root.model.dragChanged("grabber", translation.x, translation.y, centroid.velocity.x, centroid.velocity.y)
                onActiveChanged: if (!active) root.model.dragEnded("grabber", translation.x, translation.y, centroid.velocity.x, centroid.velocity.y)
            }
        }

        Flickable {
            id: list
            objectName: "conversation.queue-drawer.list"
            width: parent.width
            height: Math.max(0, parent.height - grabber.height - root.bottomContentMargin)
            contentHeight: queue.implicitHeight
            clip: true
            interactive: root.model.scrollEnabled
            boundsBehavior: Flickable.StopAtBounds
            onContentYChanged: root.model.setListAtTop(contentY <= 1)
            // Rows the drawer's rise cannot hold scroll in it, and show that
            // they do.
            readonly property bool overhangs: contentHeight > height + 0.5
            ScrollBar.vertical: ScrollBar {
                objectName: "conversation.queue-drawer.scroll-bar"
                policy: list.overhangs ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            PendingQueue {
                id: queue
                width: list.width
                model: root.model.queue
                interactive: root.model.scrollEnabled
            }
            PointHandler {
                onActiveChanged: active ? root.model.listTouchBegan() : root.model.listTouchEnded()
            }
            DragHandler {
                target: null
                dragThreshold: 0
                grabPermissions: PointerHandler.ApprovesTakeOverByAnything
                onTranslationChanged: if (active) root.model.dragChanged("list", translation.x, translation.y, centroid.velocity.x, centroid.velocity.y)
                onActiveChanged: if (!active) root.model.dragEnded("list", translation.x, translation.y, centroid.velocity.x, centroid.velocity.y)
            }
        }

        Item {
            objectName: "conversation.queue-drawer.body"
            width: parent.width
            height: root.bottomContentMargin
            DragHandler {
                target: null
                dragThreshold: 0
                onTranslationChanged: if (active) root.model.dragChanged("body", translation.x, translation.y, centroid.velocity.x, centroid.velocity.y)
                onActiveChanged: if (!active) root.model.dragEnded("body", translation.x, translation.y, centroid.velocity.x, centroid.velocity.y)
            }
        }
    }
}
