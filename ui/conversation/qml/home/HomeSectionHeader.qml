// The head of the pinned or the projects section: its title and, by the
// chevron table, a chevron; the whole bar one button that asks the owner to
// collapse or expand the section.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property string title
    // The pinned section's head; else the projects section's.
    property bool pinned: true
    property bool collapsed: false
    signal toggle()

    readonly property string profile: ConversationEnvironment.themeProfile
    readonly property string chevron: HomeRules.sectionChevron(pinned, collapsed)

    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, row.implicitHeight + (pinned ? 20 + 13 : 16 + 17))
    implicitWidth: row.implicitWidth + 2 * HomeRules.leadingPadding(profile)

    Accessible.role: Accessible.Heading
    Accessible.name: title
    Accessible.description: L10n.string(HomeRules.collapseValueKey(collapsed))
    Accessible.onPressAction: root.toggle()
    KeyPress.onPressed: root.toggle()
    KeyPress.group: "home.list"

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: HomeRules.leadingPadding(root.profile)
        anchors.rightMargin: HomeRules.leadingPadding(root.profile)
        anchors.topMargin: root.pinned ? 20 : 16
        anchors.bottomMargin: root.pinned ? 13 : 17
        spacing: Theme.tokens.ControlRow.iconTextGap
        Text {
            text: root.title
            textFormat: Text.PlainText
            font: root.pinned ? Theme.fonts.sectionLabel : Theme.fonts.homeProjectsLabel
            color: Theme.palette.contentPrimary
        }
        TolmGlyph {
            objectName: "home.section.chevron"
            visible: root.chevron.length > 0
            name: root.chevron
            size: 7 * Theme.textScale
            color: Theme.palette.homeSectionChevron
            Accessible.ignored: true
        }
        Item { Layout.fillWidth: true }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.toggle()
    }
}
