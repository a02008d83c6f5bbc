// The sheet in which host and project are chosen: the online hosts, the
// chosen host's projects as its directory read gives them, project creation,
// and Done, which writes the choice into the form only when it accepts.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var picker
    color: Theme.windowBackground
    radius: 16
    clip: true
    objectName: "new-thread.environment.list"
    // Escape cancels the sheet, as its Cancel does; over the project sheet it
    // closes that sheet alone, and not while it creates.
    Keys.onEscapePressed: root.picker.escape()

    // Under the project sheet the list is gone: neither pressed through the
    // sheet nor read out.
    ColumnLayout {
        visible: root.picker.projectCreation === null
        anchors.fill: parent
        anchors.margins: Theme.spacing.block
        spacing: Theme.spacing.tight
        RowLayout {
            Layout.fillWidth: true
            Button {
                Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
                objectName: "new-thread.environment.cancel"
                text: L10n.string("common.cancel")
                flat: true
                onClicked: root.picker.cancel()
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: L10n.string("new_thread.choose_environment")
                textFormat: Text.PlainText
                font: Theme.fonts.heading
                color: Theme.palette.contentPrimary
            }
            Button {
                Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
                objectName: "new-thread.environment.apply"
                text: L10n.string("common.done")
                enabled: root.picker.doneEnabled
                onClicked: root.picker.apply()
            }
        }
        // The hosts and projects scroll under the header, their bar showing
        // when they are more than the sheet holds.
        Flickable {
            id: lists
            objectName: "new-thread.environment.lists"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: listsColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                id: listsBar
                objectName: "new-thread.environment.lists-bar"
                policy: lists.contentHeight > lists.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            ColumnLayout {
                id: listsColumn
                // Clear of the bar, which lies over nothing it scrolls.
                width: lists.width - (listsBar.policy === ScrollBar.AlwaysOn ? listsBar.width + Theme.spacing.tight : 0)
                spacing: Theme.spacing.tight
                Text {
                    text: L10n.string("new_thread.field.host")
                    textFormat: Text.PlainText
                    font: Theme.fonts.metadata
                    color: Theme.palette.contentTertiary
                }
                Repeater {
                    model: root.picker.hostsShown ? root.picker.hosts : []
                    MouseArea {
                        required property var modelData
                        objectName: modelData.axID
                        Layout.fillWidth: true
                        implicitHeight: Theme.tokens.Spacing.minimumHit
                        onClicked: root.picker.pickHost(modelData.id)
                        KeyPress.onPressed: root.picker.pickHost(modelData.id)
                        KeyPress.group: "new-thread.environment.hosts"
                        Accessible.onPressAction: root.picker.pickHost(modelData.id)
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.title
                        Accessible.description: modelData.hint
                        Accessible.selected: modelData.selected
                        RowLayout {
                            anchors.fill: parent
                            spacing: Theme.spacing.field
                            TolmGlyph { name: "desktopcomputer"; color: Theme.palette.contentSecondary; Accessible.ignored: true }
                            Text {
                                Layout.fillWidth: true
                                text: modelData.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font: Theme.fonts.body
                                color: Theme.palette.contentPrimary
                            }
                            TolmGlyph { visible: modelData.selected; name: "checkmark.circle.fill"; color: Theme.palette.accent }
                        }
                    }
                }
                DirectoryIssueButton {
                    objectName: "new-thread.selector-retry"
                    visible: root.picker.hostsFailed
                    title: L10n.string("new_thread.machines_load_failed")
                    detail: L10n.string("new_thread.directory.host")
                    onRetry: root.picker.retryHosts()
                }
                BusySpinner {
                    visible: root.picker.loadingShown
                    Accessible.name: L10n.string("new_thread.loading_options")
                }
                Text {
                    visible: root.picker.noHosts
                    text: L10n.string("new_thread.no_online_hosts")
                    textFormat: Text.PlainText
                    font: Theme.fonts.body
                    color: Theme.palette.contentSecondary
                }
                Text {
                    visible: root.picker.projectSection.length > 0
                    Layout.topMargin: Theme.spacing.block
                    text: L10n.string("new_thread.field.project")
                    textFormat: Text.PlainText
                    font: Theme.fonts.metadata
                    color: Theme.palette.contentTertiary
                }
                Repeater {
                    model: root.picker.projectsShown ? root.picker.projects : []
                    MouseArea {
                        required property var modelData
                        objectName: modelData.axID
                        Layout.fillWidth: true
                        implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, projectColumn.implicitHeight + 8)
                        enabled: !modelData.disabled
                        onClicked: root.picker.pickProject(modelData.id)
                        KeyPress.onPressed: root.picker.pickProject(modelData.id)
                        KeyPress.group: "new-thread.environment.projects"
                        Accessible.onPressAction: if (enabled) root.picker.pickProject(modelData.id)
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.title
                        Accessible.description: modelData.detail
                        Accessible.selected: modelData.selected
                        RowLayout {
                            anchors.fill: parent
                            spacing: Theme.spacing.field
                            opacity: modelData.disabled ? Theme.tokens.Opacity.disabled : 1
                            TolmGlyph { name: "folder"; color: Theme.palette.contentSecondary; Accessible.ignored: true }
                            ColumnLayout {
                                id: projectColumn
                                Layout.fillWidth: true
                                spacing: Theme.tokens.Spacing.selectorOptionDetailGap
                                Text {
                                    Layout.fillWidth: true
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font: Theme.fonts.body
                                    color: Theme.palette.contentPrimary
                                }
                                MarkedText {
                                    visible: modelData.detail.length > 0
                                    Layout.fillWidth: true
                                    text: modelData.detail
                                    marks: modelData.detailMarks
                                    wrapMode: MarkedTextItem.WrapAnywhere
                                    font: Theme.fonts.metadata
                                    color: Theme.palette.contentSecondary
                                }
                            }
                            TolmGlyph { visible: modelData.selected; name: "checkmark.circle.fill"; color: Theme.palette.accent }
                        }
                    }
                }
                Text {
                    objectName: "new-thread.empty-project"
                    visible: root.picker.projectsEmpty
                    text: L10n.string("new_thread.empty_project")
                    textFormat: Text.PlainText
                    font: Theme.fonts.body
                    color: Theme.palette.contentSecondary
                }
                Button {
                    Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
                    objectName: "new-thread.create-project"
                    visible: root.picker.projectsEmpty
                             && root.picker.allowsProjectCreation
                    text: L10n.string("new_thread.create_project")
                    onClicked: root.picker.openProjectCreation()
                }
                Text {
                    visible: root.picker.projectsEmpty
                             && !root.picker.allowsProjectCreation
                    text: L10n.string("new_thread.empty_project.guide")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    font: Theme.fonts.body
                    color: Theme.palette.contentSecondary
                }
                DirectoryIssueButton {
                    objectName: "new-thread.selector-retry"
                    visible: root.picker.projectsFailed
                    title: L10n.string("new_thread.project_read_failed")
                    detail: L10n.string("new_thread.directory.project")
                    onRetry: root.picker.retryRead()
                }
            }
        }
    }
    Loader {
        anchors.fill: parent
        active: root.picker.projectCreation !== null
        sourceComponent: ProjectCreationView { sheet: root.picker.projectCreation }
    }
}
