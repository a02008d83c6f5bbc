#pragma once
// The screens the views host can open, by name. Each area of the
// conversation views adds its own (`registerProseScreens`, ...); a screen is
// the QML of the window's content, written against the host's context: the
// fixture conversations' display messages and the views' modules.

#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

namespace varn::ui::testing {

class ViewsHost;

struct ViewsScreen {
  std::string name;         // "prose", "code", ...
  std::string description;  // one line, for --list
  int width = 800;          // the window's default size, points
  int height = 900;
  // The QML of the window's content; the host puts it in a window that
  // imports QtQuick, Varn.Ui and Varn.Conversation.
  std::function<QByteArray(ViewsHost&)> content;
};

class ViewsScreenRegistry {
 public:
  void add(ViewsScreen screen);
  const ViewsScreen* find(const std::string& name) const;
  const std::vector<ViewsScreen>& screens() const { return screens_; }

 private:
  std::vector<ViewsScreen> screens_;
};

// Every area's screens.
ViewsScreenRegistry allScreens();

// The screens of the prose area: prose, table and code views.
void registerProseScreens(ViewsScreenRegistry& registry);

}  // namespace varn::ui::testing
