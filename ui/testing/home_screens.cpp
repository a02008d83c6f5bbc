// The home screen: the host strip, the search capsule, the home list
// (pinned section, projects section with a header per project folder and
// the thread rows) or the search results while searching, and the overview
// of every conversation beside it; a settings tile and the live dot at the
// top. Its owner (home_screen_owner.h) holds the selection, search, collapse
// and marks over the fixture conversations.
//
// Actions:
//   refreshHome       {"query" (optional)}: with a query, the search opened
//                     and the query typed, as the capsule and its field
//                     would; without, the search ended
//   openConversation  {"agentId"}: a tap on that thread's row (or result)
//                     on screen; the conversation screen opens on it
//   createThread      {"project"}: a tap on the new-thread button of the
//                     project header of that index (decimal, as its
//                     identifier ends); the new-thread screen opens on that
//                     folder and the selected host (else the folder's first
//                     thread's)
// A thread or project header not on screen is "target_not_found".
#include <charconv>
#include <memory>
#include <string>
#include <system_error>

#include "ui/testing/home_screen_owner.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using observability::SemanticActionKind;
using observability::SemanticActionRequest;
using observability::SemanticActionResult;
using observability::SemanticFailureCode;
using observability::SemanticRoutePage;

ViewsScreenModels homeModels(ViewsHost& host) {
  ViewsScreenModels models;
  HomeScreenOwner* owner = models.expose(
      "homeOwner", std::make_unique<HomeScreenOwner>(
                       host,
                       [&host](const std::string& conversation) {
                         host.showConversation(conversation);
                         host.openLater(screenNamed("conversation"));
                       },
                       [&host](const std::string& hostID, const std::string& project) {
                         host.presetNewThread({hostID, project});
                         host.openLater(screenNamed("new-thread-host"));
                       }));
  models.onAction(SemanticActionKind::refreshHome, [owner](const SemanticActionRequest& request) {
    const auto query = request.params.find("query");
    if (query == request.params.end()) {
      owner->clearSearch();
      return screenActionDone("home shown");
    }
    if (!owner->searchActive()) owner->tapSearch();
    owner->editQuery(QString::fromStdString(query->second));
    return screenActionDone(std::to_string(owner->resultCount()) + " results");
  });
  models.onAction(SemanticActionKind::openConversation, [owner](const SemanticActionRequest& request) {
    const auto agent = request.params.find("agentId");
    if (agent == request.params.end()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "openConversation needs params.agentId");
    }
    if (!owner->shows(agent->second)) {
      return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound,
                                           "no thread \"" + agent->second + "\" on the home screen");
    }
    owner->open(QString::fromStdString(agent->second));
    return screenActionDone("opening " + agent->second);
  });
  models.onAction(SemanticActionKind::createThread, [owner](const SemanticActionRequest& request) {
    const auto project = request.params.find("project");
    if (project == request.params.end()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "createThread needs params.project");
    }
    int index = -1;
    const std::string& text = project->second;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), index);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || !owner->newThread(index)) {
      return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound,
                                           "no project header \"" + text + "\" on the home screen");
    }
    return screenActionDone("opening a new thread");
  });
  return models;
}

}  // namespace

void registerHomeScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"home",
                           "the home screen: host strip, search, the pinned and project lists or the search results, "
                           "and the overview of every conversation",
                           900, 760,
                           [](ViewsHost&) -> QByteArray {
                             return R"(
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
)";
                           },
                           homeModels, SemanticRoutePage::home});
}

}  // namespace varn::ui::testing
