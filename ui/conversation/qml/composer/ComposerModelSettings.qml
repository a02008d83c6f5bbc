// The composer's model settings sheet: a header back to the effort sheet,
// then a card with the agent, the model (or what stands in its place while
// the model list is being read or failed) and the thinking level, and a
// card with the speed. Every row opens a menu of its choices; which rows
// show, their values and which menus are disabled are the settings model's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Popup {
    id: root
    property var settings
    readonly property var panel: root.settings.settingsPanel

    parent: Overlay.overlay
    modal: true
    visible: root.settings.settingsShown
    x: 0
    y: parent ? parent.height - height : 0
    width: parent ? parent.width : 0
    height: parent ? Math.min(parent.height, Math.max(Theme.tokens.Composer.draftSettingsDetent * Theme.textScale, content.implicitHeight + 2 * Theme.spacing.rowInset)) : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: root.settings.settingsDismissed()
    background: Rectangle {
        objectName: "composer.draft-settings.sheet"
        radius: Theme.tokens.Composer.draftSettingsSheetRadius
        color: Theme.palette.approvalPanelBackground
        // Square lower corners: the sheet stands on the window's bottom edge.
        Rectangle { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom; height: parent.radius; color: parent.color }
    }

    contentItem: Flickable {
        objectName: "composer.draft-settings"
        contentHeight: content.implicitHeight + Theme.spacing.rowInset
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: content
            x: Theme.tokens.Composer.draftSettingsInset
            y: Theme.spacing.rowInset
            width: parent.width - 2 * Theme.tokens.Composer.draftSettingsInset
            spacing: Theme.tokens.Composer.draftSettingsHeaderSpacing

            MouseArea {
                objectName: "composer.draft-settings.close"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: header.implicitWidth
                implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, header.implicitHeight)
                onClicked: root.settings.settingsBackToEffort()
                Accessible.role: Accessible.Button
                Accessible.name: headerText.text
                RowLayout {
                    id: header
                    anchors.centerIn: parent
                    spacing: Theme.spacing.inline
                    Text {
                        id: headerText
                        text: L10n.string("composer.draft_settings.advanced")
                        textFormat: Text.PlainText
                        font: Theme.fonts.title
                        color: Theme.palette.contentPrimary
                    }
                    TolmGlyph { name: "chevron.right"; symbolSize: Theme.fonts.title.pixelSize; color: Theme.palette.contentPrimary }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.tokens.Composer.draftSettingsGroupSpacing

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: settingsCard.implicitHeight
                    radius: Theme.tokens.Composer.draftSettingsRowRadius
                    color: Theme.palette.draftSettingsRow
                    ColumnLayout {
                        id: settingsCard
                        width: parent.width
                        spacing: 0

                        ComposerSettingRow {
                            id: agentRow
                            objectName: "composer.draft-settings.agent"
                            visible: root.panel.showsAgentRow
                            Layout.fillWidth: true
                            title: L10n.string("new_thread.field.provider")
                            value: root.panel.agentValue
                            onClicked: agentMenu.popup(agentRow, 0, agentRow.height)
                        }
                        Rectangle {
                            visible: root.panel.showsAgentRow
                            Layout.fillWidth: true
                            Layout.leftMargin: Theme.tokens.Composer.draftSettingsRowInset
                            Layout.rightMargin: Theme.tokens.Composer.draftSettingsRowInset
                            implicitHeight: 1
                            color: Theme.palette.hairline
                        }

                        // The model slot.
                        ComposerSettingRow {
                            id: modelRow
                            objectName: root.panel.modelOpensModels || root.panel.modelOpensAgents
                                        ? "composer.draft-settings.model" : "composer.draft-settings.model-row"
                            Layout.fillWidth: true
                            title: L10n.string("composer.model_label")
                            value: root.panel.modelValue
                            enabled: root.panel.modelRowEnabled
                            Accessible.description: root.panel.modelHint
                            customAccessory: root.panel.modelLoading || root.panel.modelRetry
                            onClicked: {
                                if (root.panel.modelOpensAgents) agentMenu.popup(modelRow, 0, modelRow.height)
                                else if (root.panel.modelOpensModels) modelMenu.popup(modelRow, 0, modelRow.height)
                            }
                            BusySpinner {
                                objectName: "composer.draft-settings.model-loading"
                                visible: root.panel.modelLoading
                                implicitWidth: 20
                                implicitHeight: 20
                                Accessible.name: L10n.string("new_thread.provider_status.loading")
                            }
                            DirectoryIssueButton {
                                objectName: "composer.draft-settings.model-retry"
                                visible: root.panel.modelRetry
                                iconOnly: true
                                title: L10n.string("new_thread.model_read_failed")
                                detail: L10n.string("new_thread.directory.model")
                                onRetry: root.settings.settingsRetryModels()
                            }
                        }

                        Rectangle {
                            visible: root.panel.showsThinkingRow
                            Layout.fillWidth: true
                            Layout.leftMargin: Theme.tokens.Composer.draftSettingsRowInset
                            Layout.rightMargin: Theme.tokens.Composer.draftSettingsRowInset
                            implicitHeight: 1
                            color: Theme.palette.hairline
                        }
                        ComposerSettingRow {
                            id: thinkingRow
                            objectName: "composer.draft-settings.thinking"
                            visible: root.panel.showsThinkingRow
                            enabled: !root.panel.thinkingMenuDisabled
                            Layout.fillWidth: true
                            title: L10n.string("composer.draft_settings.thinking")
                            value: root.panel.thinkingValue
                            onClicked: thinkingMenu.popup(thinkingRow, 0, thinkingRow.height)
                        }
                    }
                }

                Rectangle {
                    visible: root.panel.showsSpeedCard
                    Layout.fillWidth: true
                    implicitHeight: speedRow.implicitHeight
                    radius: Theme.tokens.Composer.draftSettingsRowRadius
                    color: Theme.palette.draftSettingsRow
                    ComposerSettingRow {
                        id: speedRow
                        objectName: "composer.draft-settings.speed"
                        width: parent.width
                        enabled: !root.panel.speedMenuDisabled
                        title: L10n.string("composer.draft_settings.speed")
                        value: root.panel.speedValue
                        onClicked: speedMenu.popup(speedRow, 0, speedRow.height)
                    }
                }
            }
        }
    }

    ComposerChoiceMenu {
        id: agentMenu
        prefix: "composer.draft-settings.agent."
        choices: root.settings.settingsAgents
        onChosen: (id) => root.settings.settingsSelectAgent(id)
    }
    ComposerChoiceMenu {
        id: modelMenu
        prefix: "composer.draft-settings.model."
        choices: root.settings.settingsModels
        onChosen: (id) => root.settings.settingsSelectModel(id)
    }
    ComposerChoiceMenu {
        id: thinkingMenu
        prefix: "composer.draft-settings.thinking."
        choices: root.settings.settingsStops
        onChosen: (id) => root.settings.settingsSelectThinking(id)
    }
    ComposerChoiceMenu {
        id: speedMenu
        prefix: "composer.draft-settings.speed."
        choices: root.settings.settingsTiers
        onChosen: (id) => root.settings.settingsSelectTier(id)
    }
}
