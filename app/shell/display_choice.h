#pragma once
// Where the companion's windows go: the platforms Qt is to try, in order,
// and what the program says when it runs without windows. A display that
// nothing answers (a stale DISPLAY over ssh, a compositor that has gone)
// ends in the offscreen platform, which Qt tries last, instead of Qt's abort
// ("no Qt platform plugin could be initialized"); the program then runs as
// without a display and says why in one line.

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/launch_arguments.h"

namespace varn::app {

struct DisplayEnvironment {
  std::optional<std::string> qpaPlatform = std::nullopt;     // QT_QPA_PLATFORM
  std::optional<std::string> x11Display = std::nullopt;      // DISPLAY
  std::optional<std::string> waylandDisplay = std::nullopt;  // WAYLAND_DISPLAY
  std::optional<std::string> sessionType = std::nullopt;     // XDG_SESSION_TYPE
  std::optional<std::string> currentDesktop = std::nullopt;  // XDG_CURRENT_DESKTOP
  // The process's own variables (empty values count as unset).
  static DisplayEnvironment current();
};

struct DisplayChoice {
  // The QT_QPA_PLATFORM to set before Qt starts; none leaves it as it is.
  std::optional<std::string> platforms;
  // Whether windows are wanted: false when the offscreen or minimal
  // platform was asked for, or there is no display at all.
  bool windows = false;
  // The display named by the environment, for the sentence when it cannot
  // be reached ("DISPLAY=:1").
  std::string displayName;
};

// A platform the user names keeps its place, with the offscreen platform
// after it; without one, the platform Qt itself would pick for the session
// (Wayland first in a Wayland session other than GNOME's, else X11), the
// other after it, then the offscreen platform.
DisplayChoice chooseDisplay(const DisplayEnvironment& environment);

// The lines said on standard error when the companion runs without windows,
// in the user's language.
std::string noDisplayLine(std::string_view socketPath, const LineTexts& texts);
std::string unreachableDisplayLine(std::string_view displayName, std::string_view socketPath, const LineTexts& texts);

}  // namespace varn::app
