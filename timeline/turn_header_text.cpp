#include "timeline/turn_header_text.h"

#include <algorithm>

namespace varn::timeline::TurnHeaderText {

std::string durationText(std::int64_t seconds, const TextLookup& texts) {
  if (seconds < 60) return texts("turn_group.duration.seconds", {std::max<std::int64_t>(seconds, 0)});
  if (seconds >= 3600) return texts("turn_group.duration.hour_min", {seconds / 3600, (seconds % 3600) / 60});
  if (seconds % 60 == 0) return texts("turn_group.duration.minutes", {seconds / 60});
  return texts("turn_group.duration.min_sec", {seconds / 60, seconds % 60});
}

std::string frozenText(std::int64_t seconds, TurnGroupHeaderState::Outcome outcome, const TextLookup& texts) {
  using Outcome = TurnGroupHeaderState::Outcome;
  switch (outcome) {
    case Outcome::worked:
      if (seconds < 0) return texts("turn_group.done_label", {});
      return texts("turn_group.took", {durationText(seconds, texts)});
    case Outcome::failed:
      if (seconds <= 0) return texts("turn_group.failed", {});
      return texts("turn_group.failed_duration", {durationText(seconds, texts)});
    case Outcome::interrupted:
      if (seconds <= 0) return texts("turn_group.interrupted", {});
      return texts("turn_group.interrupted_duration", {durationText(seconds, texts)});
  }
  return texts("turn_group.done_label", {});
}

std::string headerText(const TurnGroupHeaderState& state, const TextLookup& texts) {
  if (const auto* live = std::get_if<TurnGroupHeaderState::Live>(&state.phase)) {
    return texts("turn_group.working", {durationText(live->seconds, texts)});
  }
  return frozenText(state.frozenSeconds(), state.outcome, texts);
}

std::optional<FoldControl> foldControl(const TurnGroupHeaderState& state) {
  // A live turn has nothing settled to fold yet, whatever its state says.
  if (state.isLive() || !state.isCollapsible) return std::nullopt;
  if (state.isCollapsed) return FoldControl{"chevron.right", "turn_group.a11y.collapsed", "turn_group.a11y.toggle"};
  return FoldControl{"chevron.down", "turn_group.a11y.expanded", "turn_group.a11y.toggle"};
}

namespace {

// The length of the line break that starts at `at`, or 0 for none. A line
// break is always a grapheme cluster of its own (with "\r\n" one), so lines
// are cut where the bytes say.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
  switch (text[at]) {
    case '\n':
    case '\v':
    case '\f':
      return 1;
    case '\r':
      return text.substr(at, 2) == "\r\n" ? 2 : 1;
    case '\xC2':
      return text.substr(at, 2) == "\xC2\x85" ? 2 : 0;  // NEL
    case '\xE2': {
      const std::string_view three = text.substr(at, 3);
      return three == "\xE2\x80\xA8" || three == "\xE2\x80\xA9" ? 3 : 0;  // LS, PS
    }
    default:
      return 0;
  }
}

bool isBlankByte(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool startsWithMarkdownRule(std::string_view text) {
  // Only the first line with more than spaces and tabs decides, and it is
  // read only as far as it can still be a rule: a streamed reply asks this
  // on every change, however long it has grown. A rule's line holds only
  // ASCII spaces, tabs and markers, each a grapheme cluster of its own, so
  // any other byte (a combining mark on a marker among them) ends it as no
  // rule.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t spaces = 0;
    bool tab = false;
    for (; at < text.size() && isBlankByte(text[at]); ++at) {
      if (text[at] == '\t') {
        tab = true;
      } else {
        ++spaces;
      }
    }
    if (at == text.size()) return false;
    if (const std::size_t lineBreak = lineBreakAt(text, at)) {
      at += lineBreak;  // spaces and tabs only: skipped
      continue;
    }
    if (tab || spaces > 3) return false;  // a tab, or too deep an indent, before the marker
    const char marker = text[at];
    if (marker != '-' && marker != '*' && marker != '_') return false;
    std::size_t markers = 0;
    for (; at < text.size(); ++at) {
      if (text[at] == marker) {
        ++markers;
      } else if (!isBlankByte(text[at])) {
        return lineBreakAt(text, at) != 0 && markers >= 3;
      }
    }
    return markers >= 3;
  }
  return false;
}

}  // namespace varn::timeline::TurnHeaderText
