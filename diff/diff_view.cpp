/*
 * Turns one file edit into what its view shows. `present` first applies the size limits, then gets
 * counts and rows from a line diff of the old and new texts, falling back to the unified patch,
 * and finally picks the kind of content. `unifiedRows` merges the diff's change flags into one
 * ordered listing, while `patchRows` reads the patch's own markers. Inline highlights are a
 * separate step on finished rows: `pairedRow` finds the neighbour and `inlineHighlightOffsets`
 * compares the two. No state is kept between calls.
 */
#include "diff/diff_view.h"

#include <algorithm>

#include "diff/text_lines.h"
#include "domain/file_part.h"
#include "support/text.h"

namespace varn::diff {

namespace {

using ViewRow = DiffView::UnifiedDiffRow;

// Lines cut at line feeds (not one after a carriage return), empty ones dropped.
std::int64_t countedLines(std::string_view text) {
  std::int64_t count = 0;
  for (const std::string_view line : lines::cutAtLineFeedCharacters(text)) {
    if (!line.empty()) ++count;
  }
  return count;
}

struct RowCounts {
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
};

// Context rows add to neither count.
RowCounts countRows(const std::vector<ViewRow>& rows) {
  RowCounts counts;
  for (const ViewRow& row : rows) {
    if (row.kind == ViewRow::Kind::added) ++counts.additions;
    if (row.kind == ViewRow::Kind::removed) ++counts.deletions;
  }
  return counts;
}

}  // namespace

bool operator==(const DiffView::UnifiedDiffRow& a, const DiffView::UnifiedDiffRow& b) {
  return a.oldNumber == b.oldNumber && a.newNumber == b.newNumber && a.kind == b.kind &&
         support::canonicalEquals(a.text, b.text);
}

bool DiffView::showsCreation(const domain::FileEditPart& part) {
  // Old text that is absent or empty passes, as do deletions that are unreported or zero; a single
  // reported deletion rules the created style out.
  return part.status == domain::FileEditPart::Status::added && part.after.has_value() &&
         (!part.before || part.before->empty()) && (!part.deletions || *part.deletions == 0);
}

std::int64_t DiffView::fileLineCount(std::string_view text) {
  const auto feeds = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  // "a\nb" has one feed and an open last line, so 2; "a\nb\n" has two feeds and also gives 2;
  // empty text gives 0.
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

bool DiffView::isOversized(const domain::FileEditPart& part, bool showsCreation) {
  const auto bytes = [](const std::optional<support::SharedText>& text) { return text ? text->size() : 0; };
  // The three texts share one byte budget and a missing one counts as 0. Exactly `maxTextBytes`
  // still passes.
  if (bytes(part.before) + bytes(part.after) + bytes(part.unifiedPatch) > maxTextBytes) return true;
  // A created file counts its blank lines, unlike the comparison below, where `countedLines`
  // leaves them out.
  if (showsCreation && part.after) return fileLineCount(*part.after) > maxListedLines;
  // The longer side decides, not the sum: 4,000 old and 4,500 new counted lines stay within the
  // 5,000 limit.
  std::int64_t largest = 0;
  if (part.before) largest = std::max(largest, countedLines(*part.before));
  if (part.after) largest = std::max(largest, countedLines(*part.after));
  return largest > maxListedLines;
}

DiffView::Rows DiffView::unifiedRows(std::optional<std::string_view> before, std::optional<std::string_view> after,
                                     std::stop_token stop) {
  if (!before || !after) return Rows{RowsOutcome::noTexts, {}};
  LineDiff::Result diff = LineDiff::changedLines(*before, *after, lineDiffBounds, std::move(stop));
  if (diff.outcome == LineDiff::Outcome::tooLarge) return Rows{RowsOutcome::tooLarge, {}};
  if (diff.outcome == LineDiff::Outcome::cancelled) return Rows{RowsOutcome::cancelled, {}};

  // `a` and `b` are views, so the texts behind them must live until the rows have copied their
  // lines. The cut must also number lines as `changedLines` does, since the change indices address
  // the flags below.
  const lines::LfText oldText(*before);
  const lines::LfText newText(*after);
  const std::vector<std::string_view> a = lines::cutAtLineFeedCharacters(oldText.view());
  const std::vector<std::string_view> b = lines::cutAtLineFeedCharacters(newText.view());
  std::vector<bool> removed(a.size(), false);
  std::vector<bool> added(b.size(), false);
  for (const LineDiff::Change& change : diff.changes) {
    if (change.kind == LineDiff::Kind::removed) {
      removed[static_cast<std::size_t>(*change.oldIndex)] = true;
    } else {
      added[static_cast<std::size_t>(*change.newIndex)] = true;
    }
  }
  Rows out;
  out.rows.reserve(a.size() + b.size());
  // `k` walks the old lines and `j` the new ones. Each pass advances at least one of them, so the
  // loop ends once both sides are used up.
  std::size_t k = 0;
  std::size_t j = 0;
  const auto number = [](std::size_t index) { return static_cast<std::int64_t>(index) + 1; };
  while (k < a.size() || j < b.size()) {
    const bool oldRemoved = k < a.size() && removed[k];
    const bool newAdded = j < b.size() && added[j];
    // When both sides have a change, the side that is behind goes first and a tie goes to the
    // removal. Old lines a, b replaced by c, d give: k=0, j=0 removes a; k=1, j=0 adds c; k=1, j=1
    // removes b; then d is added. The result is -a +c -b +d, which puts each removed row next to
    // its replacement for `pairedRow`.
    if (oldRemoved && (!newAdded || k <= j)) {
      out.rows.push_back(ViewRow{number(k), std::nullopt, std::string(a[k]), ViewRow::Kind::removed});
      ++k;
    } else if (newAdded) {
      out.rows.push_back(ViewRow{std::nullopt, number(j), std::string(b[j]), ViewRow::Kind::added});
      ++j;
    } else if (k < a.size() && j < b.size()) {
      // Neither line is flagged, so the two match and the old side's text stands for both.
      out.rows.push_back(ViewRow{number(k), number(j), std::string(a[k]), ViewRow::Kind::context});
      ++k;
      ++j;
    } else if (k < a.size()) {
      // The new side has run out, so an unflagged old line can only be listed as removed; the last
      // branch mirrors this for new lines.
      out.rows.push_back(ViewRow{number(k), std::nullopt, std::string(a[k]), ViewRow::Kind::removed});
      ++k;
    } else {
      out.rows.push_back(ViewRow{std::nullopt, number(j), std::string(b[j]), ViewRow::Kind::added});
      ++j;
    }
  }
  return out;
}

std::vector<DiffView::UnifiedDiffRow> DiffView::patchRows(std::string_view patch) {
  // Lines end at LF or CR LF, as everywhere else a patch is read: a patch
  // written with CR LF would otherwise be one row.
  const lines::LfText normalized(patch);
  std::vector<ViewRow> rows;
  bool inHunk = false;
  for (const std::string_view line : lines::cutAtLineFeeds(normalized.view())) {
    // From here on header-like lines are content, so a removed line whose text starts with "-- "
    // is not mistaken for a file header.
    if (lines::startsWith(line, "@@")) inHunk = true;
    // A second file's headers begin again with its "diff --git " line.
    if (lines::startsWith(line, "diff --git ")) inHunk = false;
    if (!inHunk && lines::isGitFileHeader(line)) continue;
    // The marker has to be a character of its own. Where offset 1 falls inside a character, the
    // line is kept whole as context, and the check for emptiness keeps `line[0]` valid.
    const bool marked = !line.empty() && lines::isCharacterBoundary(line, 1);
    if (marked && line[0] == '+') {
      rows.push_back(ViewRow{std::nullopt, std::nullopt, std::string(line.substr(1)), ViewRow::Kind::added});
    } else if (marked && line[0] == '-') {
      rows.push_back(ViewRow{std::nullopt, std::nullopt, std::string(line.substr(1)), ViewRow::Kind::removed});
    } else if (marked && line[0] == ' ') {
      rows.push_back(ViewRow{std::nullopt, std::nullopt, std::string(line.substr(1)), ViewRow::Kind::context});
    } else {
      // Hunk headers such as "@@ -1 +1 @@" and empty lines end up here with nothing cut off.
      rows.push_back(ViewRow{std::nullopt, std::nullopt, std::string(line), ViewRow::Kind::context});
    }
  }
  return rows;
}

// Looks only at position, not at the neighbour's kind; `inlineHighlightOffsets` rejects a
// neighbour that does not fit. The pointer refers into `rows` and is good only while that vector
// is unchanged.
const DiffView::UnifiedDiffRow* DiffView::pairedRow(const std::vector<UnifiedDiffRow>& rows, std::size_t index) {
  if (index >= rows.size()) return nullptr;
  switch (rows[index].kind) {
    case ViewRow::Kind::removed:
      return index + 1 < rows.size() ? &rows[index + 1] : nullptr;
    case ViewRow::Kind::added:
      return index > 0 ? &rows[index - 1] : nullptr;
    case ViewRow::Kind::context:
      return nullptr;
  }
  return nullptr;
}

std::optional<LineDiff::CharacterRange> DiffView::inlineHighlightOffsets(const UnifiedDiffRow& row,
                                                                         const UnifiedDiffRow* paired) {
  if (!paired) return std::nullopt;
  if (row.kind == ViewRow::Kind::removed && paired->kind == ViewRow::Kind::added) {
    const auto ranges = LineDiff::changedRanges(row.text, paired->text);
    return ranges ? ranges->removed : std::nullopt;
  }
  if (row.kind == ViewRow::Kind::added && paired->kind == ViewRow::Kind::removed) {
    // `changedRanges` takes the old text first, so the arguments swap for an added row and the
    // `added` range is the one that belongs to it.
    const auto ranges = LineDiff::changedRanges(paired->text, row.text);
    return ranges ? ranges->added : std::nullopt;
  }
  return std::nullopt;
}

std::string DiffView::drawnLine(const UnifiedDiffRow& row) {
  const char marker = row.kind == ViewRow::Kind::removed ? '-' : row.kind == ViewRow::Kind::added ? '+' : ' ';
  return marker + row.text;
}

std::string_view DiffView::basename(std::string_view path) {
  const std::vector<std::string_view> components = support::splitOn(path, '/');
  // Searching from the end skips the empty component of a trailing slash: "a/b/" gives "b", while
  // "/" has only empty components and returns the path itself.
  for (auto it = components.rbegin(); it != components.rend(); ++it) {
    if (!it->empty()) return *it;
  }
  return path;
}

bool DiffView::Presentation::showsStats() const { return creation || additions >= 1 || deletions >= 1; }

std::optional<DiffView::Presentation> DiffView::present(const domain::FileEditPart& part, bool showsCreation,
                                                        std::stop_token stop) {
  Presentation presentation;
  presentation.creation = showsCreation;
  const bool oversized = isOversized(part, showsCreation);

  RowCounts computed;
  std::optional<Rows> fromTexts;
  const bool needsCounts = !part.additions || !part.deletions;
  // All lines of a created file are additions, so counting them replaces the diff.
  if (showsCreation && part.after) {
    computed = RowCounts{fileLineCount(*part.after), 0};
  } else if (needsCounts || !oversized) {
    fromTexts = unifiedRows(part.before, part.after, stop);
    if (fromTexts->outcome == RowsOutcome::cancelled) return std::nullopt;
    if (fromTexts->outcome == RowsOutcome::rows) {
      computed = countRows(fromTexts->rows);
    } else {
      // Without both texts the patch counts; a diff past its bounds counts
      // by the patch too, when there is one, rather than not at all.
      computed = countRows(patchRows(part.unifiedPatch ? part.unifiedPatch->view() : std::string_view()));
    }
  }
  // Each count falls back by itself, so a reported number of additions can stand beside computed
  // deletions.
  presentation.additions = part.additions.value_or(computed.additions);
  presentation.deletions = part.deletions.value_or(computed.deletions);

  // The order matters: an oversized edit may have rows from the counting above, and these must not
  // be listed.
  if (oversized) {
    presentation.content = Content::tooLarge;
  } else if (showsCreation && part.after) {
    presentation.content = Content::creation;
  } else if (fromTexts && fromTexts->outcome == RowsOutcome::rows) {
    presentation.content = Content::listing;
    presentation.rows = std::move(fromTexts->rows);
  } else if (fromTexts && fromTexts->outcome == RowsOutcome::tooLarge) {
    // The patch has supplied the counts in this case, but it is not listed in place of the diff.
    presentation.content = Content::tooLarge;
  } else if (!part.unifiedPatch) {
    presentation.content = Content::expandNote;
  } else {
    // Reached only when one of the two texts is missing and there is a patch.
    presentation.content = Content::listing;
    presentation.rows = patchRows(*part.unifiedPatch);
  }
  // Parsing a patch does not look at the token, so a stop requested meanwhile is caught here.
  if (stop.stop_requested()) return std::nullopt;
  return presentation;
}

}  // namespace varn::diff
