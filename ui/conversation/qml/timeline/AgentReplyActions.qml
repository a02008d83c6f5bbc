// The actions under the reply that concludes a turn: copy the reply's text,
// share the turn's prompt, and the time the reply was written, at the
// leading edge. The view model decides which show; the glyphs and their hit
// areas grow with the caption 2 text. Copy and share are Tab stops that
// Space and Return press.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model
    readonly property bool shown: root.model !== null && root.model.shown
    readonly property var tokens: Theme.tokens.Composer
    readonly property real hitSide: root.model ? root.model.scaled(root.tokens.actionHitSide, Theme.textScale) : root.tokens.actionHitSide
    readonly property real iconSide: root.model ? root.model.scaled(root.tokens.actionIconSide, Theme.textScale) : root.tokens.actionIconSide
    readonly property real sharePointSize: root.model ? root.model.scaled(15, Theme.textScale) : 15
    objectName: "message.actions"
    visible: root.shown
    implicitHeight: root.shown ? Theme.spacing.intraTurn + line.implicitHeight : 0
    // A container whose buttons assistive technologies reach one by one.
    Accessible.role: Accessible.Grouping

    Row {
        id: line
        x: Theme.spacing.rowInset
        y: Theme.spacing.intraTurn
        width: root.width - 2 * Theme.spacing.rowInset
        spacing: root.tokens.actionGap

        Item {
            objectName: "message.actions.copy"
            visible: root.shown && root.model.hasCopy
            width: visible ? root.hitSide : 0
            height: root.hitSide
            Accessible.role: Accessible.Button
            Accessible.name: L10n.string("common.copy")
            Accessible.onPressAction: root.model.copy()
            KeyPress.onPressed: root.model.copy()
            Item {
                width: root.iconSide
                height: root.iconSide
                anchors.verticalCenter: parent.verticalCenter
                // The copy glyph is drawn mirrored.
                transform: Scale { origin.x: root.iconSide / 2; origin.y: root.iconSide / 2; xScale: -1 }
                TolmGlyph {
                    anchors.centerIn: parent
                    name: "square.on.square"
                    size: root.iconSide
                    symbolSize: root.iconSide
                    color: Theme.palette.contentSecondary
                }
            }
            // Its press area grows away from the share button beside it.
            MinimumHitArea { grows: Qt.AlignLeft | Qt.AlignVCenter; onClicked: root.model.copy() }
        }
        Item {
            objectName: "message.actions.share"
            visible: root.shown && root.model.hasShare
            width: visible ? root.hitSide : 0
            height: root.hitSide
            Accessible.role: Accessible.Button
            Accessible.name: L10n.string("common.share")
            Accessible.onPressAction: root.model.share()
            KeyPress.onPressed: root.model.share()
            Item {
                width: root.iconSide
                height: root.iconSide
                anchors.verticalCenter: parent.verticalCenter
                TolmGlyph {
                    anchors.centerIn: parent
                    name: "square.and.arrow.up"
                    size: root.sharePointSize
                    symbolSize: root.sharePointSize
                    color: Theme.palette.contentSecondary
                }
            }
            MinimumHitArea { grows: Qt.AlignRight | Qt.AlignVCenter; onClicked: root.model.share() }
        }
        Text {
            objectName: "message.actions.time"
            visible: root.shown && root.model.hasClock
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: root.tokens.actionTimeLeading
            text: root.model ? root.model.clock : ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            font: Theme.fonts.fine
            color: Theme.palette.contentSecondary
        }
    }
}
