// The skills that match the query before the caret: a list of at most 270
// points that scrolls beyond, the first row highlighted, or the line that
// says why nothing matches. Only a tap on a row chooses a skill.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model

    objectName: "composer.skill-suggestions"
    implicitHeight: (list.visible ? Math.min(270, rows.implicitHeight)
                     : status.visible ? Math.max(Theme.tokens.Spacing.minimumHit, status.implicitHeight) + 2 * Theme.spacing.block
                     : empty.implicitHeight) + 2 * Theme.spacing.tight
    radius: 12
    color: Theme.palette.selectorPanelBackground
    border.color: Theme.palette.hairline
    border.width: 1

    // Without a usable skill: the catalogue's status, loaded when it shows.
    RowLayout {
        id: status
        visible: !list.visible && (root.model.skillCatalogLoading || root.model.skillCatalogFailed
                                   || root.model.skillCatalogEmpty)
        anchors.fill: parent
        anchors.margins: Theme.spacing.tight + Theme.spacing.block
        spacing: Theme.spacing.block
        // Told once the change has settled: the load it starts changes the
        // state this line's visibility follows, which must not happen while
        // that binding still runs.
        function tellShown() { visible ? root.model.skillCatalogAppeared() : root.model.skillCatalogDisappeared() }
        onVisibleChanged: Qt.callLater(tellShown)
        Component.onCompleted: if (visible) root.model.skillCatalogAppeared()
        Component.onDestruction: root.model.skillCatalogDisappeared()
        Item { Layout.fillWidth: true; visible: root.model.skillCatalogLoading }
        BusyIndicatorDots { visible: root.model.skillCatalogLoading }
        Item { Layout.fillWidth: true; visible: root.model.skillCatalogLoading }
        Text {
            objectName: root.model.skillCatalogEmpty ? "composer.skills-empty" : ""
            visible: !root.model.skillCatalogLoading
            Layout.fillWidth: true
            text: root.model.skillCatalogFailed ? L10n.string("composer.skills.load_failed") : L10n.string("library.skills.empty")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fonts.metadata.family
            font.pixelSize: Theme.fonts.metadata.pixelSize
            color: Theme.palette.contentSecondary
        }
        MouseArea {
            objectName: "composer.skill-retry"
            visible: root.model.skillCatalogFailed
            implicitWidth: Math.max(Theme.tokens.Spacing.minimumHit, retryText.implicitWidth + 16)
            implicitHeight: Theme.tokens.Spacing.minimumHit
            onClicked: root.model.retrySkillCatalog()
            Accessible.role: Accessible.Button
            Accessible.name: retryText.text
            Text {
                id: retryText
                anchors.centerIn: parent
                text: L10n.string("common.retry")
                textFormat: Text.PlainText
                font.family: Theme.fonts.metadata.family
                font.pixelSize: Theme.fonts.metadata.pixelSize
                color: Theme.palette.accent
            }
        }
    }
    Text {
        id: empty
        visible: !list.visible && !status.visible
        anchors.fill: parent
        anchors.margins: Theme.spacing.tight
        padding: Theme.spacing.block
        text: root.model.skillEmptyText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fonts.metadata.family
        font.pixelSize: Theme.fonts.metadata.pixelSize
        color: Theme.palette.contentSecondary
    }
    Flickable {
        id: list
        visible: root.model.skillRows.length > 0
        anchors.fill: parent
        anchors.margins: Theme.spacing.tight
        contentHeight: rows.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ColumnLayout {
            id: rows
            width: list.width
            spacing: 0
            Repeater {
                model: root.model.skillRows
                delegate: MouseArea {
                    id: row
                    required property var modelData
                    objectName: modelData.accessibilityID
                    Layout.fillWidth: true
                    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, content.implicitHeight + 2 * Theme.spacing.block)
                    onClicked: root.model.chooseSkill(modelData.name)
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.name
                    Rectangle {
                        anchors.fill: parent
                        visible: row.modelData.highlighted
                        radius: 8
                        color: Theme.palette.selectionBackground
                    }
                    RowLayout {
                        id: content
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: Theme.spacing.block
                        spacing: Theme.spacing.block
                        TolmGlyph {
                            Layout.preferredWidth: 22
                            Layout.alignment: Qt.AlignTop
                            name: "sparkles"
                            color: Theme.palette.contentPrimary
                            Accessible.ignored: true
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            MarkedText {
                                Layout.fillWidth: true
                                text: row.modelData.shownName
                                marks: row.modelData.nameMarks
                                elide: MarkedTextItem.ElideRight
                                maximumLineCount: 1
                                font.family: Theme.fonts.body.family
                                font.pixelSize: Theme.fonts.body.pixelSize
                                color: Theme.palette.contentPrimary
                            }
                            Text {
                                Layout.fillWidth: true
                                visible: text.length > 0
                                text: row.modelData.summary
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                maximumLineCount: 2
                                font.family: Theme.fonts.metadata.family
                                font.pixelSize: Theme.fonts.metadata.pixelSize
                                color: Theme.palette.contentSecondary
                            }
                        }
                        Text {
                            Layout.alignment: Qt.AlignTop
                            text: L10n.string("composer.menu.skill_type")
                            textFormat: Text.PlainText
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
