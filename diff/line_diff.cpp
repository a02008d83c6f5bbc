#include "diff/line_diff.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <unordered_map>

#include "diff/text_lines.h"
#include "support/text.h"

namespace varn::diff {

namespace {

// One text's lines as numbers: equal numbers for canonically equal lines, so
// the search compares integers.
struct NumberedLines {
  explicit NumberedLines(std::string_view text)
      : normalized(text), cut(lines::cutAtLineFeedCharacters(normalized.view())) {}
  lines::LfText normalized;           // the text with CR LF turned into LF
  std::vector<std::string_view> cut;  // its lines, into `normalized`
  std::vector<std::int32_t> numbers;
};

using LineNumbers = std::unordered_map<std::string_view, std::int32_t, support::CanonicalHash, support::CanonicalEqual>;

void numberLines(NumberedLines& out, LineNumbers& numbers) {
  out.numbers.reserve(out.cut.size());
  for (const std::string_view line : out.cut) {
    const auto [it, added] = numbers.try_emplace(line, static_cast<std::int32_t>(numbers.size()));
    out.numbers.push_back(it->second);
  }
}

// The lines of either text whose number the other text does not hold.
std::size_t uncommonLines(const NumberedLines& a, const NumberedLines& b, std::size_t distinct) {
  std::vector<std::uint8_t> seen(distinct, 0);  // bit 1: in a, bit 2: in b
  for (const std::int32_t number : a.numbers) seen[static_cast<std::size_t>(number)] |= 1;
  for (const std::int32_t number : b.numbers) seen[static_cast<std::size_t>(number)] |= 2;
  std::size_t uncommon = 0;
  for (const std::int32_t number : a.numbers) uncommon += seen[static_cast<std::size_t>(number)] == 1;
  for (const std::int32_t number : b.numbers) uncommon += seen[static_cast<std::size_t>(number)] == 2;
  return uncommon;
}

// The furthest x of every pass: pass d keeps the diagonals -d, -d + 2, ..., d
// (the only ones it visits), d + 1 numbers, each pass in a block of its own
// so that growing never copies what earlier passes kept.
class Trace {
 public:
  std::int32_t* beginPass(std::int32_t d) {
    passes_.emplace_back(static_cast<std::size_t>(d) + 1);
    return passes_.back().data();
  }

  // V[k] as pass d left it; before the first pass V[1] = 0.
  std::int32_t at(std::int32_t d, std::int32_t k) const {
    if (d < 0) return 0;
    return passes_[static_cast<std::size_t>(d)][static_cast<std::size_t>((k + d) / 2)];
  }

