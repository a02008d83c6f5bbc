/*
 * Checks `ContextFold::split` and `isInjectionOnly` on one text. The segments are first replayed
 * against the text's own lines with a single cursor, which must meet each line in turn and stop
 * exactly at the end. A second pass looks at the segments themselves: their tags, their neighbours
 * and how each plain one splits again. That pass also gathers the two flags from which the
 * expected answer of `isInjectionOnly` is worked out.
 */
#include "markdown/fuzz/fold_fuzz.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "markdown/context_fold.h"
#include "support/tests/fuzz_property.h"
#include "support/text.h"

namespace varn::markdown::fuzzing {

namespace {

using support::testing::require;

// Cuts at each "\n", so n line feeds give n + 1 lines: "a\n" gives "a" and "", and an empty text
// gives one empty line. That agrees with the one empty Markdown segment `split` returns for an
// empty text.
std::vector<std::string_view> linesOf(std::string_view text) {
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

// Consumes the lines of `part` from `lines` at `at`; false when they differ.
bool consume(const std::vector<std::string_view>& lines, std::size_t& at, std::string_view part) {
  for (const std::string_view line : linesOf(part)) {
    if (at >= lines.size() || lines[at] != line) return false;
    ++at;
  }
  return true;
}

// `at` is the next line no segment has claimed yet. Plain segments move it by their lines, folded
// blocks by their body and the two tag lines.
void checkAccountsForEveryLine(std::string_view text, const std::vector<ContextFold::Segment>& segments) {
  const std::vector<std::string_view> lines = linesOf(text);
  std::size_t at = 0;
  for (const ContextFold::Segment& segment : segments) {
    if (const auto* plain = std::get_if<ContextFold::Markdown>(&segment)) {
      require(consume(lines, at, plain->text), "a plain segment is not the next lines of the text");
      continue;
    }
    const auto& folded = std::get<ContextFold::Folded>(segment);
    require(at < lines.size(), "a folded block past the end of the text");
    const std::string_view opening = support::trimWhitespace(lines[at]);
    // Only the start and the end of the line are compared, so attributes after the name pass.
    require(opening.starts_with("<" + folded.tag) && opening.ends_with(">"),
            "a folded block does not start at its opening tag line");
    ++at;
    const std::string closing = "</" + folded.tag + ">";
    // An empty body is either no line or one empty line.
    if (!folded.body.empty() || (at < lines.size() && support::trimWhitespace(lines[at]) != closing)) {
      // With nothing between the tag lines the cursor already stands on the closing line, and this
      // step is skipped. An empty body still consumes one line here, as `linesOf` gives one for an
      // empty text.
      require(consume(lines, at, folded.body), "a folded body is not the next lines of the text");
    }
    require(at < lines.size() && support::trimWhitespace(lines[at]) == closing,
            "a folded block does not end at its closing tag line");
    ++at;
  }
  require(at == lines.size(), "the segments leave lines of the text out");
}

}  // namespace

void checkContextFold(support::ByteView data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const std::vector<ContextFold::Segment> segments = ContextFold::split(text);
  require(!segments.empty(), "a text splits into no segment");
  checkAccountsForEveryLine(text, segments);

  bool folded = false;
  // Starts true so that a text of folded blocks alone counts as injection only; `folded` keeps a
  // merely blank text from counting.
  bool onlyBlank = true;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (const auto* block = std::get_if<ContextFold::Folded>(&segments[i])) {
      folded = true;
      require(ContextFold::isFoldTag(block->tag), "a folded block under a tag that does not fold");
      continue;
    }
    const std::string& plain = std::get<ContextFold::Markdown>(segments[i]).text;
    require(i == 0 || !std::holds_alternative<ContextFold::Markdown>(segments[i - 1]),
            "two plain segments follow each other");
    // A plain part starts outside any fence (nothing folds inside one) and
    // has no closed fold block of the whole text, so on its own it stays plain.
    require(ContextFold::split(plain) == std::vector<ContextFold::Segment>{ContextFold::Markdown{plain}},
            "a plain segment folds when split on its own");
    onlyBlank = onlyBlank && support::isBlank(plain);
  }
  require(ContextFold::isInjectionOnly(text) == (folded && onlyBlank), "isInjectionOnly disagrees with split");
}

}  // namespace varn::markdown::fuzzing
