#pragma once
// How the attention deck pages as a paged card view does on the desktop: a
// horizontal drag or flick on the card turns to the neighbouring page (a
// drag toward the leading edge shows the next one), so does a sideways
// scroll of the touchpad's two fingers (or a tilted wheel), the Left and
// Right arrow keys do the same, and none wraps around at an end. While a drag
// runs the page follows the pointer, giving only a little where no page
// lies beyond; with reduced motion nothing slides. Laid out right to left
// (the next page's dot at the left) every way is mirrored: a drag or scroll
// rightward shows the next page, which comes in from the left.
//
// Every length and speed argument is first made safe: NaN or an infinity
// counts as 0, a negative width as 0. Pure; thread-safe.

#include <optional>

namespace varn::ui::conversation {

enum class AttentionTurn { none, forward, backward };

namespace AttentionPaging {

// A drag turns the page once it has gone this share of the card's width,
// within the two bounds below.
inline constexpr double kTurnShare = 0.25;
inline constexpr double kLeastTurnDistance = 44;
inline constexpr double kMostTurnDistance = 120;
// A shorter drag still turns when it is let go moving this fast (points per
// second) the way it went, once it has gone the flick distance.
inline constexpr double kFlickSpeed = 600;
inline constexpr double kFlickDistance = 24;
// Where no page lies beyond, the page follows the pointer by this share.
inline constexpr double kEndGive = 0.2;

// The distance a drag across a card `width` wide must go to turn the page.
double turnDistance(double width);

// What a drag let go at translation (`dx`, `dy`) from where it was pressed,
// moving sideways at `velocityX` (rightward positive), does on a card
// `width` wide: a drag more vertical than horizontal turns nothing; one
// toward the leading edge (leftward, rightward when `rightToLeft`) turns
// forward.
AttentionTurn dragTurn(double dx, double dy, double velocityX, double width, bool rightToLeft = false);

// Whether a drag that has gone `dx` goes toward the next page.
bool towardNext(double dx, bool rightToLeft = false);

// Where the page a drag or key turned to comes in from, in points off its
// place: beside where the old one was let go (`releasedAt`), a card's
// `width` on the side the old one left toward.
double slideFrom(bool forward, double releasedAt, double width, bool rightToLeft = false);

// How far the page is drawn off its place while a drag has gone `dx`:
// all of it toward a side with a page beyond (`hasBeyond`), `kEndGive` of it
// toward an end; 0 with reduced motion.
double followOffset(double dx, bool hasBeyond, bool reduceMotion);

// A sideways scroll: the events of one gesture of the fingers (they pause
// no longer than `kWheelPause` seconds, or the platform says where it
// begins and ends) turn the page once, when what they scrolled sideways
// reaches the drag's turn distance; scrolled toward the leading edge (a
// negative delta, as a drag's; a positive one when `rightToLeft`) it turns
// forward. Events more vertical than sideways scroll nothing here.
inline constexpr double kWheelPause = 0.25;
enum class AttentionWheelPhase { none, begins, moves, ends };
struct AttentionWheelGesture {
  double travelled = 0;          // sideways so far
  bool turned = false;           // this gesture has turned its page
  std::optional<double> lastAt;  // seconds on a monotonic clock
};
// One event of `dx`, `dy` (points, or the wheel's eighths of a degree) at
// `at` seconds, on a card `width` wide.
AttentionTurn wheelTurn(AttentionWheelGesture& gesture, double dx, double dy, double at, AttentionWheelPhase phase,
                        double width, bool rightToLeft = false);

// Which page the key turns to, the pages laid out in reading order: in a
// left-to-right layout Right forward and Left backward, in a right-to-left
// one (the next page at the left) Left forward and Right backward; any
// other key none.
enum class AttentionKey { left, right, other };
AttentionTurn keyTurn(AttentionKey key, bool rightToLeft = false);

}  // namespace AttentionPaging

}  // namespace varn::ui::conversation
