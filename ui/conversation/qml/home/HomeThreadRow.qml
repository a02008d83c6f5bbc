// One thread of the home list: its title between a leading status column
// (unpinned rows) and the trailing unread dot and running slot, the whole
// row one button. The owner passes every fact and hears every action; the
// row holds nothing. A tap while the owner has an archive action revealed
// only asks to hide it. The context menu (secondary click) offers pin,
// rename, the read state when the owner does, and archive; it is made when
// it first opens, so a list of many rows holds a menu only for a row whose
// menu was asked for.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property string title
    // The title's marks (ShownTextRules::shownThreadTitle), drawn on their tint.
    property var titleMarks: []
    property bool isPinned: false
    property bool showsAttentionDot: false
    property string a11yLabel
    property string identifier
    property bool entryIsPinned: false
    property bool entryIsArchived: false
    property bool showsRunningIndicator: false
    // The owner's archive-reveal flag; undefined when it keeps none.
    property var archiveReveal: undefined
    property bool isMarkedUnread: false
    // Whether the owner offers marking read and unread.
    property bool offersToggleUnread: false

    signal open()
    signal togglePin()
    signal archive()
    signal rename()
    signal toggleUnread()
    // The row asks the owner to set its archive-reveal flag to false.
    signal archiveRevealDismissed()

    // What each of the menu's actions asks the owner.
    readonly property var menuActions: ({togglePin: root.togglePin, rename: root.rename,
                                         toggleUnread: root.toggleUnread, archive: root.archive})
    readonly property string profile: ConversationEnvironment.themeProfile
    readonly property var marks: HomeRules.rowMarks(isPinned, showsAttentionDot, showsRunningIndicator, isMarkedUnread)
    readonly property real rowIconWidth: 24 * Theme.textScale
    readonly property color attentionGreen: Theme.dark ? Qt.rgba(48 / 255, 209 / 255, 88 / 255, 1)
                                                       : Qt.rgba(0, 138 / 255, 46 / 255, 1)

    objectName: identifier
    readonly property var tokens: Theme.tokens.ControlHomeThread
    implicitHeight: Math.max(root.tokens.minimumRowHeight, label.implicitHeight)
    implicitWidth: label.implicitWidth + HomeRules.leadingPadding(profile) + Theme.spacing.rowInset

    Accessible.role: Accessible.Button
    Accessible.name: a11yLabel
    Accessible.description: L10n.string(HomeRules.rowValueKey(isMarkedUnread))
    Accessible.onPressAction: root.tap()
    // Tab comes to the list's rows, the arrows go along them, Return and
    // Space open one, the menu key opens its menu.
    KeyPress.onPressed: root.tap()
    KeyPress.group: "home.list"
    Keys.onMenuPressed: root.openMenu()

    function tap() {
        if (root.archiveReveal === true) {
            root.archiveRevealDismissed()
            return
        }
        root.open()
    }

    RowLayout {
        id: label
        anchors.fill: parent
        anchors.leftMargin: HomeRules.leadingPadding(root.profile)
        anchors.rightMargin: Theme.spacing.rowInset
        spacing: HomeRules.columnSpacing(root.profile)

        Item {
            objectName: "home.row.status-column"
            visible: root.marks.leadingColumn
            Layout.preferredWidth: root.rowIconWidth
            Layout.preferredHeight: root.rowIconWidth
            Rectangle {
                visible: root.marks.attentionInColumn
                width: Theme.tokens.Spacing.attentionDot
                height: width
                radius: width / 2
                color: root.attentionGreen
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        MarkedText {
            id: titleText
            Layout.fillWidth: true
            text: root.title
            marks: root.titleMarks
            // At its start in a mirrored layout, where a Text stands.
            horizontalAlignment: LayoutMirroring.enabled ? MarkedTextItem.AlignRight : MarkedTextItem.AlignNatural
            elide: MarkedTextItem.ElideRight
            maximumLineCount: 1
            font: Theme.fonts.callout
            color: Theme.palette.contentPrimary
            Rectangle {
                // In the pinned section the dot stands in the margin, 16 points
                // before the title.
                visible: root.marks.attentionInMargin
                x: -16
                anchors.verticalCenter: parent.verticalCenter
                width: Theme.tokens.Spacing.attentionDot
                height: width
                radius: width / 2
                color: root.attentionGreen
            }
        }
        RowLayout {
            spacing: root.tokens.statusGap
            Layout.rightMargin: root.tokens.statusTrailingPadding
            Item {
                objectName: "home.row.unread-dot"
                visible: root.marks.unreadDot
                Layout.preferredWidth: 14
                Layout.preferredHeight: 10
                Rectangle {
                    width: 10
                    height: 10
                    radius: 5
                    color: Theme.palette.unreadDotFill
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: ConversationEnvironment.rightToLeft ? -root.tokens.unreadDotNudge : root.tokens.unreadDotNudge
                }
            }
            // The running slot keeps its width whether or not the ring shows.
            Item {
                objectName: "home.row.running-slot"
                Layout.preferredWidth: root.tokens.ringDiameter
                Layout.preferredHeight: root.tokens.ringDiameter
                Accessible.ignored: true
                HomeRowRunningRing {
                    anchors.centerIn: parent
                    visible: root.marks.runningRing
                }
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton)
                root.openMenu()
            else
                root.tap()
        }
    }

    property Menu menu: null
    function openMenu() {
        if (!root.menu)
            root.menu = menuComponent.createObject(root)
        root.menu.popup()
    }

    Component {
        id: menuComponent
        Menu {
            id: rowMenu
            Instantiator {
                onObjectAdded: (index, object) => rowMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => rowMenu.removeItem(object)
                model: HomeRules.rowMenu(root.entryIsPinned, root.entryIsArchived, root.isMarkedUnread, root.offersToggleUnread)
                MenuItem {
                    required property var modelData
                    objectName: "home.row.menu." + modelData.action
                    text: L10n.string(modelData.textKey)
                    icon.source: Theme.glyphSource(modelData.glyph, modelData.destructive ? Theme.palette.failure : Theme.primaryText)
                    palette.windowText: modelData.destructive ? Theme.palette.failure : Theme.primaryText
                    onTriggered: root.menuActions[modelData.action]()
                }
            }
        }
    }
}
