#pragma once
// Gathers the UI's reports on itself (window, surfaces, their subviews,
// theme tokens) and builds a UI observation from the newest ones when
// asked. It keeps only the latest report of each
// thing: no history, no clock, no file.
//
// Surfaces and subviews are stored apart and joined only when a snapshot is
// taken, so a subview may be reported before, after or without its surface.
// Nothing is derived from the subviews: a surface's counts and flags are
// exactly what its last report gave.
//
// Takes no lock: its owner makes every call from one thread at a time. The
// state grows with the distinct surface ids and the distinct role-and-index
// pairs reported per id; `removeSurface` is the only eviction.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "observability/automation/ui_observation.h"
#include "support/date.h"
#include "support/text.h"

namespace varn::observability {

class UIObservationRecorder {
 public:
  // The window as a whole.
  void updateWindow(UIObservationWindow window);
  // Stores the surface under its id in place of whatever was there, its own
  // subview list included; subviews reported for the id stay.
  void updateSurface(UIObservationSurface surface);
  // Forgets the surface of `id` and every subview reported for it.
  void removeSurface(const std::string& id);
  // Records a subview for the surface of `surfaceId` (which need not exist
  // yet): an earlier one of the same role and index (two absent indexes are
  // the same, an absent one and 0 are not) gives way, and this one goes to
  // the end of the list.
  void updateSubview(UIObservationSurface::Subview subview, const std::string& surfaceId);
  // The tokens as a whole, in the given order.
  void updateTheme(std::vector<UIObservationTheme::Token> tokens);

  // The observation of what was recorded: surfaces in ascending order of
  // their ids, each with its reported subviews (ascending by index, an absent
  // one counting as 0, then by role, ties in report order) or, when none was
  // reported for it, its own list as it came; the default window until one
  // is reported; the theme in the window's appearance. Changes nothing.
  UIObservationSnapshot snapshot(UIObservationSnapshot::Route route, UIObservationSnapshot::BuildInfo build,
                                 support::Date capturedAt) const;

  // The window of a snapshot taken before any was reported: zero sizes and
  // insets, portrait, unspecified size classes and text size, light, no
  // reduced motion or transparency, the optional settings absent.
  static UIObservationWindow defaultWindow();

 private:
  std::optional<UIObservationWindow> window_;
  // Ids, and roles below, compare as canonically equivalent texts.
  std::map<std::string, UIObservationSurface, support::CanonicalLess> surfaces_;
  std::map<std::string, std::vector<UIObservationSurface::Subview>, support::CanonicalLess>
      pendingSubviews_;  // never an empty list
  std::vector<UIObservationTheme::Token> themeRows_;
};

}  // namespace varn::observability
