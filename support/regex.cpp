/*
 * Compiles ICU patterns and runs bounded searches over UTF-8 text without copying it. Each public
 * search builds a `Search` on its own stack, which ties a fresh matcher to the text, and passes
 * the final status through `settle`, so a hit limit reads as "no match". `replaceAll` is built on
 * `allMatches` and a template parsed once beforehand. Matches carry byte offsets and a view of the
 * caller's text.
 */
#include "support/regex.h"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <variant>

#include "support/icu_util.h"

namespace varn::support {

// Shared by the copies of a `Regex` and held as const by them. Matchers refer to `icu`, so it must
// outlive each `Search` made from it.
struct Regex::Compiled {
  std::string pattern;
  std::unique_ptr<icu::RegexPattern> icu;
  std::size_t groupCount = 0;
};

namespace {

bool isLimitStatus(UErrorCode status) { return status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW; }

// One matcher over one text, for the length of one call.
class Search {
 public:
  Search(const icu::RegexPattern& pattern, std::string_view text) {
    checkIcuLength(text);
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the caller's bytes in place, and its native indexes are byte offsets; that
    // is why match positions need no conversion from UTF-16.
    utext_openUTF8(&utext_, text.data(), static_cast<int64_t>(text.size()), &status);
    checkIcu(status, "UTF-8 text");
    matcher_.reset(pattern.matcher(status));
    checkIcu(status, "regex matcher");
    matcher_->reset(&utext_);
    // Limits belong to the matcher, not the pattern, so they have to be set again for each search.
    matcher_->setTimeLimit(Regex::kWorkLimitSteps, status);
    matcher_->setStackLimit(Regex::kStackLimitBytes, status);
    checkIcu(status, "regex limits");
  }
  ~Search() {
    // The matcher goes first because it reads through the text that is closed next.
    matcher_.reset();
    utext_close(&utext_);
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  icu::RegexMatcher& matcher() { return *matcher_; }

  // Turns the status of a search that found nothing into "no match", noting a
  // hit limit.
  static void settle(UErrorCode status, bool* limitExceeded) {
    if (U_SUCCESS(status)) return;
    if (isLimitStatus(status)) {
      if (limitExceeded) *limitExceeded = true;
      return;
    }
    checkIcu(status, "regex search");
  }

  // Copies the matcher's present match out, since the next `find` overwrites it. A group that took
  // no part reports start -1 and keeps its empty optional, so group numbers still equal vector
  // indexes.
  RegexMatch current(std::string_view text, std::size_t groupCount) {
    std::vector<std::optional<ByteRange>> groups(groupCount + 1);
    for (std::size_t i = 0; i <= groupCount; ++i) {
      UErrorCode status = U_ZERO_ERROR;
      const int64_t start = matcher_->start64(static_cast<int32_t>(i), status);
      const int64_t end = matcher_->end64(static_cast<int32_t>(i), status);
      if (U_SUCCESS(status) && start >= 0 && end >= start) {
        groups[i] = ByteRange{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
      }
    }
    return RegexMatch(text, std::move(groups));
  }

 private:
  UText utext_ = UTEXT_INITIALIZER;
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

// A replacement template, read once: literal runs and group references.
using TemplatePart = std::variant<std::string, std::size_t>;

// With 12 groups "$123" becomes group 12 and the literal "3"; with one group "$12" becomes group 1
// and the literal "2". A single digit past the last group, such as "$7", is kept as a reference
// and later yields empty text.
std::vector<TemplatePart> parseTemplate(std::string_view text, std::size_t groupCount) {
  std::vector<TemplatePart> parts;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) parts.emplace_back(std::move(literal));
    // A moved-from string has an unspecified value, so it is cleared before it collects the next
    // run.
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash that ends the template has nothing to escape and falls through to the last
    // branch as a literal.
    if (c == '\\' && i + 1 < text.size()) {
      literal.push_back(text[++i]);
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      // The first digit always belongs to the reference; later ones only while
      // the number still names a group.
      std::size_t group = static_cast<std::size_t>(text[++i] - '0');
      while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
        const std::size_t longer = group * 10 + static_cast<std::size_t>(text[i + 1] - '0');
        if (longer > groupCount) break;
        group = longer;
        ++i;
      }
      flush();
      parts.emplace_back(group);
    } else {
      literal.push_back(c);
    }
  }
  flush();
  return parts;
}

}  // namespace

std::optional<Utf16Range> RegexMatch::utf16Range(std::size_t i) const {
  // The conversion needs the whole searched text, because the UTF-16 offset depends on the
  // characters before the range.
  auto bytes = range(i);
  if (!bytes) return std::nullopt;
  return utf16RangeFromBytes(text_, *bytes);
}

std::string_view RegexMatch::group(std::size_t i) const {
  auto bytes = range(i);
  if (!bytes) return {};
  return text_.substr(bytes->offset, bytes->length);
}

std::optional<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
  if (pattern.size() > kMaxPatternBytes || !isValidUtf8(pattern)) return std::nullopt;
  uint32_t flags = 0;
  if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
  if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;

  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(toIcu(pattern), flags, parseError, status));
  if (U_FAILURE(status) || !compiled) {
    // Running out of memory says nothing about the pattern, so it must not be reported as an
    // invalid expression.
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    return std::nullopt;
  }
  // The matcher is made only to ask for the number of capture groups, then dropped; searches make
  // their own.
  std::unique_ptr<icu::RegexMatcher> probe(compiled->matcher(status));
  checkIcu(status, "regex matcher");
  auto holder = std::make_shared<Compiled>();
  holder->pattern = std::string(pattern);
  holder->groupCount = static_cast<std::size_t>(probe->groupCount());
  holder->icu = std::move(compiled);
  return Regex(std::move(holder));
}

