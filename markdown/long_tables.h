#pragma once
// Long pipe tables cut short before a parse, so that cmark-gfm's tree of a
// reply holds only the table rows its views draw as cells. A table is found
// by its delimiter row; its body rows are the lines after it that carry the
// same container prefix (spaces and quote markers), begin with a pipe and
// hold as many cells as the delimiter row by cmark-gfm's split and by
// MarkdownTable's alike. Where the cells run past the limit, the rows after
// as many as the limit holds whole (at least one) are taken out of the text
// and kept as the lines they were written on, their prefix and outer spaces
// dropped. Each such row would have been a row of the same table: it reads
// to the parser as the last kept row does, so the text's parse is the
// whole text's without those rows. `CmarkTree::withinCells` checks each cut
// against its parse (the last kept row is the table's row of that number)
// and parses the whole text when one does not hold. A text with a carriage
// return is not cut: cmark-gfm ends a line there as well.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varn::markdown {

struct LongTables {
  struct Tail {
    std::size_t lastKeptLine = 0;  // the last kept body row's line in `text`, from 1
    std::size_t columns = 0;
    std::size_t keptRows = 0;  // body rows kept
    std::string rows;          // the rows taken out, each ending in a line break
    friend bool operator==(const Tail&, const Tail&) = default;
  };
  std::string text;  // the text without the tails' rows
  std::vector<Tail> tails;

  static LongTables cut(std::string_view markdown, std::size_t cellLimit);
};

}  // namespace varn::markdown
