#pragma once
// The companion window's initial height: the first time a
// window becomes active, a content area taller than 800 points is brought
// back to the default height (600), its top edge kept; a window of 800 or
// less, one first activated in full screen, and every later resize are left
// alone. Each window is treated at most once. No Qt: the shell's window feeds
// it the window's state.

#include <optional>

namespace varn::app {

class InitialWindowHeight {
 public:
  static constexpr double tallestKept = 800;
  explicit InitialWindowHeight(double defaultHeight = 600) : defaultHeight_(defaultHeight) {}

  // The window became active; answers the content height to set, or none.
  std::optional<double> windowBecameActive(double contentHeight, bool fullScreen) {
    if (sized_) return std::nullopt;
    sized_ = true;
    if (fullScreen || contentHeight <= tallestKept) return std::nullopt;
    return defaultHeight_;
  }

 private:
  double defaultHeight_;
  bool sized_ = false;
};

}  // namespace varn::app
