/*
 * Settles a reading direction through a chain of early exits: text is scanned scalar by scalar,
 * runs hand their text to that scan, cells hand their runs on, and the first real answer ends the
 * search. At each level none means no answer yet, so the next candidate is tried. The result for a
 * whole table then picks the side of a column. Nothing is kept between calls.
 */
#include "markdown/table_direction.h"

#include <unicode/uchar.h>

#include "support/utf8.h"

namespace varn::markdown {

TextDirection firstStrongDirection(std::string_view text) {
  int isolates = 0;
  TextDirection found = TextDirection::none;
  std::size_t at = 0;
  while (at < text.size() && found == TextDirection::none) {
    const auto decoded = support::decodeUtf8Scalar(text, at);
    const char32_t scalar = decoded ? decoded->scalar : char32_t{0xFFFD};
    // An undecodable byte moves the scan on by one, so decoding resumes at the byte after it.
    at += decoded ? decoded->length : 1;
    switch (u_charDirection(static_cast<UChar32>(scalar))) {
      case U_LEFT_TO_RIGHT_ISOLATE:
      case U_RIGHT_TO_LEFT_ISOLATE:
      case U_FIRST_STRONG_ISOLATE:
        ++isolates;
        break;
      case U_POP_DIRECTIONAL_ISOLATE:
        // A closing mark with no open isolate is ignored; a count of -1 would make later letters
        // fail the isolates == 0 test. For U+2067, alef, U+2069, "a", the count goes 1, then 0,
        // and "a" gives leftToRight.
        if (isolates > 0) --isolates;
        break;
      case U_LEFT_TO_RIGHT:
        if (isolates == 0) found = TextDirection::leftToRight;
        break;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        if (isolates == 0) found = TextDirection::rightToLeft;
        break;
      default:
        break;
    }
  }
  return found;
}

TextDirection runsDirection(const std::vector<PaintRun>& runs) {
  for (const PaintRun& run : runs) {
    if (run.kind != PaintRun::Kind::body && run.kind != PaintRun::Kind::link) continue;
    if (const TextDirection direction = firstStrongDirection(run.text); direction != TextDirection::none) {
      return direction;
    }
  }
  return TextDirection::none;
}

namespace TableDirection {

TextDirection ofCells(std::size_t count, const std::function<std::vector<PaintRun>(std::size_t)>& cell) {
  for (std::size_t i = 0; i < count; ++i) {
    if (const TextDirection direction = runsDirection(cell(i)); direction != TextDirection::none) return direction;
  }
  return TextDirection::none;
}

bool rightToLeft(TextDirection own, TextDirection before, TextDirection after, bool viewsRightToLeft) {
  for (const TextDirection direction : {own, before, after}) {
    if (direction != TextDirection::none) return direction == TextDirection::rightToLeft;
  }
  return viewsRightToLeft;
}

CellSide side(MarkdownTable::Alignment alignment, bool rightToLeft) {
  switch (alignment) {
    case MarkdownTable::Alignment::leading:
      return rightToLeft ? CellSide::right : CellSide::left;
    case MarkdownTable::Alignment::center:
      return CellSide::middle;
    case MarkdownTable::Alignment::trailing:
      return rightToLeft ? CellSide::left : CellSide::right;
  }
  // Reached only by a value outside the three enumerators.
  return CellSide::left;
}

}  // namespace TableDirection

}  // namespace varn::markdown
