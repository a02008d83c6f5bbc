#pragma once
// Selecting, sharing and annotating message text: what the conversation
// views agree on, so that none of it goes through every constructor:
//
//   - the actions a screen hands down: annotating a passage of one of the
//     conversation's messages (message id, selected text), which the
//     message row narrows to its own message for its agent prose; saving a
//     selected passage as a prompt; sharing it where the view allows it;
//   - what a selection in message text offers: nothing for a passage that is
//     blank after trimming white space and line breaks, else each action
//     that is there; the passage as the text view hands it over, with its
//     paragraph and line separators as line breaks and no object marks;
//   - where the actions a selection offers stand: beside its words, never
//     over them, inside the window (below it where the room the view
//     shows its rows in holds them, else above it, else at its side, else
//     outside that room in the window: over the bar or the composer);
//   - the point size a block of message text gives its selection: the
//     block's nominal size (before the user's text size setting) scaled as
//     the body size is (17 at the default text size), in whole points,
//     halves away from zero; none for a block without a nominal size;
//   - the two values views hand up to the timeline (a text selection is
//     presented somewhere in it; it still waits for its first scroll
//     anchor): false when nobody reports, and several reports combine with
//     a logical or that asks for no further value once it is true.
//
// Pure; thread-safe. The actions run on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varn::ui::conversation {

// Annotates a passage of a conversation's message: (message id, selected text).
using ConversationAnnotationAction = std::function<void(const std::string& messageID, const std::string& selected)>;
// Annotates a passage of the message of one subtree: the selected text.
using MessageAnnotationAction = std::function<void(const std::string& selected)>;
// Saves a selected passage as a prompt.
using SavePromptSelection = std::function<void(const std::string& selected)>;

namespace MessageTextSelection {

struct Offer {
  bool annotate = false;
  bool savePrompt = false;
  bool share = false;
  bool any() const { return annotate || savePrompt || share; }
  friend bool operator==(const Offer&, const Offer&) = default;
};

// What a selection of `selected` offers where annotation (`annotates`),
// saving as a prompt (`savesPrompt`) and sharing (`shares`) are given.
Offer offer(std::string_view selected, bool annotates, bool savesPrompt, bool shares = false);

// The selected text of a text view (UTF-8) as the passage it selects:
// U+2029 and U+2028 become "\n", U+FFFC (an inline object) goes.
std::string passage(std::string_view selected);

// A rectangle in the window's points.
struct Box {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  friend bool operator==(const Box&, const Box&) = default;
};

// The gap between a selection and its actions.
inline constexpr double kActionsGap = 6;

// Where actions of `width` by `height` stand for a selection whose words
// lie in `selection`, its lines starting at its right when `rightToLeft`:
// below the selection where `room` (what the view shows its rows in) holds
// them, else above it, else beside it (after its end, else before its
// start); else likewise in `window` beyond the room; and only where the
// window holds them nowhere clear of the selection (a selection taller
// than the window), at the window's foot. Across, they start where the
// selection's box starts (its right edge for a right-to-left one) or
// beside it, inside the room where they fit across it, else the window.
// None while no part of the selection stands in the room (scrolled away).
std::optional<Box> actionsPlace(const Box& selection, double width, double height, const Box& room,
                                const Box& window, bool rightToLeft);

}  // namespace MessageTextSelection

namespace MessageBlockSelection {

// The body size the nominal sizes of blocks are given against.
inline constexpr double kBodyPointSize = 17;

// The selection's point size of a block of nominal size `pointSize` where the
// body size under the user's text size setting is `scaledBodyPointSize`.
std::optional<double> selectionPointSize(std::optional<double> pointSize, double scaledBodyPointSize);

}  // namespace MessageBlockSelection

// The value keys views report to the timeline.
struct TimelineTextSelectionPresented {
  static bool defaultValue() { return false; }
  static bool reduce(bool gathered, const std::function<bool()>& next);
};
struct TimelineAwaitingInitialAnchor {
  static bool defaultValue() { return false; }
  static bool reduce(bool gathered, const std::function<bool()>& next);
};

}  // namespace varn::ui::conversation
