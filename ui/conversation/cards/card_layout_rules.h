#pragma once
// The layout arithmetic of the permission dock, the question card, the plan
// card and reader, the plan execute sheet and the question heading: measured
// heights, height caps, hairlines, paddings, opacities, identifiers and the
// drawn glyphs' paths. Pure functions; the QML draws what they answer.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme/glyph_path.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

// A surface that follows its content's measured height (the permission dock,
// the plan execute sheet): a report of 0 or less keeps the last height, and
// a change of half a point or less is ignored.
struct MeasuredHeight {
  static std::optional<double> accept(double current, double reported);
  // None while nothing was measured; else the content's height, capped.
  static std::optional<double> fixedHeight(double contentHeight, std::optional<double> maximum);
  // The content overhangs its surface by more than the half point a measure
  // ignores: only then does the surface scroll (and show its bar).
  static bool scrolls(double contentHeight, double viewHeight);
};

// Whether the user drives a scroll view by hand. Qt's flickables report
// phases (a drag, a flick's deceleration, rest), so the phase rule applies:
// tracking, interacting and decelerating say true, idle says false, and a
// scroll the program animates says nothing.
struct ScrollUserIntent {
  enum class Phase { idle, tracking, interacting, decelerating, animating };
  static std::optional<bool> report(Phase phase);
};

struct QuestionCardLayout {
  // The card's fixed height: only for a question with options under a
  // height cap; 240 points while a custom field has focus, else 486 with two
  // or more questions and 440 with one, never above the cap.
  static std::optional<double> fixedHeight(bool hasOptions, std::optional<double> maximumHeight, bool customFocused,
                                           std::size_t questionCount);
  static double optionVerticalPadding(bool hasDescription, double field, double inlineGap) {
    return hasDescription ? field + inlineGap : field;
  }
  // The card at rest in a room that bounds it: every piece of its column
  // whole (`column`, its insets included) but its options, which show their
  // first row whole (`firstOption`) and scroll to the others.
  static double restHeight(double column, double options, double firstOption) {
    return column - std::max(options - std::max(std::min(firstOption, options), 0.0), 0.0);
  }
  // In the compact form of a short window, the question's header stands
  // beside its pager, on the pager's row.
  static bool headerBesidePager(bool compact, bool pager, bool hasHeader) { return compact && pager && hasHeader; }
};

// A docked request's surface in the attention card's body: 8 points in from
// its sides, 4 under its top and 12 over its foot; in the compact form of a
// short window flush with the body's top and 4 over its foot.
struct DockedSurfaceInsets {
  static constexpr double side = 8;
  static double top(bool compact) { return compact ? 0 : 4; }
  static double bottom(bool compact) { return compact ? 4 : 12; }
};

// The permission card in a room that may bound it: its text (the title,
// the command, the detail) stands in a viewport above its answers, which
// stay whole at its foot. Where the room is short the viewport takes what
// the room leaves, never less than through the command's first line (its
// detail's where it has no command): the buttons that approve a command
// never show without it.
struct PermissionCardLayout {
  // Under the card's last piece: its padding in the timeline (`spacing`,
  // the spacing of its pieces); in the dock the gap under its answers and
  // its padding; in the dock's compact form `spacing` alone.
  static double bottomInset(bool dock, bool compact, double spacing);
  // The text's viewport: its whole text where nothing bounds the card
  // (`maximum` negative) or the bound holds it beside `around` (the card's
  // insets and answers), else what the bound leaves, never under `least`.
  static double textHeight(double maximum, double around, double least, double whole);
  // The text's least: from its top through `line` points of the first piece
  // that shows it (its command, else its detail) at `lineTop`, and the
  // padding under that line; the whole text where neither shows.
  static double textLeast(double lineTop, double line, double paddingBelow, double whole, bool lineShown);
  // Where a piece of the text (its command, its detail) stops showing
  // whole lines in a viewport whose foot stands at `shown` in the piece:
  // the top of the line `shown` falls in (`lineTop`, `lineHeight`), or the
  // foot of it when that line ends there (within half a point).
  static double hiddenFrom(double lineTop, double lineHeight, double shown);
  // The keys that scroll the card's text viewport while it has the focus.
  enum class TextKey { up, down, pageUp, pageDown, home, end };
  // Where a key scrolls the text viewport (`view` high, at `contentY` in
  // text `content` high): a line (`line`) up or down, a page (the view
  // less a line) up or down, its start or its end; none where the text
  // shows whole, so that the key goes on.
  static std::optional<double> scrolledByKey(TextKey key, double contentY, double view, double content, double line);
};

struct PermissionActionButtonStyle {
  // The capsule's vertical inset inside the 44-point band.
  static double inset(bool fitsTitle) { return fitsTitle ? 0 : 10.0 / 3.0; }
  // A button that fits its title dims itself while disabled; the others
  // are dimmed by their card.
  static double opacity(bool fitsTitle, bool enabled, bool pressed);
};

struct InlineQuestionSkipStyle {
  static double opacity(bool enabled, bool pressed) {
    return !enabled ? tokens::opacity::disabled : pressed ? tokens::opacity::pressed : 1;
  }
  static double outlineOpacity(bool increasedContrast) { return increasedContrast ? 0.4 : 0.05; }
};

// The question-mark speech bubble of the free-form heading, in a square of
// `side` points, and its stroke width (9.5 % of the side).
std::vector<PathCommand> questionBubblePath(double side);
inline double questionBubbleStroke(double side) { return side * 0.095; }

// The plan card's steps glyph in a rectangle: two bullets with a bar each,
// scaled by the shorter side / 20 and placed at the rectangle's top-left.
std::vector<PathCommand> planStepsPath(double x, double y, double width, double height);

struct PlanCardLayout {
  // Saving is offered for a plan that has a body.
  static bool shareable(bool missingBody, std::string_view body) { return !missingBody && !body.empty(); }
  // Room for the action controls after the eyebrow label: 48 points each.
  static double headerTrailingPadding(std::size_t buttons, bool shareable) {
    return 48.0 * static_cast<double>(buttons + (shareable ? 1 : 0));
  }
  // Only the copy symbol is drawn mirrored.
  static bool mirrored(std::string_view symbol) { return symbol == "square.on.square"; }
  // One of the owner's buttons, "copy" or "close" (any other closes too):
  // its glyph, its label's key and whether it copies the plan.
  struct OwnerButton {
    const char* symbol;
    const char* labelKey;
    bool copies;
  };
  static OwnerButton ownerButton(std::string_view id) {
    if (id == "copy") return {"square.on.square", "common.copy", true};
    return {"xmark", "common.close", false};
  }
};

struct PlanExecuteSheetRules {
  // "plan.sheet.send" when the note has something to send, else "plan.sheet.skip".
  static const char* skipOrSendKey(std::string_view note);
  // The progress indicator shows as asked, or while an answer is in flight.
  static bool showsPendingProgress(std::optional<bool> asked, bool actionInFlight) {
    return asked.value_or(actionInFlight);
  }
  static std::string resultIdentifier(const std::optional<std::string>& resultID) {
    return "conversation.plan-result." + resultID.value_or(std::string());
  }
  static std::string resultCloseIdentifier(const std::optional<std::string>& resultID) {
    return "conversation.plan-result-close." + resultID.value_or(std::string());
  }
};

}  // namespace varn::ui::conversation
