// The home screen: the host strip, the search, the pinned and project lists
// or the search results, and the overview of every conversation, all over
// the owner's rows. The home list is one list over the owner's keyed items,
// which makes its rows and headers near its viewport only.
import QtQuick
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: home
    anchors.fill: parent
    // One thread row of the home list over a row the owner gave.
    component ThreadRow: HomeThreadRow {
        required property var row
        title: row.title
        titleMarks: row.titleMarks
        isPinned: row.isPinned
        showsAttentionDot: row.showsAttentionDot
        showsRunningIndicator: row.showsRunningIndicator
        a11yLabel: row.a11yLabel
        identifier: row.identifier
        entryIsPinned: row.entryIsPinned
        entryIsArchived: row.entryIsArchived
        isMarkedUnread: row.isMarkedUnread
        offersToggleUnread: true
        onOpen: homeOwner.open(row.agentID)
        onTogglePin: homeOwner.togglePin(row.agentID)
        onArchive: homeOwner.archive(row.agentID)
        onToggleUnread: homeOwner.toggleUnread(row.agentID)
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: Theme.tokens.ControlHomeScope.topInset
        spacing: 0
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
            LiveBreathingDot { objectName: "fixture.home.live-dot"; live: homeOwner.working }
            SettingsIconTile { objectName: "fixture.home.settings-tile"; systemName: "gearshape" }
        }
        SearchCapsule {
            Layout.fillWidth: true
            Layout.topMargin: Theme.tokens.ControlHomeSearch.scopeTopInset
            Layout.leftMargin: Theme.tokens.ControlHomeSearch.horizontalInset
            Layout.rightMargin: Theme.tokens.ControlHomeSearch.horizontalInset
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
            Layout.topMargin: 8
            spacing: 0
            // The lists as wide as the sidebar's rule gives them (their titles
            // whole in a narrow window), the overview beside them.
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
                ListView {
                    id: lists
                    anchors.fill: parent
                    visible: !homeOwner.searchActive
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: homeOwner.list
                    delegate: DelegateChooser {
                        role: "kind"
                        DelegateChoice {
                            roleValue: "pinnedHeader"
                            HomeSectionHeader {
                                required property var row
                                objectName: "fixture.home.pinned-header"
                                width: lists.width
                                title: "Pinned"
                                pinned: true
                                collapsed: row.collapsed
                                onToggle: homeOwner.togglePinnedSection()
                            }
                        }
                        DelegateChoice {
                            roleValue: "projectsHeader"
                            HomeSectionHeader {
                                required property var row
                                objectName: "fixture.home.projects-header"
                                width: lists.width
                                title: "Projects"
                                pinned: false
                                collapsed: row.collapsed
                                onToggle: homeOwner.toggleProjectsSection()
                            }
                        }
                        DelegateChoice {
                            roleValue: "project"
                            HomeProjectHeader {
                                required property var row
                                width: lists.width
                                groupName: row.name
                                collapsed: row.collapsed
                                folderIndex: row.index
                                identifierPrefix: "home.project"
                                onToggle: homeOwner.toggleProject(row.index)
                                onNewThread: homeOwner.newThread(row.index)
                            }
                        }
                        DelegateChoice {
                            roleValue: "thread"
                            ThreadRow { width: lists.width }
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
                Layout.preferredWidth: home.width - homeOwner.listsWidth(home.width) - 1
                Layout.fillHeight: true
                overview: homeOwner.overview
                onOpenConversation: (hostID, agentID) => homeOwner.open(agentID)
            }
        }
    }
    // Over everything the screen draws: the ring of the keyboard's focus.
    FocusRing {}
}