const std::string& Regex::pattern() const { return compiled_->pattern; }

std::size_t Regex::groupCount() const { return compiled_->groupCount; }

bool Regex::matchesWhole(std::string_view text, bool* limitExceeded) const {
  Search search(*compiled_->icu, text);
  UErrorCode status = U_ZERO_ERROR;
  const bool matched = search.matcher().matches(status);
  Search::settle(status, limitExceeded);
  // After a hit limit `settle` returns normally, so the status is tested again here to answer
  // false.
  return U_SUCCESS(status) && matched;
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text, std::size_t fromByte, bool* limitExceeded) const {
  // A start equal to the text's size is allowed, since an empty match can still lie there. A start
  // inside a character moves on: in "é" (bytes C3 A9) 1 becomes 2.
  if (fromByte > text.size()) return std::nullopt;
  while (fromByte < text.size() && (static_cast<unsigned char>(text[fromByte]) & 0xC0) == 0x80) ++fromByte;
  Search search(*compiled_->icu, text);
  UErrorCode status = U_ZERO_ERROR;
  const bool found = search.matcher().find(static_cast<int64_t>(fromByte), status);
  Search::settle(status, limitExceeded);
  if (U_FAILURE(status) || !found) return std::nullopt;
  return search.current(text, compiled_->groupCount);
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text, bool* limitExceeded) const {
  std::vector<RegexMatch> matches;
  Search search(*compiled_->icu, text);
  // One status spans the whole loop: a failure makes `find` return false and ends it, and the
  // matches collected before a hit limit are still returned.
  UErrorCode status = U_ZERO_ERROR;
  while (search.matcher().find(status)) matches.push_back(search.current(text, compiled_->groupCount));
  Search::settle(status, limitExceeded);
  return matches;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate, bool* limitExceeded) const {
  const auto parts = parseTemplate(replacementTemplate, compiled_->groupCount);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // For text "x=1;y=2", pattern "(\w)=(\d)" and template "$2:$1", the first match appends "1:x"
  // and sets `copied` to 3; the second copies ";" and appends "2:y", giving "1:x;2:y".
  for (const RegexMatch& match : allMatches(text, limitExceeded)) {
    // Group 0 has a range in every successful match, so the dereference holds.
    const ByteRange whole = *match.range();
    out.append(text.substr(copied, whole.offset - copied));
    for (const TemplatePart& part : parts) {
      if (const auto* literal = std::get_if<std::string>(&part)) {
        out.append(*literal);
      } else {
        out.append(match.group(std::get<std::size_t>(part)));
      }
    }
    copied = whole.offset + whole.length;
  }
  // Copies the tail after the last match, or the whole text when nothing matched; after a hit
  // limit the rest therefore stays unreplaced.
  out.append(text.substr(copied));
  return out;
}

}  // namespace varn::support
