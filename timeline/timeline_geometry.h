#pragma once
// Rectangles as the timeline's views measure them: in points, origin top
// left, "top" being the smallest y. Zero width or zero height makes a
// rectangle empty, and so does being the null rectangle, the intersection of
// two rectangles that do not meet. Two rectangles that only share an edge
// intersect in an empty rectangle that is not null. Values only.

#include <algorithm>
#include <cmath>

namespace varn::timeline {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool isNull = false;

  static Rect null() { return Rect{0, 0, 0, 0, true}; }

  // A negative width or height counts from the other edge.
  double minX() const { return width < 0 ? x + width : x; }
  double maxX() const { return width < 0 ? x : x + width; }
  double top() const { return height < 0 ? y + height : y; }
  double bottom() const { return height < 0 ? y : y + height; }

  bool isEmpty() const { return isNull || width == 0 || height == 0; }

  Rect intersection(const Rect& other) const {
    if (isNull || other.isNull) return null();
    const double left = std::max(minX(), other.minX());
    const double right = std::min(maxX(), other.maxX());
    const double upper = std::max(top(), other.top());
    const double lower = std::min(bottom(), other.bottom());
    if (!(left <= right) || !(upper <= lower)) return null();
    return Rect{left, upper, right - left, lower - upper, false};
  }

  // The two meet in an area: not only along an edge.
  bool meets(const Rect& other) const { return !intersection(other).isEmpty(); }

  Rect offsetBy(double dy) const { return Rect{x, y + dy, width, height, isNull}; }

  friend bool operator==(const Rect&, const Rect&) = default;
};

// How high a turn's header takes taps, its frame's bottom edge its own: a
// header no higher than the minimum target is offered a frame that grows
// upward to it, by no more than the gap above a header (the theme's, 44
// and 34); a taller one keeps its height. A height that is no number, or
// negative, counts as 0.
inline double turnHeaderHitHeight(double headerHeight, double minimumHit, double gapAbove) {
  const double height = std::isfinite(headerHeight) ? std::max(headerHeight, 0.0) : 0.0;
  return height <= minimumHit ? height + std::min(minimumHit - height, gapAbove) : height;
}

}  // namespace varn::timeline
