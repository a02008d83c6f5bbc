/*
 * Decides what an activated link does and where the popover attaches, without any state of its
 * own. Positions are fractions of the block, which arrowEdge() turns back into points to measure
 * the room at each side.
 */
#include "ui/conversation/prose/inline_annotation_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "support/url.h"

namespace varn::ui::inline_annotation {

namespace {

// The negated comparison is what catches NaN, for which value >= 0 is false.
double clampUnit(double value) {
  if (!(value >= 0)) return 0;  // negative or not a number
  return std::min(value, 1.0);
}

}  // namespace

Activation activation(std::string_view link, std::size_t count) {
  constexpr std::string_view scheme = "varn-annotation:";
  if (count == 0 || !link.starts_with(scheme)) return PassOn{};
  // Read as written: the host and the number are compared byte by byte, so
  // no decoding or case folding can turn another link into a reference.
  if (!support::Url::parse(link)) return Swallow{};
  std::string_view rest = link.substr(scheme.size());
  if (!rest.starts_with("//")) return Swallow{};
  rest.remove_prefix(2);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, authorityEnd);
  // User information and a port are cut off before the host is compared, so "me@reference:80"
  // still counts as "reference".
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  if (host != "reference") return Swallow{};
  std::string_view path = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  // The query goes first, so that a slash inside it is not taken for a path separator.
  path = path.substr(0, path.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // std::from_chars reads a minus sign but no plus, so one plus is removed by hand.
  if (last.starts_with("+")) last.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), n);
  // Parsing stops at the first character that is no digit, so "2x" is refused by the end test; a
  // number beyond 64 bits sets the error.
  if (last.empty() || error != std::errc() || end != last.data() + last.size()) return Swallow{};
  // The sign is tested first, which keeps the unsigned cast exact.
  if (n <= 0 || static_cast<std::uint64_t>(n) > count) return Swallow{};
  return Select{static_cast<std::size_t>(n - 1)};
}

// Bounds at y 200 with height 400 over a block of 1000 give (200 + 200) / 1000 = 0.4.
double viewportMidpoint(double blockHeight, std::optional<BlockRect> scrollBoundsInBlock) {
  if (!(blockHeight > 0) || !scrollBoundsInBlock || !(scrollBoundsInBlock->height > 0)) return 0.5;
  return clampUnit((scrollBoundsInBlock->y + scrollBoundsInBlock->height / 2) / blockHeight);
}

std::optional<UnitPoint> tapAnchor(double width, double height, double x, double y) {
  if (!(width > 0) || !(height > 0)) return std::nullopt;
  return UnitPoint{clampUnit(x / width), clampUnit(y / height)};
}

// A tap exactly 250 ms old still counts.
UnitPoint settledAnchor(UnitPoint tapped, std::optional<support::Instant> lastTap, support::Instant now) {
  if (!lastTap || now - *lastTap > kTapWindow) return UnitPoint{};
  return tapped;
}

// Left to right, a width of 500 with the anchor at 0.8 puts x at 400: 100 points trailing are too
// few, 400 leading suffice, so the edge is trailing. At 0.5 both sides have 250 and the midpoint
// decides, a tie giving top.
ArrowEdge arrowEdge(double width, UnitPoint anchor, double viewportMidpoint, bool rightToLeft) {
  const double x = anchor.x * width;
  const double trailingRoom = rightToLeft ? x : width - x;
  const double leadingRoom = rightToLeft ? width - x : x;
  if (trailingRoom >= kPopoverRoom) return ArrowEdge::leading;
  if (leadingRoom >= kPopoverRoom) return ArrowEdge::trailing;
  if (viewportMidpoint < anchor.y) return ArrowEdge::bottom;
  return ArrowEdge::top;
}

}  // namespace varn::ui::inline_annotation
