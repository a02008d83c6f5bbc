// The skill selector: a search field over the names, one row per skill the
// search leaves (not-ready rows drawn disabled with their reason) and the
// hint; without skills only the empty text. The filter, the readiness and
// what a choice does are the selector model's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var selector

    objectName: "fixture.skill.selector"
    implicitHeight: column.implicitHeight + 2 * Theme.spacing.block
    radius: 18
    color: ConversationStyle.systemFills[2]

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.spacing.block
        spacing: Theme.spacing.inline

        Text {
            objectName: "fixture.skill.empty"
            visible: root.selector.empty
            Layout.fillWidth: true
            text: root.selector.emptyText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.fine
            color: Theme.palette.contentTertiary
        }
        TextField {
            objectName: "fixture.skill.search"
            visible: !root.selector.empty
            Layout.fillWidth: true
            Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
            leftPadding: Theme.tokens.ControlTextInput.searchCapsuleInset
            rightPadding: Theme.tokens.ControlTextInput.searchCapsuleInset
            placeholderText: root.selector.searchPlaceholder
            text: root.selector.query
            font: Theme.fonts.metadata
            color: Theme.palette.contentPrimary
            placeholderTextColor: Theme.palette.contentSecondary
            inputMethodHints: Qt.ImhNoPredictiveText
            onTextEdited: root.selector.query = text
            background: Rectangle {
                objectName: "fixture.skill.search-ground"
                radius: height / 2
                color: ConversationStyle.systemFills[3]
            }
        }
        Repeater {
            model: root.selector.empty ? [] : root.selector.rows
            delegate: MouseArea {
                id: row
                required property var modelData
                required property int index
                objectName: modelData.accessibilityID
                enabled: modelData.ready
                Layout.fillWidth: true
                implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, rowText.implicitHeight + Theme.spacing.tight)
                onClicked: root.selector.choose(row.index)
                Accessible.role: Accessible.Button
                Accessible.name: modelData.name
                ColumnLayout {
                    id: rowText
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    opacity: row.enabled ? 1 : Theme.tokens.Opacity.disabled
                    MarkedText {
                        Layout.fillWidth: true
                        text: row.modelData.shownName
                        marks: row.modelData.nameMarks
                        maximumLineCount: 1
                        elide: MarkedTextItem.ElideRight
                        font.family: Theme.fonts.metadata.family
                        font.pixelSize: Theme.fonts.metadata.pixelSize
                        font.weight: Font.Medium
                        color: Theme.palette.contentPrimary
                    }
                    MarkedText {
                        Layout.fillWidth: true
                        text: row.modelData.shownPath
                        marks: row.modelData.pathMarks
                        elide: MarkedTextItem.ElideMiddle
                        maximumLineCount: 1
                        font: Theme.fonts.fine
                        color: Theme.palette.contentTertiary
                    }
                    Text {
                        visible: !row.modelData.ready
                        Layout.fillWidth: true
                        text: row.modelData.unavailableText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.fonts.fine
                        color: Theme.palette.contentSecondary
                    }
                }
            }
        }
        Text {
            objectName: "fixture.skill.hint"
            visible: !root.selector.empty
            Layout.fillWidth: true
            text: root.selector.hint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.fine
            color: Theme.palette.contentTertiary
        }
    }
}
