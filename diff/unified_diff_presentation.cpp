/*
 * Turns a patch text into metadata and numbered hunks in two steps. UnifiedDiffPresentation::parse
 * cuts the normalized text into lines and groups them under their "@@" headers; parseHunk then
 * checks each group against the ranges its header announces. A refusal at any depth comes back as
 * an empty optional and ends the whole parse, so a caller never gets part of a patch. The work is
 * done on views into the normalized text, and only what goes into the result is copied.
 */
#include "diff/unified_diff_presentation.h"

#include <charconv>
#include <limits>

#include "diff/text_lines.h"
#include "support/text.h"

namespace varn::diff {

namespace {

using PresentedRow = UnifiedDiffPresentation::Row;
using PresentedHunk = UnifiedDiffPresentation::Hunk;

// A half-open range [start, end).
struct Span {
  // Equal ends mean that the header announces no lines on this side: "-5,0" becomes start 5, end
  // 5.
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool empty() const { return start == end; }
};

// Tests only the prefix, so a line such as "@@@ -1 +1 @@@" also opens a hunk; parseHunk then
// refuses it because its first field is not exactly "@@". Source text that starts with "@@" is not
// mistaken for a header, since its marker comes first.
bool isHunkHeader(std::string_view line) { return lines::startsWith(line, "@@"); }

// A complete signed 64-bit decimal number that is not negative.
std::optional<std::int64_t> count(std::string_view segment) {
  if (segment.empty()) return std::nullopt;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars accepts a minus but not a plus.
  if (segment[0] == '+' || segment[0] == '-') {
    negative = segment[0] == '-';
    segment.remove_prefix(1);
    if (segment.empty()) return std::nullopt;
  }
  // Without this check std::from_chars would accept a second sign, as in "+-5".
  for (const char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), value);
  // A number above the 64-bit maximum fails here with a range error.
  if (error != std::errc() || end != segment.data() + segment.size()) return std::nullopt;
  if (negative && value != 0) return std::nullopt;
  return value;
}

// One range field of a hunk header ("-12,3" or "+4"), opened by `sign`.
std::optional<Span> span(std::string_view field, char sign) {
  if (!lines::firstCharacterIs(field, sign)) return std::nullopt;
  const std::string_view rest = field.substr(1);
  std::vector<std::string_view> segments;
  std::size_t from = 0;
  std::size_t cut = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != ',' || !lines::isWholeCharacter(rest, i)) continue;
    segments.push_back(rest.substr(from, i - from));
    from = i + 1;
    // At most one comma is allowed, so "1,2,3" is refused at its second comma. "12," passes this
    // point, but its empty second segment is then refused by count.
    if (++cut > 1) return std::nullopt;
  }
  segments.push_back(rest.substr(from));
  const std::optional<std::int64_t> start = count(segments[0]);
  if (!start) return std::nullopt;
  // A field without a length stands for one line: "+4" becomes [4, 5).
  std::int64_t length = 1;
  if (segments.size() == 2) {
    const std::optional<std::int64_t> second = count(segments[1]);
    if (!second) return std::nullopt;
    length = *second;
  }
  // Tested by subtraction, because the sum itself could overflow. Both numbers are known not to be
  // negative here, so the subtraction cannot.
  if (length > std::numeric_limits<std::int64_t>::max() - *start) return std::nullopt;
  // Lines are numbered from 1, so a start of 0 is valid only for an empty side, as in "-0,0" for a
  // new file.
  if (*start == 0 && length != 0) return std::nullopt;
  return Span{*start, *start + length};
}

// The header cut at single spaces into at most five fields, the fifth the
// whole rest of the line.
std::vector<std::string_view> headerFields(std::string_view header) {
  std::vector<std::string_view> fields;
  std::size_t from = 0;
  // Stopping after four cuts keeps the spaces of the trailing text: "@@ -1,2 +1,3 @@ int main() {"
  // gives "int main() {" as its fifth field. Two spaces in a row earlier on produce an empty
  // field, which parseHunk refuses.
  for (std::size_t i = 0; i < header.size() && fields.size() < 4; ++i) {
    if (header[i] != ' ' || !lines::isWholeCharacter(header, i)) continue;
    fields.push_back(header.substr(from, i - from));
    from = i + 1;
  }
  fields.push_back(header.substr(from));
  return fields;
}

