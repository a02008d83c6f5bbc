#pragma once
// Regular expressions (ICU syntax) over UTF-8 text.
//
// A `Regex` is compiled once and then shared: it is an immutable value, cheap to
// copy (copies share the compiled pattern), and safe to use from many threads
// at the same time, since every search makes its own matcher.
//
// Offsets are bytes of the searched text; `RegexMatch::utf16Range` converts a
// range to UTF-16 code units for peers that count those. The searched text
// should be valid UTF-8; an invalid byte matches as U+FFFD and offsets still
// count the original bytes.
//
// Bounds: a pattern longer than `Regex::kMaxPatternBytes` is refused. Each
// search (one match attempt: `matchesWhole`, `firstMatch`, or each match of
// `allMatches`) runs under ICU's work limit of `kWorkLimitSteps` steps (a step
// is 10,000 engine operations, on the order of a millisecond) and a
// backtracking stack of at most `kStackLimitBytes`, so a catastrophic pattern
// on outside text ends instead of hanging; the limit counts work, not wall
// time, so it holds on a slow machine too. A search that hits either limit is treated as finding
// no (further) match and sets `*limitExceeded` when the caller passes a flag.
//
// Failure: `compile` answers no value for a pattern that is too long, not
// valid UTF-8 or not a valid expression. Searches never throw (except
// std::bad_alloc, and std::length_error for text of 2 GiB or more).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.h"

namespace varn::support {

struct RegexOptions {
  bool caseInsensitive = false;
  // "^" and "$" match at line starts and ends, not only at the text's ends.
  bool anchorsMatchLines = false;
  // "." matches line separators too.
  bool dotMatchesLineSeparators = false;
};

// One match: the whole match is group 0, capture groups are 1...groupCount().
// It refers to the searched text by view: the text must outlive the match.
class RegexMatch {
 public:
  RegexMatch(std::string_view text, std::vector<std::optional<ByteRange>> groups)
      : text_(text), groups_(std::move(groups)) {}

  // The number of capture groups of the pattern (group 0 not counted).
  std::size_t groupCount() const { return groups_.size() - 1; }

  // The byte range of group `i`; no value for a group that took no part in
  // the match or for i > groupCount().
  std::optional<ByteRange> range(std::size_t i = 0) const { return i < groups_.size() ? groups_[i] : std::nullopt; }

  // The same range in UTF-16 code units.
  std::optional<Utf16Range> utf16Range(std::size_t i = 0) const;

  // The text of group `i`; empty when the group has no range.
  std::string_view group(std::size_t i = 0) const;

 private:
  std::string_view text_;
  std::vector<std::optional<ByteRange>> groups_;
};

class Regex {
 public:
  static constexpr std::size_t kMaxPatternBytes = 4096;
  static constexpr std::int32_t kWorkLimitSteps = 1000;
  static constexpr std::int32_t kStackLimitBytes = 1 << 20;

  static std::optional<Regex> compile(std::string_view pattern, RegexOptions options = {});

  const std::string& pattern() const;
  std::size_t groupCount() const;

  // The whole text matches.
  bool matchesWhole(std::string_view text, bool* limitExceeded = nullptr) const;

  // The first match that starts at or after `fromByte` (moved forward to the
  // next scalar boundary). "^" still means the start of the text (or of a
  // line), not `fromByte`. No value past the end of the text.
  std::optional<RegexMatch> firstMatch(std::string_view text, std::size_t fromByte = 0,
                                       bool* limitExceeded = nullptr) const;

  // Every non-overlapping match, in order.
  std::vector<RegexMatch> allMatches(std::string_view text, bool* limitExceeded = nullptr) const;

  // `text` with every match replaced by `replacementTemplate`, in which "$n"
  // stands for group n (as many digits as still name a group; a group that did
  // not take part, or a number past the pattern's groups, gives empty text),
  // "\" takes the next character literally,
  // and a "$" not followed by a digit is literal. Text between matches is
  // copied byte for byte.
  std::string replaceAll(std::string_view text, std::string_view replacementTemplate,
                         bool* limitExceeded = nullptr) const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace varn::support
