#pragma once
// The display sleep guard: holds the display awake while the main
// window is open and the user's keep-awake setting ("keepAwakeWhileOpen") is
// on. The hold is the `displayAwake` process activity (on Linux a logind
// idle inhibitor, shell side); at most one is held at a time. The panes have
// no control of the setting yet, so it is on only where the stored text is
// "1". Main thread only.

#include <string_view>

#include "app/model/model_ports.h"
#include "app/shell/app_settings.h"

namespace varn::app {

class DisplaySleepGuard {
 public:
  // The main window's title, the one whose closing releases the hold.
  static constexpr std::string_view mainWindowTitle = "Varn Kiv";

  DisplaySleepGuard(AppSettings& settings, ProcessActivities& activities)
      : settings_(settings), activities_(activities), userEnabled_(settings.keepAwakeEnabled()) {}
  ~DisplaySleepGuard() {
    if (held_) activities_.end(ProcessActivity::displayAwake);
  }
  DisplaySleepGuard(const DisplaySleepGuard&) = delete;
  DisplaySleepGuard& operator=(const DisplaySleepGuard&) = delete;

  bool userEnabled() const { return userEnabled_; }
  // A different value is stored, then the hold follows; the same does nothing.
  void setUserEnabled(bool enabled) {
    if (enabled == userEnabled_) return;
    userEnabled_ = enabled;
    settings_.storeKeepAwakeEnabled(enabled);
    syncAssertion();
  }
  // The window's content appeared.
  void windowOpened() {
    windowOpen_ = true;
    syncAssertion();
  }
  // A window is closing; only the main window's title counts.
  void windowWillClose(std::string_view title) {
    if (title != mainWindowTitle) return;
    windowOpen_ = false;
    syncAssertion();
  }
  bool held() const { return held_; }

 private:
  void syncAssertion() {
    if (windowOpen_ && userEnabled_) {
      if (!held_) {
        activities_.begin(ProcessActivity::displayAwake);
        held_ = true;
      }
    } else if (held_) {
      held_ = false;
      activities_.end(ProcessActivity::displayAwake);
    }
  }

  AppSettings& settings_;
  ProcessActivities& activities_;
  bool userEnabled_;
  bool windowOpen_ = false;
  bool held_ = false;
};

}  // namespace varn::app
