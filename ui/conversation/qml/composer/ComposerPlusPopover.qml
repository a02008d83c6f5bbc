// The plus popover: the rows the view model lists, each in the one row look
// (an icon on a round tile, a title and an optional subtitle), a divider
// between the media rows and the rest. Under a height limit (the menu top
// edge) the card is as tall as its rows up to the limit and scrolls beyond,
// from the top.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model
    property bool fullscreen: false
    // The popover is open (it fades out after, when the menus ask for it).
    property bool open: false
    // The control the focus goes back to when a choice closes the popover.
    property Item returnFocusTo: null
    // Negative: no limit, the card takes its ideal height.
    property real maximumHeight: -1
    readonly property real tile: fullscreen ? 42 : 32
    readonly property real idealHeight: rows.implicitHeight + 2 * Theme.spacing.block

    objectName: "fixture.composer.plus-popover"
    width: fullscreen ? 320 : Theme.tokens.Composer.plusPopoverWidth
    implicitHeight: root.maximumHeight >= 0 ? Math.min(root.maximumHeight, root.idealHeight) : root.idealHeight
    clip: true
    radius: fullscreen ? 40 : Theme.tokens.Composer.plusPopoverRadius
    // The floating material's ground (opaque: it stands over the rows) with
    // a quaternary-level stroke inside its edge.
    color: ConversationStyle.floatingGround
    border.color: Theme.palette.hairline
    border.width: 1
    Accessible.role: Accessible.List
    // The keys stay in the open menu until Escape or a choice closes it.
    TabOrder.fence: enabled

    visible: open || closing.running
    enabled: open
    transformOrigin: Item.BottomLeft
    onOpenChanged: {
        closing.stop()
        opacity = 1
        scale = 1
        if (!open && root.model.plusClosingAnimated && !Theme.reduceMotion) closing.start()
        // Opened from the keyboard, the menu takes the focus on its first
        // item; closed by a choice, it gives it back to its button
        // (Escape gives it back by itself).
        if (open && KeyboardFocus.ringShown) Qt.callLater(() => {
            const first = KeyboardFocus.entryControlIn(root, "")
            if (root.open && first) first.forceActiveFocus(Qt.TabFocusReason)
        })
        const held = heldFocus
        heldFocus = false
        if (!open && held) Qt.callLater(() => {
            const at = root.Window.activeFocusItem
            if (root.returnFocusTo && (KeyboardFocus.within(root, at) || KeyboardFocus.restsNowhere(at)))
                root.returnFocusTo.forceActiveFocus(Qt.OtherFocusReason)
        })
    }
    property bool heldFocus: false
    onActiveFocusChanged: if (activeFocus) heldFocus = true
    ParallelAnimation {
        id: closing
        NumberAnimation { target: root; property: "opacity"; from: 1; to: 0; duration: 250; easing.type: Easing.InOutQuad }
        NumberAnimation { target: root; property: "scale"; from: 1; to: 0.6; duration: 250; easing.type: Easing.InOutQuad }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: root.idealHeight
        interactive: contentHeight > height + 0.5
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: scroller.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        ColumnLayout {
            id: rows
            x: Theme.spacing.intraTurn
            y: Theme.spacing.block
            width: scroller.width - 2 * Theme.spacing.intraTurn
            spacing: 0

            Repeater {
                model: root.model.plusRows
                delegate: Item {
                    id: entry
                    required property var modelData
                    readonly property bool divider: modelData.divider === true
                    Layout.fillWidth: true
                    implicitHeight: divider ? 1 + 2 * Theme.spacing.inline : row.implicitHeight

                    Rectangle {
                        visible: entry.divider
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: Theme.palette.hairline
                    }
                    MouseArea {
                        id: row
                        visible: !entry.divider
                        objectName: entry.modelData.accessibilityID
                        width: parent.width
                        implicitHeight: Math.max(root.fullscreen ? 66 : Theme.tokens.Spacing.minimumHit, content.implicitHeight + 2 * Theme.spacing.inline)
                        enabled: entry.modelData.enabled
                        opacity: enabled ? 1 : Theme.tokens.Opacity.dimmed
                        onClicked: root.model.choosePlusRow(entry.modelData.row)
                        // A menu's keys: the arrows come round at its ends,
                        // Return and Space choose.
                        KeyPress.onPressed: root.model.choosePlusRow(entry.modelData.row)
                        KeyPress.group: "composer.plus"
                        KeyPress.wraps: true
                        Accessible.onPressAction: if (enabled) root.model.choosePlusRow(entry.modelData.row)
                        Accessible.role: Accessible.Button
                        Accessible.name: entry.modelData.title

                        RowLayout {
                            id: content
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: Theme.spacing.intraTurn
                            Rectangle {
                                implicitWidth: root.tile
                                implicitHeight: root.tile
                                radius: root.tile / 2
                                color: Theme.palette.mutedFill
                                Accessible.ignored: true
                                TolmGlyph {
                                    anchors.centerIn: parent
                                    name: entry.modelData.glyph
                                    color: Theme.palette.contentPrimary
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text {
                                    Layout.fillWidth: true
                                    text: entry.modelData.title
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font.family: Theme.fonts.body.family
                                    font.pixelSize: Theme.fonts.body.pixelSize
                                    color: Theme.palette.contentPrimary
                                }
                                Text {
                                    Layout.fillWidth: true
                                    visible: text.length > 0
                                    text: entry.modelData.subtitle
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font.family: Theme.fonts.metadata.family
                                    font.pixelSize: Theme.fonts.metadata.pixelSize
                                    color: Theme.palette.contentSecondary
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
