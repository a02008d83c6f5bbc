/*
 * Splits a text into Markdown and the bodies of known tags whose opening and closing tags stand on
 * lines of their own. `split` first records every closing line by tag, then walks the lines once,
 * pairing each opening line outside a fence with the nearest later closing. Lines are views into
 * the caller's text and are copied only when a segment is built. `isInjectionOnly` judges the
 * result of `split`, while `opensFold` looks at a single line without knowing of fences or
 * closings.
 */
#include "markdown/context_fold.h"

#include <array>
#include <optional>

#include "support/text.h"
#include "support/utf8.h"

namespace varn::markdown::ContextFold {

// The name is a view into `line`. `<skill_content name="a">` gives "skill_content"; `</a>` is
// refused because a slash is no letter, and `<a>b</a>` because angle brackets remain after the
// name.
std::optional<std::string_view> openShellTag(std::string_view line) {
  const std::string_view trimmed = support::trimWhitespace(line);
  if (trimmed.size() < 3 || trimmed.front() != '<' || trimmed.back() != '>') return std::nullopt;
  const std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
  const auto first = support::decodeUtf8Scalar(inner, 0);
  if (!first || !support::isLetter(first->scalar)) return std::nullopt;
  std::size_t end = 0;
  while (end < inner.size()) {
    const auto scalar = support::decodeUtf8Scalar(inner, end);
    if (!scalar) break;
    if (!support::isAlphanumeric(scalar->scalar) && scalar->scalar != '-' && scalar->scalar != '_') break;
    end += scalar->length;
  }
  const std::string_view rest = inner.substr(end);
  if (rest.find('<') != std::string_view::npos || rest.find('>') != std::string_view::npos) return std::nullopt;
  return inner.substr(0, end);
}

namespace {

// There is at least one line even for an empty text, and a final line feed gives an empty last
// line, so `joined` over all of them restores the text.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Takes the lines from `from` up to but not including `to`; equal bounds give an empty text, as
// when a closing line directly follows its opening.
std::string joined(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

constexpr std::array<std::string_view, 6> kFoldTags = {"system-reminder",        "environment_context",
                                                      "in-app-browser-context", "dodiv_internal_context",
                                                      "available_skills",       "skill_content"};

// The index also selects the tag's entry in `closings` and `nextClosing`. Names are compared
// exactly, case included.
std::optional<std::size_t> foldTagIndex(std::string_view name) {
  for (std::size_t i = 0; i < kFoldTags.size(); ++i) {
    if (kFoldTags[i] == name) return i;
  }
  return std::nullopt;
}

bool isFence(std::string_view line) {
  const std::string_view trimmed = support::trimWhitespace(line);
  return trimmed.starts_with("```") || trimmed.starts_with("~~~");
}

}  // namespace

bool isFoldTag(std::string_view name) { return foldTagIndex(name).has_value(); }

bool opensFold(std::string_view line) {
  const auto name = openShellTag(line);
  return name && isFoldTag(*name);
}

std::vector<Segment> split(std::string_view text) {
  const std::vector<std::string_view> all = lines(text);
  // Where each fold tag's closing lines stand, found in one pass: an opening
  // line then takes the first of them after it, so a text of many unmatched
  // opening lines is not scanned again for each of them.
  std::array<std::vector<std::size_t>, kFoldTags.size()> closings;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string_view trimmed = support::trimWhitespace(all[i]);
    if (!trimmed.starts_with("</") || !trimmed.ends_with(">")) continue;
    // The 3 is the leading `</` and the final `>`; a line that passed the check above has at least
    // these three characters.
    if (const auto tag = foldTagIndex(trimmed.substr(2, trimmed.size() - 3))) closings[*tag].push_back(i);
  }
  std::array<std::size_t, kFoldTags.size()> nextClosing{};  // per tag, the first closing not yet passed

  std::vector<Segment> segments;
  std::vector<std::string_view> pending;
  const auto flush = [&] {
    if (pending.empty()) return;
    segments.push_back(Markdown{joined(pending, 0, pending.size())});
    pending.clear();
  };
  bool fenced = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string_view line = all[i];
    if (isFence(line)) {
      fenced = !fenced;
      pending.push_back(line);
      continue;
    }
    const std::optional<std::string_view> name = fenced ? std::nullopt : openShellTag(line);
    if (const auto tag = name ? foldTagIndex(*name) : std::nullopt) {
      const std::vector<std::size_t>& candidates = closings[*tag];
      std::size_t& next = nextClosing[*tag];
      while (next < candidates.size() && candidates[next] <= i) ++next;
      if (next < candidates.size()) {
        const std::size_t close = candidates[next];
        // The Markdown gathered so far must go out first to keep the segments in text order.
        flush();
        segments.push_back(Folded{std::string(*name), joined(all, i + 1, close)});
        // The loop goes on after the closing line, so neither tag line lands in a segment, and
        // fence lines inside the body do not change `fenced`.
        i = close;
        continue;
      }
    }
    // An opening line with no closing after it also ends up here and stays Markdown.
    pending.push_back(line);
  }
  flush();
  return segments;
}

// Blank Markdown around the folds is allowed, but at least one fold is needed: an empty text gives
// false.
bool isInjectionOnly(std::string_view text) {
  bool folded = false;
  for (const Segment& segment : split(text)) {
    if (std::holds_alternative<Folded>(segment)) {
      folded = true;
    } else if (!support::isBlank(std::get<Markdown>(segment).text)) {
      return false;
    }
  }
  return folded;
}

}  // namespace varn::markdown::ContextFold
