/*
 * The update methods only store what they are given, replacing a value whole or one entry of a map
 * or list. Ordering, joining and defaults wait for `snapshot`, which works on copies and leaves
 * the stored reports as they came. Both maps share one comparison, so a surface finds its subviews
 * even when the two reports spell the id in different but canonically equivalent forms.
 */
#include "observability/automation/ui_observation_recorder.h"

#include <algorithm>
#include <utility>

namespace varn::observability {
namespace {

bool sameSubview(const UIObservationSurface::Subview& a, const UIObservationSurface::Subview& b) {
  return a.index == b.index && support::canonicalEquals(a.role, b.role);
}

// By index, an absent one counting as 0, then by role; a stable sort keeps
// the report order of subviews equal in both.
bool subviewBefore(const UIObservationSurface::Subview& a, const UIObservationSurface::Subview& b) {
  // Roles "b" without an index, "a" at 0 and "c" at -1 sort as c, a, b: the first two tie on 0 and
  // the role decides.
  const std::int64_t ai = a.index.value_or(0);
  const std::int64_t bi = b.index.value_or(0);
  if (ai != bi) return ai < bi;
  return support::canonicalCompare(a.role, b.role) < 0;
}

}  // namespace

void UIObservationRecorder::updateWindow(UIObservationWindow window) { window_ = std::move(window); }

void UIObservationRecorder::updateSurface(UIObservationSurface surface) {
  // Erased first, so that the key is the new surface's own spelling of its id.
  surfaces_.erase(surface.id);
  std::string id = surface.id;
  // `emplace` leaves an existing entry alone, so without the erase above a second report for the
  // id would be lost.
  surfaces_.emplace(std::move(id), std::move(surface));
}

void UIObservationRecorder::removeSurface(const std::string& id) {
  surfaces_.erase(id);
  // Otherwise a later surface with this id would show the subviews of the removed one.
  pendingSubviews_.erase(id);
}

void UIObservationRecorder::updateSubview(UIObservationSurface::Subview subview, const std::string& surfaceId) {
  // Creates the list on the first report for the id; the push below means it is never left empty.
  std::vector<UIObservationSurface::Subview>& list = pendingSubviews_[surfaceId];
  std::erase_if(list, [&](const UIObservationSurface::Subview& held) { return sameSubview(held, subview); });
  list.push_back(std::move(subview));
}

void UIObservationRecorder::updateTheme(std::vector<UIObservationTheme::Token> tokens) { themeRows_ = std::move(tokens); }

UIObservationWindow UIObservationRecorder::defaultWindow() {
  UIObservationWindow window;
  window.orientation = UIObservationOrientation::portrait;
  window.horizontalSizeClass = UIObservationSizeClass::unspecified;
  window.verticalSizeClass = UIObservationSizeClass::unspecified;
  window.dynamicType = "unspecified";
  window.appearance = UIObservationAppearance::light;
  return window;
}

UIObservationSnapshot UIObservationRecorder::snapshot(UIObservationSnapshot::Route route,
                                                      UIObservationSnapshot::BuildInfo build,
                                                      support::Date capturedAt) const {
  UIObservationSnapshot snapshot;
  snapshot.capturedAt = capturedAt;
  snapshot.build = std::move(build);
  snapshot.route = std::move(route);
  snapshot.window = window_ ? *window_ : defaultWindow();
  snapshot.surfaces.reserve(surfaces_.size());
  for (const auto& [id, stored] : surfaces_) {  // ascending by id
    UIObservationSurface& surface = snapshot.surfaces.emplace_back(stored);
    if (const auto reported = pendingSubviews_.find(id); reported != pendingSubviews_.end()) {
      std::vector<UIObservationSurface::Subview> subviews = reported->second;
      // Equal role and index pairs were merged on arrival, so the ties left are an absent index
      // and 0 under one role.
      std::stable_sort(subviews.begin(), subviews.end(), subviewBefore);
      surface.subviews = std::move(subviews);
    }
  }
  // Needs the window chosen above, reported or default.
  snapshot.theme.appearance = snapshot.window.appearance;
  snapshot.theme.tokens = themeRows_;
  return snapshot;
}

}  // namespace varn::observability
