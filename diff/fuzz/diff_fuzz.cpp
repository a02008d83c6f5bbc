/*
 * Holds the two patch parsers against their own input: each check walks the raw text a second time
 * with simple line rules and requires the parser's result to agree. `checkUnifiedDiff` moves one
 * cursor through the lines, first over the header and then over each hunk, whose body goes to
 * `checkHunk`; `checkTurnPatch` rebuilds the patch from its blocks. Input that a parser refuses
 * ends the check at once, so refusals themselves are not judged.
 */
#include "diff/fuzz/diff_fuzz.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "diff/recorded_turn_file_edits.h"
#include "diff/text_lines.h"
#include "diff/unified_diff_presentation.h"
#include "support/tests/fuzz_property.h"
#include "support/text.h"

namespace varn::diff::fuzzing {

namespace {

using support::testing::require;
using Row = UnifiedDiffPresentation::Row;

std::string_view textOf(support::ByteView data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// The body line a row was read from.
bool writesBack(const Row& row, std::string_view line) {
  switch (row.kind) {
    case Row::Kind::context:
      // An empty body line also counts as context, so a row with empty text matches both " " and
      // "".
      return line == " " + row.text || (line.empty() && row.text.empty());
    case Row::Kind::added:
      return line == "+" + row.text;
    case Row::Kind::removed:
      return line == "-" + row.text;
    case Row::Kind::annotation:
      return line == "\\ " + row.text;
  }
  return false;
}

void checkHunk(const UnifiedDiffPresentation::Hunk& hunk, const std::vector<std::string_view>& body) {
  require(hunk.rows.size() == body.size(), "a hunk has not one row per body line");
  require(hunk.lines.lower <= hunk.lines.upper, "a hunk's line span is reversed");
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  // The next number of each side, once a row has shown where it stands; a
  // context row moves both.
  std::optional<std::int64_t> nextNew;
  // Context rows are checked as new-side numbers. Context 5, removed 3, context 6 passes: the
  // removal sets `nextOld` to 4, the second context row moves it to 5, and the next removal must
  // then be numbered 5.
  std::optional<std::int64_t> nextOld;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const Row& row = hunk.rows[i];
    require(writesBack(row, body[i]), "a row does not write back to its line");
    // An annotation needs a row before it and moves neither side's number.
    if (row.kind == Row::Kind::annotation) {
      require(!row.number && i > 0, "an annotation is numbered or comes first");
      continue;
    }
    require(row.number.has_value() && *row.number >= 0, "a row has no number");
    std::optional<std::int64_t>& next = row.kind == Row::Kind::removed ? nextOld : nextNew;
    require(!next || *row.number == *next, "a side's numbers are not consecutive");
    next = *row.number + 1;
    if (row.kind == Row::Kind::context && nextOld) ++*nextOld;
    if (row.kind == Row::Kind::added) ++additions;
    if (row.kind == Row::Kind::removed) ++deletions;
  }
  require(additions == hunk.additions && deletions == hunk.deletions, "the counts are not the rows");
}

}  // namespace

void checkUnifiedDiff(support::ByteView data) {
  const std::string_view text = textOf(data);
  const std::optional<UnifiedDiffPresentation> parsed = UnifiedDiffPresentation::parse(text);
  if (!parsed) return;
  require(!parsed->hunks.empty(), "a parse without hunks");
  const std::string normalized = lines::replaceCrLf(text);
  std::vector<std::string_view> segments = lines::cutAtLineFeeds(normalized);
  // A text that ends in a line feed leaves an empty last segment, which is no body line. The
  // segments are views into `normalized`, which must outlive them.
  if (segments.back().empty()) segments.pop_back();

  std::size_t at = 0;
  std::size_t metadata = 0;
  while (at < segments.size() && !lines::startsWith(segments[at], "@@")) {
    // Git's file headers are not part of the metadata, so they are stepped over; the other lines
    // must appear there in order, and the check after the loop catches extra entries.
    if (!lines::isGitFileHeader(segments[at])) {
      require(metadata < parsed->metadata.size() && parsed->metadata[metadata] == segments[at],
              "a header line is missing from the metadata");
      ++metadata;
    }
    ++at;
  }
  require(metadata == parsed->metadata.size(), "the metadata holds lines the text does not");
  for (const UnifiedDiffPresentation::Hunk& hunk : parsed->hunks) {
    require(at < segments.size() && lines::startsWith(segments[at], "@@"), "a hunk does not start at a header");
    ++at;
    std::vector<std::string_view> body;
    while (at < segments.size() && !lines::startsWith(segments[at], "@@")) body.push_back(segments[at++]);
    checkHunk(hunk, body);
  }
  // Each body ran up to the next header, so a line left here is a header that no parsed hunk
  // accounts for.
  require(at == segments.size(), "the hunks leave lines of the text out");
}

void checkTurnPatch(support::ByteView data) {
  const std::string_view text = textOf(data);
  const std::vector<RecordedTurnFileEdits> files = RecordedTurnFileEdits::final(text);
  if (files.empty()) return;
  std::unordered_set<std::string, support::CanonicalHash, support::CanonicalEqual> paths;
  std::string joined;
  for (const RecordedTurnFileEdits& file : files) {
    require(RecordedTurnFileEdits::validRelativePath(file.path), "an unsafe path");
    require(paths.insert(file.path).second, "a path repeats");
    require(file.patches.size() == 1, "a split file without exactly one patch");
    const std::string& block = file.patches.front();
    require(lines::startsWith(block, "diff --git "), "a block does not open with its diff --git line");
    const std::optional<UnifiedDiffPresentation> parsed = UnifiedDiffPresentation::parse(block);
    if (parsed) {
      require(file.additions == parsed->additions() && file.deletions == parsed->deletions(),
              "a file's counts are not its block's");
    } else {
      // A block that does not parse is acceptable without hunks, as for a pure rename; with an
      // "@@" line, `final` had to refuse the whole patch.
      require(file.additions == 0 && file.deletions == 0, "an unparsed block with counts");
      for (const std::string_view line : lines::cutAtLineFeeds(block)) {
        require(!lines::startsWith(line, "@@"), "a block with broken hunks was kept");
      }
    }
    // The line feed between two blocks is in neither of them, so it is put back before comparing.
    if (&file != &files.front()) joined.push_back('\n');
    joined += block;
  }
  require(joined == lines::replaceCrLf(text), "the blocks are not the whole patch");
}

}  // namespace varn::diff::fuzzing
