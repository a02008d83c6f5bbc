#pragma once
// Where a scrolling view brings what the keyboard focused: into its room,
// the part of the view nothing covers. A view whose foot a composer and a
// dock cover, and a fade above them, keeps a focused item above all three;
// an item taller than the room shows its top. Plain C++; lengths in points
// in the view's own coordinates (0 at its top edge, y growing downward),
// content offsets as a Flickable's `contentY`.

namespace varn::ui {

// The part of a view a focused item stands in, from `top` to `bottom`.
struct ScrollRoom {
  double top = 0;
  double bottom = 0;

  // The room of a view `viewHeight` tall whose top `coveredTop` points and
  // whose foot `coveredBottom` points are covered (a negative or unknown
  // length covers nothing); a room of no height at the view's top where
  // they cover it all.
  static ScrollRoom of(double viewHeight, double coveredTop, double coveredBottom);
  double height() const { return bottom - top; }
  // Whether the span [itemTop, itemBottom) stands whole in the room (half
  // a point of slack at either edge).
  bool holds(double itemTop, double itemBottom) const;
  // Whether the room can show an item `itemHeight` tall: whole, or, one
  // taller than the room, its top in a room at least `leastRoom` tall (a
  // control's least hit). A room shorter than both shows no focused item:
  // what covers the view leaves none of it for it.
  bool shows(double itemHeight, double leastRoom) const;
};

// The content offsets a view may take, from `least` (its content's top) to
// `furthest` (its end): never below `least`.
struct ScrollBounds {
  double least = 0;
  double furthest = 0;
  double clamped(double contentY) const;
};

// The content offset at which the item spanning [itemTop, itemBottom) (in
// the view's coordinates at `contentY`) stands in `room`, with the least
// move: `contentY` itself when it stands there whole; its top at the room's
// top when it stands above it or is taller than the room; its bottom at the
// room's bottom when it stands below. Within `bounds`.
double revealedOffset(double itemTop, double itemBottom, const ScrollRoom& room, double contentY,
                      const ScrollBounds& bounds);

// The offset one step on from `contentY`, down when `forward`, in search of
// what lies beyond a view `viewHeight` tall: the view's height (at least a
// point), within `bounds`.
double searchStep(double viewHeight, double contentY, bool forward, const ScrollBounds& bounds);

}  // namespace varn::ui
