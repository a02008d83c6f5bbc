#include "timeline/turn_header_text.h"

#include <vector>

#include "support/text.h"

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

bool isLineBreak(std::string_view g) {
  return g == "\n" || g == "\v" || g == "\f" || g == "\r" || g == "\r\n" || g == "\xC2\x85" || g == "\xE2\x80\xA8" ||
         g == "\xE2\x80\xA9";
}

bool isRuleLine(const std::vector<std::string_view>& line) {
  std::size_t leadingSpaces = 0;
  std::size_t i = 0;
  for (; i < line.size() && (line[i] == " " || line[i] == "\t"); ++i) {
    if (line[i] == "\t") return false;  // a tab before the marker
    ++leadingSpaces;
  }
  if (leadingSpaces > 3 || i == line.size()) return false;
  const std::string_view marker = line[i];
  if (marker != "-" && marker != "*" && marker != "_") return false;
  std::size_t markers = 0;
  for (; i < line.size(); ++i) {
    if (line[i] == marker) {
      ++markers;
    } else if (line[i] != " " && line[i] != "\t") {
      return false;
    }
  }
  return markers >= 3;
}

}  // namespace

bool startsWithMarkdownRule(std::string_view text) {
  // The first character past blanks and line feeds that is plain ASCII and
  // no rule marker decides at once: most texts are not read grapheme by
  // grapheme (any other character, which may break lines, is).
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  const unsigned char c = static_cast<unsigned char>(text[first]);
  if (c > 0x20 && c < 0x7f && c != '-' && c != '*' && c != '_') return false;
  std::vector<std::string_view> line;
  const auto decides = [&]() {
    for (std::string_view g : line) {
      if (g != " " && g != "\t") return true;
    }
    return false;  // empty, or spaces and tabs only: skipped
  };
  for (std::string_view g : support::graphemes(text)) {
    if (!isLineBreak(g)) {
      line.push_back(g);
      continue;
    }
    if (decides()) return isRuleLine(line);
    line.clear();
  }
  return decides() && isRuleLine(line);
}

}  // namespace varn::timeline::TurnHeaderText
