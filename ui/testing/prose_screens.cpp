// The screens of the prose area: the code block view, the table views and
// the Markdown text view over the fixture conversations.
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

void registerProseScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"prose", "the Markdown text view over the fixture conversation prose", 800, 1600,
                           {"MessageColumnScreen.qml", {{"conversation", "prose"}}}});
  registry.add(ViewsScreen{"table", "the table views over the fixture conversation tables", 800, 900,
                           {"MessageColumnScreen.qml", {{"conversation", "tables"}}}});
  registry.add(ViewsScreen{
      "code", "the code block view: every code block of the fixture conversation code_blocks, and plain text", 720, 900,
      "CodeScreen.qml"});
}

}  // namespace varn::ui::testing
