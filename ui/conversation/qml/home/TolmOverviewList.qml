// The overview: every conversation across hosts, under "Today" and
// "Previous", each row its title (an attention dot when a permission waits)
// over its host and preview. Draws its view model's sections; a tap asks the
// owner to open the conversation.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

ListView {
    id: root
    property var overview: null
    signal openConversation(string hostID, string agentID)

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    Accessible.role: Accessible.List
    // One item per section header and per row, keyed, so a change keeps
    // the delegates of the rows that stay; delegates are made near the
    // viewport only.
    model: root.overview
    delegate: Item {
        id: entry
        required property bool isHeader
        required property string title
        required property string subtitle
        required property var subtitleMarks
        required property var titleMarks
        required property string hostID
        required property string agentID
        required property bool showsAttention
        required property string identifier
        width: root.width
        implicitHeight: isHeader ? headerText.implicitHeight + 20 : Math.max(Theme.tokens.ControlHomeThread.minimumRowHeight, rowColumn.implicitHeight + 12)
        height: implicitHeight
        objectName: identifier
        Accessible.role: isHeader ? Accessible.Heading : Accessible.Button
        Accessible.name: isHeader ? title : title + ", " + subtitle
        Accessible.onPressAction: if (!isHeader) root.openConversation(hostID, agentID)
        // A header takes no focus; Tab and the arrows go along the rows.
        enabled: !isHeader
        KeyPress.onPressed: root.openConversation(hostID, agentID)
        KeyPress.group: "home.overview"
        Text {
            id: headerText
            visible: entry.isHeader
            anchors.left: parent.left
            anchors.leftMargin: HomeRules.leadingPadding(ConversationEnvironment.themeProfile)
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 6
            text: entry.isHeader ? entry.title : ""
            textFormat: Text.PlainText
            font: Theme.fonts.sectionLabel
            color: Theme.palette.contentPrimary
        }
        RowLayout {
            visible: !entry.isHeader
            anchors.fill: parent
            anchors.leftMargin: HomeRules.leadingPadding(ConversationEnvironment.themeProfile)
            anchors.rightMargin: Theme.spacing.rowInset
            spacing: HomeRules.columnSpacing(ConversationEnvironment.themeProfile)
            Item {
                Layout.preferredWidth: 8
                Layout.preferredHeight: 8
                Accessible.ignored: true
                Rectangle {
                    anchors.fill: parent
                    radius: 4
                    visible: !entry.isHeader && entry.showsAttention
                    color: Theme.dark ? Qt.rgba(48 / 255, 209 / 255, 88 / 255, 1) : Qt.rgba(0, 138 / 255, 46 / 255, 1)
                }
            }
            ColumnLayout {
                id: rowColumn
                Layout.fillWidth: true
                spacing: 2
                MarkedText {
                    Layout.fillWidth: true
                    text: entry.isHeader ? "" : entry.title
                    marks: entry.isHeader ? [] : entry.titleMarks
                    // At its start in a mirrored layout, where a Text stands.
                    horizontalAlignment: LayoutMirroring.enabled ? MarkedTextItem.AlignRight : MarkedTextItem.AlignNatural
                    elide: MarkedTextItem.ElideRight
                    maximumLineCount: 1
                    font: Theme.fonts.callout
                    color: Theme.palette.contentPrimary
                }
                MarkedText {
                    Layout.fillWidth: true
                    text: entry.isHeader ? "" : entry.subtitle
                    marks: entry.isHeader ? [] : entry.subtitleMarks
                    elide: MarkedTextItem.ElideRight
                    maximumLineCount: 1
                    font: Theme.fonts.fine
                    color: Theme.palette.contentSecondary
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: !entry.isHeader
            onClicked: root.openConversation(entry.hostID, entry.agentID)
        }
    }
}
