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
    // One entry per section header and per row.
    readonly property var entries: {
        const out = []
        const sections = root.overview ? root.overview.sections : []
        for (let s = 0; s < sections.length; ++s) {
            out.push({header: true, title: sections[s].title})
            for (let r = 0; r < sections[s].rows.length; ++r)
                out.push(Object.assign({header: false}, sections[s].rows[r]))
        }
        return out
    }
    Accessible.role: Accessible.List
    model: entries
    delegate: Item {
        required property var modelData
        width: root.width
        implicitHeight: modelData.header ? headerText.implicitHeight + 20 : Math.max(154 / 3, rowColumn.implicitHeight + 12)
        objectName: modelData.header ? "" : modelData.identifier
        Accessible.role: modelData.header ? Accessible.Heading : Accessible.Button
        Accessible.name: modelData.header ? modelData.title : modelData.title + ", " + modelData.subtitle
        Accessible.onPressAction: if (!modelData.header) root.openConversation(modelData.hostID, modelData.agentID)
        Text {
            id: headerText
            visible: modelData.header
            anchors.left: parent.left
            anchors.leftMargin: HomeRules.leadingPadding(ConversationEnvironment.themeProfile)
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 6
            text: modelData.header ? modelData.title : ""
            textFormat: Text.PlainText
            font: Theme.fonts.sectionLabel
            color: Theme.palette.contentPrimary
        }
        RowLayout {
            visible: !modelData.header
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
                    visible: !modelData.header && modelData.showsAttention
                    color: Theme.dark ? Qt.rgba(48 / 255, 209 / 255, 88 / 255, 1) : Qt.rgba(0, 138 / 255, 46 / 255, 1)
                }
            }
            ColumnLayout {
                id: rowColumn
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: modelData.header ? "" : modelData.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.fonts.callout
                    color: Theme.palette.contentPrimary
                }
                Text {
                    Layout.fillWidth: true
                    text: modelData.header ? "" : modelData.subtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.fonts.fine
                    color: Theme.palette.contentSecondary
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: !modelData.header
            onClicked: root.openConversation(modelData.hostID, modelData.agentID)
        }
    }
}
