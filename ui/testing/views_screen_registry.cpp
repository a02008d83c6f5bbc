/*
 * Keeps the screens in a vector in the order they were registered and finds them by exact name
 * with a linear search. A name already present is refused on adding, so a lookup has at most one
 * match.
 */
#include "ui/testing/views_screen_registry.h"

#include <stdexcept>

namespace varn::ui::testing {

observability::SemanticActionResult screenActionDone(std::string detail) {
  observability::SemanticActionResult result;
  result.ok = true;
  result.detail = std::move(detail);
  return result;
}

// "CodeScreen.qml" becomes qrc:/varn/testing/CodeScreen.qml.
ViewsScreenQml::ViewsScreenQml(const char* file, QVariantMap properties)
    : ViewsScreenQml(QUrl(QStringLiteral("qrc:/varn/testing/") + QString::fromUtf8(file)), std::move(properties)) {}

void ViewsScreenRegistry::add(ViewsScreen screen) {
  if (find(screen.name)) throw std::invalid_argument("a screen of this name exists: " + screen.name);
  screens_.push_back(std::move(screen));
}

// The pointer leads into the vector, so a later `add` may leave it dangling.
const ViewsScreen* ViewsScreenRegistry::find(const std::string& name) const {
  for (const ViewsScreen& screen : screens_) {
    if (screen.name == name) return &screen;
  }
  return nullptr;
}

// The order of these calls is the order `--list` prints; a name two areas share throws from here.
ViewsScreenRegistry allScreens() {
  ViewsScreenRegistry registry;
  registerProseScreens(registry);
  registerDiffScreens(registry);
  registerCardScreens(registry);
  registerComposerScreens(registry);
  registerQueueScreens(registry);
  registerAccessoryScreens(registry);
  registerTimelineScreens(registry);
  registerTimelineRowScreens(registry);
  registerSubagentScreens(registry);
  registerMessageScreens(registry);
  registerTurnDiffScreens(registry);
  registerOlderPageScreens(registry);
  registerNewThreadScreens(registry);
  registerHomeScreens(registry);
  registerConversationScreens(registry);
  return registry;
}

const ViewsScreen& screenNamed(const std::string& name) {
  // Built on the first call and not added to afterwards, which keeps the returned references
  // valid.
  static const ViewsScreenRegistry screens = allScreens();
  const ViewsScreen* found = screens.find(name);
  if (!found) throw std::out_of_range("no screen of this name: " + name);
  return *found;
}

}  // namespace varn::ui::testing