// Walks the body with one cursor per side, o for old lines and n for new ones. With "@@ -3,2 +3,3
// @@" both start at 3 and must finish at 5 and 6. The body " a", "+b", " c" gets the numbers 3, 4
// and 5 and leaves the cursors exactly there.
std::optional<PresentedHunk> parseHunk(std::string_view header, const std::vector<std::string_view>& body) {
  const std::vector<std::string_view> fields = headerFields(header);
  if (fields.size() < 4 || fields[0] != "@@" || fields[3] != "@@") return std::nullopt;
  const std::optional<Span> old = span(fields[1], '-');
  const std::optional<Span> added = span(fields[2], '+');
  if (!old || !added || (old->empty() && added->empty())) return std::nullopt;
  PresentedHunk hunk;
  if (fields.size() == 5) hunk.context = std::string(fields[4]);
  std::int64_t o = old->start;
  std::int64_t n = added->start;
  hunk.rows.reserve(body.size());
  for (const std::string_view line : body) {
    // A line with no marker at all counts as a blank context line, so it uses up one line on both
    // sides and is refused once either side is full.
    if (line.empty()) {
      if (o >= old->end || n >= added->end) return std::nullopt;
      hunk.rows.push_back(PresentedRow{n, std::string(), PresentedRow::Kind::context});
      ++o;
      ++n;
      continue;
    }
    const char marker = line[0];
    if (marker != ' ' && marker != '+' && marker != '-' && marker != '\\') return std::nullopt;
    // A marker followed by a combining mark is another character.
    if (!lines::isCharacterBoundary(line, 1)) return std::nullopt;
    const std::string_view text = line.substr(1);
    switch (marker) {
      case ' ':
        if (o >= old->end || n >= added->end) return std::nullopt;
        hunk.rows.push_back(PresentedRow{n, std::string(text), PresentedRow::Kind::context});
        ++o;
        ++n;
        break;
      case '+':
        if (n >= added->end) return std::nullopt;
        hunk.rows.push_back(PresentedRow{n, std::string(text), PresentedRow::Kind::added});
        ++n;
        ++hunk.additions;
        break;
      case '-':
        if (o >= old->end) return std::nullopt;
        hunk.rows.push_back(PresentedRow{o, std::string(text), PresentedRow::Kind::removed});
        ++o;
        ++hunk.deletions;
        break;
      case '\\':
        if (!lines::startsWith(line, "\\ ") || hunk.rows.empty()) return std::nullopt;
        hunk.rows.push_back(PresentedRow{std::nullopt, std::string(line.substr(2)), PresentedRow::Kind::annotation});
        break;
      default:
        return std::nullopt;
    }
  }
  // The checks in the loop refuse surplus lines; this one refuses a body that ends too early.
  if (o != old->end || n != added->end) return std::nullopt;
  // Turns the half-open range into a closed one: [3, 6) becomes 3 to 5. Headers with two empty
  // sides were refused above, so the chosen range holds at least one line and upper is not below
  // lower.
  hunk.lines = added->empty() ? UnifiedDiffPresentation::LineSpan{old->start, old->end - 1}
                              : UnifiedDiffPresentation::LineSpan{added->start, added->end - 1};
  return hunk;
}

}  // namespace

bool operator==(const UnifiedDiffPresentation::Row& a, const UnifiedDiffPresentation::Row& b) {
  return a.number == b.number && a.kind == b.kind && support::canonicalEquals(a.text, b.text);
}

bool operator==(const UnifiedDiffPresentation::Hunk& a, const UnifiedDiffPresentation::Hunk& b) {
  // A header without context differs from one with an empty context. Comparing presence first also
  // makes it valid to dereference b's context below.
  if (a.context.has_value() != b.context.has_value()) return false;
  if (a.context && !support::canonicalEquals(*a.context, *b.context)) return false;
  return a.lines == b.lines && a.rows == b.rows && a.additions == b.additions && a.deletions == b.deletions;
}

bool operator==(const UnifiedDiffPresentation& a, const UnifiedDiffPresentation& b) {
  if (a.metadata.size() != b.metadata.size()) return false;
  for (std::size_t i = 0; i < a.metadata.size(); ++i) {
    if (!support::canonicalEquals(a.metadata[i], b.metadata[i])) return false;
  }
  return a.hunks == b.hunks;
}

std::int64_t UnifiedDiffPresentation::additions() const {
  std::int64_t sum = 0;
  for (const PresentedHunk& hunk : hunks) sum += hunk.additions;
  return sum;
}

std::int64_t UnifiedDiffPresentation::deletions() const {
  std::int64_t sum = 0;
  for (const PresentedHunk& hunk : hunks) sum += hunk.deletions;
  return sum;
}

std::optional<UnifiedDiffPresentation> UnifiedDiffPresentation::parse(std::string_view text) {
  // The segments below are views into this object, so it must outlive them.
  const lines::LfText normalized(text);
  std::vector<std::string_view> segments = lines::cutAtLineFeeds(normalized.view());
  // A final line feed leaves one empty segment, which is not a line of the patch. Just one is
  // dropped; further blank lines stay and count as context in the last hunk.
  if (segments.back().empty()) segments.pop_back();
  if (segments.empty()) return std::nullopt;
  std::size_t first = 0;
  while (first < segments.size() && !isHunkHeader(segments[first])) ++first;
  // Text without a hunk is refused, which keeps the hunks of a result from being empty.
  if (first == segments.size()) return std::nullopt;

  UnifiedDiffPresentation presentation;
  for (std::size_t i = 0; i < first; ++i) {
    if (!lines::isGitFileHeader(segments[i])) presentation.metadata.emplace_back(segments[i]);
  }
  std::vector<std::string_view> body;
  // At the top of the loop, start is at a hunk header; end stops at the next header or at the end
  // of the text.
  for (std::size_t start = first; start < segments.size();) {
    std::size_t end = start + 1;
    while (end < segments.size() && !isHunkHeader(segments[end])) ++end;
    body.assign(segments.begin() + static_cast<std::ptrdiff_t>(start) + 1,
                segments.begin() + static_cast<std::ptrdiff_t>(end));
    std::optional<PresentedHunk> hunk = parseHunk(segments[start], body);
    if (!hunk) return std::nullopt;
    presentation.hunks.push_back(std::move(*hunk));
    start = end;
  }
  return presentation;
}

}  // namespace varn::diff