 private:
  std::vector<std::vector<std::int32_t>> passes_;
};

// The Myers step's choice: true for a step down (the next new line added).
bool stepsDown(const Trace& trace, std::int32_t d, std::int32_t k) {
  return k == -d || (k != d && trace.at(d - 1, k - 1) < trace.at(d - 1, k + 1));
}

std::int64_t positionKey(const LineDiff::Change& change) {
  return change.kind == LineDiff::Kind::removed ? *change.oldIndex : *change.newIndex;
}

}  // namespace

bool operator==(const LineDiff::Change& a, const LineDiff::Change& b) {
  return a.kind == b.kind && a.oldIndex == b.oldIndex && a.newIndex == b.newIndex &&
         support::canonicalEquals(a.text, b.text);
}

std::vector<LineDiff::Change> LineDiff::changedLines(std::string_view oldText, std::string_view newText) {
  constexpr auto unlimited = static_cast<std::size_t>(INT32_MAX);
  Result result = changedLines(oldText, newText, Bounds{unlimited, unlimited});
  // Only a text of more than 2^31 lines can leave the bounds.
  if (result.outcome != Outcome::done) throw std::length_error("line diff of more than 2^31 lines");
  return std::move(result.changes);
}

LineDiff::Result LineDiff::changedLines(std::string_view oldText, std::string_view newText, const Bounds& bounds,
                                        std::stop_token stop) {
  const std::size_t maxLines = std::min(bounds.maxLines, static_cast<std::size_t>(INT32_MAX));
  NumberedLines a(oldText);
  NumberedLines b(newText);
  if (a.cut.size() + b.cut.size() > maxLines) return Result{Outcome::tooLarge, {}};
  LineNumbers numbers;
  numberLines(a, numbers);
  numberLines(b, numbers);

  // Every line of one text whose like the other text lacks must go or come,
  // so their number bounds the distance from below: texts that share
  // little are refused before the search.
  if (uncommonLines(a, b, numbers.size()) > bounds.maxEditDistance) return Result{Outcome::tooLarge, {}};

  const auto n = static_cast<std::int32_t>(a.cut.size());
  const auto m = static_cast<std::int32_t>(b.cut.size());
  const std::int64_t limit =
      std::min<std::int64_t>(static_cast<std::int64_t>(n) + m,
                             static_cast<std::int64_t>(std::min(bounds.maxEditDistance, static_cast<std::size_t>(INT32_MAX))));
  Trace trace;
  std::int32_t found = -1;
  for (std::int32_t d = 0; d <= limit && found < 0; ++d) {
    if (stop.stop_requested()) return Result{Outcome::cancelled, {}};
    std::int32_t* pass = trace.beginPass(d);
    for (std::int32_t k = -d; k <= d; k += 2) {
      std::int32_t x = stepsDown(trace, d, k) ? trace.at(d - 1, k + 1) : trace.at(d - 1, k - 1) + 1;
      std::int32_t y = x - k;
      while (x < n && y < m && a.numbers[static_cast<std::size_t>(x)] == b.numbers[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      pass[(k + d) / 2] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return Result{Outcome::tooLarge, {}};

  Result result;
  result.changes.reserve(static_cast<std::size_t>(found));
  std::int32_t x = n;
  std::int32_t y = m;
  for (std::int32_t d = found; d >= 1; --d) {
    const std::int32_t k = x - y;
    const std::int32_t previousK = stepsDown(trace, d, k) ? k + 1 : k - 1;
    const std::int32_t previousX = trace.at(d - 1, previousK);
    const std::int32_t previousY = previousX - previousK;
    while (x > previousX && y > previousY) {
      --x;
      --y;
    }
    if (y != previousY) {
      result.changes.push_back(
          Change{Kind::added, std::nullopt, previousY, std::string(b.cut[static_cast<std::size_t>(previousY)])});
    } else {
      result.changes.push_back(
          Change{Kind::removed, previousX, std::nullopt, std::string(a.cut[static_cast<std::size_t>(previousX)])});
    }
    x = previousX;
    y = previousY;
  }
  std::sort(result.changes.begin(), result.changes.end(), [](const Change& left, const Change& right) {
    const std::int64_t l = positionKey(left);
    const std::int64_t r = positionKey(right);
    if (l != r) return l < r;
    return left.kind == Kind::removed && right.kind == Kind::added;
  });
  return result;
}

std::optional<LineDiff::ChangedRanges> LineDiff::changedRanges(std::string_view oldLine, std::string_view newLine) {
  const std::vector<std::string_view> a = support::graphemes(oldLine);
  const std::vector<std::string_view> b = support::graphemes(newLine);
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::size_t p = 0;
  while (p < n && p < m && support::canonicalEquals(a[p], b[p])) ++p;
  std::size_t s = 0;
  while (s < n - p && s < m - p && support::canonicalEquals(a[n - 1 - s], b[m - 1 - s])) ++s;
  ChangedRanges ranges;
  if (p < n - s) ranges.removed = CharacterRange{static_cast<std::int64_t>(p), static_cast<std::int64_t>(n - s)};
  if (p < m - s) ranges.added = CharacterRange{static_cast<std::int64_t>(p), static_cast<std::int64_t>(m - s)};
  if (!ranges.removed && !ranges.added) return std::nullopt;
  return ranges;
}

}  // namespace varn::diff
