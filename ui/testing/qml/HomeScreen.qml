// The home screen: the host strip, the search, the pinned and project lists
// or the search results, and the overview of every conversation, all over
// the owner's rows.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    anchors.fill: parent
    // One thread row of the home list over a row the owner gave.
    component ThreadRow: HomeThreadRow {
        required property var modelData
        property bool pinned
        title: modelData.title
        isPinned: pinned
        showsAttentionDot: modelData.showsAttentionDot
        showsRunningIndicator: modelData.showsRunningIndicator
        a11yLabel: modelData.a11yLabel
        identifier: modelData.identifier
        entryIsPinned: modelData.entryIsPinned
        entryIsArchived: modelData.entryIsArchived
        isMarkedUnread: modelData.isMarkedUnread
        offersToggleUnread: true
        onOpen: homeOwner.open(modelData.agentID)
        onTogglePin: homeOwner.togglePin(modelData.agentID)
        onArchive: homeOwner.archive(modelData.agentID)
        onToggleUnread: homeOwner.toggleUnread(modelData.agentID)
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 12
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Layout.rightMargin: 16
            HostListView {
                Layout.fillWidth: true
                items: homeOwner.hosts
                selection: homeOwner.selectedHost
                revealsSelection: true
                onSelect: id => homeOwner.selectHost(id)
            }
            LiveBreathingDot { objectName: "fixture.home.live-dot" }
            SettingsIconTile { objectName: "fixture.home.settings-tile"; systemName: "gearshape" }
        }
        SearchCapsule {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            isActive: homeOwner.searchActive
            query: homeOwner.query
            fieldFocused: homeOwner.searchFocused
            onQueryEdited: text => homeOwner.editQuery(text)
            onFieldFocusChanged: focused => homeOwner.setSearchFocused(focused)
            onClear: homeOwner.clearSearch()
            onTap: homeOwner.tapSearch()
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                SearchResultsList {
                    objectName: "fixture.home.results"
                    anchors.fill: parent
                    visible: homeOwner.searchActive
                    rows: homeOwner.searchRows
                    failed: homeOwner.searchFailed
                    query: homeOwner.query
                    onRetry: homeOwner.retrySearch()
                    onOpenRow: id => homeOwner.open(id)
                }
                Flickable {
                    anchors.fill: parent
                    visible: !homeOwner.searchActive
                    clip: true
                    contentHeight: lists.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    Column {
                        id: lists
                        width: parent.width
                        HomeSectionHeader {
                            objectName: "fixture.home.pinned-header"
                            width: parent.width
                            title: "Pinned"
                            pinned: true
                            collapsed: homeOwner.pinnedCollapsed
                            onToggle: homeOwner.togglePinnedSection()
                        }
                        Repeater {
                            model: homeOwner.pinnedCollapsed ? [] : homeOwner.pinnedRows
                            ThreadRow { pinned: true; width: lists.width }
                        }
                        HomeSectionHeader {
                            objectName: "fixture.home.projects-header"
                            width: parent.width
                            title: "Projects"
                            pinned: false
                            collapsed: homeOwner.projectsCollapsed
                            onToggle: homeOwner.toggleProjectsSection()
                        }
                        Repeater {
                            model: homeOwner.projectsCollapsed ? [] : homeOwner.projects
                            Column {
                                id: project
                                required property var modelData
                                width: lists.width
                                HomeProjectHeader {
                                    width: parent.width
                                    groupName: project.modelData.name
                                    collapsed: project.modelData.collapsed
                                    folderIndex: project.modelData.index
                                    identifierPrefix: "home.project"
                                    onToggle: homeOwner.toggleProject(project.modelData.index)
                                    onNewThread: homeOwner.newThread(project.modelData.index)
                                }
                                Repeater {
                                    model: project.modelData.collapsed ? [] : project.modelData.rows
                                    ThreadRow { pinned: false; width: lists.width }
                                }
                            }
                        }
                    }
                }
            }
            Rectangle {
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: Theme.separator
            }
            TolmOverviewList {
                objectName: "fixture.home.overview"
                Layout.preferredWidth: 340
                Layout.fillHeight: true
                overview: homeOwner.overview
                onOpenConversation: (hostID, agentID) => homeOwner.open(agentID)
            }
        }
    }
}
