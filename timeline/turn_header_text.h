#pragma once
// The words of a turn's header and the test the row derivation uses before it
// places the rule between a turn's process and its answer: a short duration
// ("12 s", "3 min 5 s", "1 h 4 min"), the label of a finished turn by how it
// ended, and whether a text already opens with a Markdown thematic break
// (then a second rule would stand right above it). Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "timeline/timeline_texts.h"
#include "timeline/turn_group_header_state.h"

namespace varn::timeline::TurnHeaderText {

// Truncating: 3,659 s reads as 1 h 0 min; a negative count as 0 s.
std::string durationText(std::int64_t seconds, const TextLookup& texts);
// A finished turn: "took ..." (or the plain done label without a duration),
// "failed after ..." / "interrupted after ..." (or the bare words at 0 s or
// less).
std::string frozenText(std::int64_t seconds, TurnGroupHeaderState::Outcome outcome, const TextLookup& texts);
// What the header line says for its state.
std::string headerText(const TurnGroupHeaderState& state, const TextLookup& texts);

// The control that folds a turn's process away: only a finished turn with
// something to fold has one. Its chevron points right while the turn is
// folded and down while it is open; assistive technologies hear the fold
// state and what a press does.
struct FoldControl {
  std::string_view chevron;   // a glyph name: "chevron.right" or "chevron.down"
  std::string_view valueKey;  // "turn_group.a11y.collapsed" or "turn_group.a11y.expanded"
  std::string_view hintKey;   // "turn_group.a11y.toggle"
  friend bool operator==(const FoldControl&, const FoldControl&) = default;
};
std::optional<FoldControl> foldControl(const TurnGroupHeaderState& state);

// The first line that holds more than spaces and tabs is a thematic break:
// at most three leading spaces, no tab before the marker, one of "-", "*",
// "_" at least three times and nothing else but spaces and tabs. Characters
// are whole grapheme clusters, so a marker with a combining mark is none.
// Reads no further than that line, and of it no further than it can be a rule.
bool startsWithMarkdownRule(std::string_view text);

}  // namespace varn::timeline::TurnHeaderText
