#pragma once
// The rules of the annotation popover inside rendered prose: which link
// activations open it (and on which annotation), where it attaches, and the
// edge its arrow points from. Plain values and pure functions.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "support/clock.h"

namespace varn::ui::inline_annotation {

// Room a side needs for the popover to open towards it.
inline constexpr double kPopoverRoom = 296;
// A link activated this soon after a tap opens where the tap was.
inline constexpr support::Duration kTapWindow = std::chrono::milliseconds(250);

enum class ArrowEdge { top, leading, bottom, trailing };

struct UnitPoint {
  double x = 0.5;  // fractions of the block's width and height
  double y = 0.5;
  friend bool operator==(const UnitPoint&, const UnitPoint&) = default;
};

// What activating a link does: pass it to the outer open action, swallow it
// (a malformed annotation link), or show annotation `index` (from 0).
struct PassOn {
  friend bool operator==(const PassOn&, const PassOn&) = default;
};
struct Swallow {
  friend bool operator==(const Swallow&, const Swallow&) = default;
};
struct Select {
  std::size_t index = 0;
  friend bool operator==(const Select&, const Select&) = default;
};
using Activation = std::variant<PassOn, Swallow, Select>;

// "varn-annotation://reference/N" selects annotation N (1 <= N <= `count`),
// read byte by byte: the scheme and the host exactly as written (no case
// folding, no percent-decoding), N the link's last path component as an
// optional "+" or "-" then decimal digits only, within 64 bits. Another
// scheme passes on; anything else of that scheme is swallowed. Without
// annotations every link passes on.
Activation activation(std::string_view link, std::size_t count);

struct BlockRect {
  double y = 0;
  double height = 0;
};
// Where the visible area's vertical midpoint lies in the block, as a fraction
// of its height clamped to [0, 1]; 0.5 without a block height or an
// enclosing scroll area.
double viewportMidpoint(double blockHeight, std::optional<BlockRect> scrollBoundsInBlock);

// The attachment point of a tap; none for a block without a size.
std::optional<UnitPoint> tapAnchor(double width, double height, double x, double y);

// The anchor a link activation opens at: the tap's when it came within
// 0.25 s, otherwise the centre.
UnitPoint settledAnchor(UnitPoint tapped, std::optional<support::Instant> lastTap, support::Instant now);

// Leading when the trailing side has 296 points of room, else trailing when
// the leading side has, else bottom when the visible midpoint lies above the
// anchor, else top. Right to left swaps the sides.
ArrowEdge arrowEdge(double width, UnitPoint anchor, double viewportMidpoint, bool rightToLeft);

}  // namespace varn::ui::inline_annotation
