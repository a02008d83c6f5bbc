// The strip of hosts at the head of the home screen: one button per host
// (its state dot and computer glyph when the owner knows its state, then its
// name), a capsule behind the selected one that travels to the next
// selection, and, with `revealsSelection`, the selection scrolled to the
// middle. The owner holds the selection and hears taps through `select`.
// Items: [{id, title, state (a connection state's raw value, or
// undefined), accessibilityID, stateAccessibilityID, hint, disabled}].
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var items: []
    property var selection: undefined
    property bool revealsSelection: false
    signal select(var id)

    readonly property int selectedIndex: {
        if (selection === undefined || selection === null)
            return -1
        for (let i = 0; i < items.length; ++i) {
            if (items[i].id === selection)
                return i
        }
        return -1
    }
    readonly property string profile: ConversationEnvironment.themeProfile
    // Linux has no system glass: no bleed beyond the strip's frame.
    readonly property real bleed: 0

    implicitHeight: Theme.tokens.Spacing.minimumHit + 6
    implicitWidth: strip.contentWidth

    function reveal() {
        if (revealsSelection && selectedIndex >= 0)
            strip.positionViewAtIndex(selectedIndex, ListView.Center)
    }
    onSelectedIndexChanged: reveal()
    Component.onCompleted: reveal()

    ListView {
        id: strip
        anchors.fill: parent
        orientation: ListView.Horizontal
        spacing: 8
        leftMargin: Theme.tokens.ControlHomeScope.leadingInset
        rightMargin: 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.items
        highlightFollowsCurrentItem: false
        currentIndex: root.selectedIndex

        // The selection capsule, behind the selected button; it moves with a
        // short spring, at once with reduced motion, and takes no touches.
        highlight: Rectangle {
            objectName: "home.hosts.selection"
            visible: strip.currentItem !== null && root.selectedIndex >= 0
            x: strip.currentItem ? strip.currentItem.x : 0
            y: strip.currentItem ? strip.currentItem.y : 0
            width: strip.currentItem ? strip.currentItem.width : 0
            height: strip.currentItem ? strip.currentItem.height : 0
            radius: height / 2
            color: Theme.palette[HomeRules.scopeSelectionToken(root.profile)] ?? "transparent"
            Accessible.ignored: true
            Behavior on x {
                enabled: !ConversationEnvironment.reduceMotion
                SpringAnimation { spring: 5; damping: 0.85; epsilon: 0.25 }
            }
            Behavior on width {
                enabled: !ConversationEnvironment.reduceMotion
                SpringAnimation { spring: 5; damping: 0.85; epsilon: 0.25 }
            }
        }

        delegate: Item {
            id: button
            required property var modelData
            required property int index
            readonly property bool selected: index === root.selectedIndex
            readonly property bool hasState: modelData.state !== undefined && modelData.state !== null && modelData.state !== ""
            objectName: modelData.accessibilityID
            implicitWidth: label.implicitWidth + 2 * Theme.tokens.ControlHomeScope.horizontalContentInset
            implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit,
                                     label.implicitHeight + 2 * Theme.tokens.ControlHomeScope.verticalContentInset)
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            enabled: !modelData.disabled
            opacity: modelData.disabled ? Theme.tokens.Opacity.disabledChip : 1
            Accessible.role: Accessible.Button
            Accessible.name: modelData.title
            // Its presence label, then its hint.
            Accessible.description: HomeRules.hostButtonDescription(modelData.state, modelData.hint || "")
            Accessible.selected: selected
            Accessible.onPressAction: root.select(modelData.id)
            // Tab comes to each host; the arrows go along the strip, Space
            // and Return choose.
            readonly property real focusRingRadius: height / 2
            KeyPress.onPressed: root.select(modelData.id)
            KeyPress.group: "home.hosts"

            RowLayout {
                id: label
                anchors.centerIn: parent
                spacing: 4
                Rectangle {
                    objectName: button.modelData.stateAccessibilityID
                    visible: button.hasState
                    width: Theme.tokens.ControlHomeScope.statusDiameter
                    height: Theme.tokens.ControlHomeScope.statusDiameter
                    radius: width / 2
                    color: button.hasState ? Theme.palette[HomeRules.stateDotToken(button.modelData.state)] ?? "transparent" : "transparent"
                }
                TolmGlyph {
                    visible: button.hasState
                    name: "laptopcomputer"
                    symbolSize: Theme.fonts.body.pixelSize
                    // The button's colour, as its name; only the dot keeps its own.
                    color: button.selected ? Theme.palette.contentPrimary : Theme.palette.homeScopeSecondary
                    Accessible.ignored: true
                }
                Text {
                    text: button.modelData.title
                    textFormat: Text.PlainText
                    font: Theme.fonts.body
                    color: button.selected ? Theme.palette.contentPrimary : Theme.palette.homeScopeSecondary
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.select(button.modelData.id)
            }
        }
    }
}
