// The surface above the composer that holds the pending permission or
// question card: it grows with its content up to `maximumHeight` and scrolls
// inside itself beyond it, with its own look for choice questions.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property real maximumHeight: -1
    property bool isChoiceQuestion: false
    default property alias content: holder.data
    property real contentHeight: 0
    readonly property real fixedHeight: CardRules.fixedHeight(contentHeight, maximumHeight)
    implicitWidth: 360
    implicitHeight: fixedHeight >= 0 ? fixedHeight : holder.childrenRect.height

    Rectangle {
        objectName: "permission.dock.ground"
        anchors.fill: parent
        radius: Theme.tokens.Permission.dockRadius
        color: !root.isChoiceQuestion ? Theme.palette.permissionDockSurface
             : Theme.reduceTransparency ? Theme.palette.choiceDockSurface : ConversationStyle.floatingGround
        Rectangle {
            anchors.fill: parent
            radius: Theme.tokens.Permission.dockRadius
            visible: root.isChoiceQuestion && !Theme.reduceTransparency
            color: Theme.palette.choiceDockWash
        }
    }
    Flickable {
        id: scroller
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: holder.childrenRect.height
        // Content that fits (within the half point the measure ignores)
        // neither bounces nor shows a scroll bar.
        readonly property bool scrolls: CardRules.scrolls(contentHeight, height)
        boundsBehavior: scrolls ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "permission.dock.scroll-bar"
            policy: scroller.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        Item {
            id: holder
            width: scroller.width
            height: childrenRect.height
            onHeightChanged: root.contentHeight = CardRules.acceptHeight(root.contentHeight, height)
        }
    }
    Rectangle {
        objectName: "permission.dock.surface"
        anchors.fill: parent
        radius: Theme.tokens.Permission.dockRadius
        color: "transparent"
        border.width: ConversationStyle.hairline(Screen.devicePixelRatio)
        border.color: root.isChoiceQuestion ? Theme.palette.choiceDockBorder : Theme.palette.permissionDockBorder
        Accessible.ignored: true
    }
}
