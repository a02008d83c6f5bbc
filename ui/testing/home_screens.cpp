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
  // Its rows are the store's once its first read has answered.
  models.settled = [owner] { return owner->readStore(); };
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
                           "HomeScreen.qml",
                           homeModels, SemanticRoutePage::home});
}

}  // namespace varn::ui::testing
