#include "markdown/fuzz/markdown_fuzz.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/cmark_tree.h"
#include "markdown/inline_markdown.h"
#include "markdown/markdown_blocks.h"
#include "markdown/markdown_sanitizer.h"
#include "markdown/markdown_splitter.h"
#include "markdown/markdown_table.h"
#include "markdown/table_direction.h"
#include "markdown/paint_runs.h"
#include "markdown/prose_links.h"
#include "support/tests/fuzz_property.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::markdown::fuzzing {

namespace {

using support::testing::require;

std::string_view textOf(support::ByteView data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

void requireWellFormed(const std::vector<BlockNode>& blocks, std::size_t length) {
  std::size_t previous = 0;
  for (const BlockNode& block : blocks) {
    require(block.isClosed, "a closed block is not marked closed");
    require(block.sourceRange.lower <= block.sourceRange.upper, "an inverted range");
    require(block.sourceRange.lower >= previous, "blocks out of order");
    require(block.sourceRange.upper <= length, "a block past the text");
    previous = block.sourceRange.upper;
  }
}

bool hasEndlessLine(std::string_view text) {
  std::size_t run = 0;
  for (const char c : text) {
    run = c == '\n' ? 0 : run + 1;
    if (run >= MarkdownDocument::forceCloseLimit / 2) return true;  // with a chunk it may reach the limit
  }
  return false;
}

std::string withoutRuns(const std::vector<PaintRun>& runs) {
  std::string out;
  for (const PaintRun& run : runs) out += run.text;
  return out;
}

}  // namespace

void checkSplitter(support::ByteView data) {
  const std::string_view text = textOf(data);
  const MarkdownDocument parsed = MarkdownSplitter::parse(text);
  require(!parsed.openBlock && parsed.version == 1, "a parse with an open block");
  requireWellFormed(parsed.blocks, text.size());

  // Chunk sizes from the input's first byte, 1 to 64.
  const std::size_t size = text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 64;
  const bool comparable = !hasEndlessLine(text);
  MarkdownDocument document;
  std::string seen;
  std::size_t chunks = 0;
  for (std::size_t at = 0; at < text.size(); at += size) {
    const std::vector<BlockNode> before = document.blocks;
    const std::string_view chunk = text.substr(at, size);
    MarkdownSplitter::appendChunk(chunk, document, seen);
    seen.append(chunk);
    require(document.blocks.size() >= before.size(), "closed blocks were dropped");
    for (std::size_t i = 0; i < before.size(); ++i) require(document.blocks[i] == before[i], "a closed block changed");
    requireWellFormed(document.blocks, seen.size());
    if (document.openBlock) {
      // A paragraph or code block reaches the end; a list or quote ends with
      // its last line, before the line feed and blank lines that follow it.
      const BlockNode& open = *document.openBlock;
      const bool ends = std::holds_alternative<block::List>(open.kind) || std::holds_alternative<block::Quote>(open.kind)
                            ? open.sourceRange.upper <= seen.size()
                            : open.sourceRange.upper == seen.size();
      require(!open.isClosed && ends, "the open block does not reach the end");
    }
    // Against the parse after every eighth chunk and the last (each parse
    // reads the whole text so far).
    const bool last = at + size >= text.size();
    if (!comparable || (++chunks % 8 != 0 && !last)) continue;
    const std::size_t lastBreak = seen.rfind('\n');
    const MarkdownDocument whole = MarkdownSplitter::parse(lastBreak == std::string::npos ? std::string_view()
                                                                                          : std::string_view(seen).substr(0, lastBreak + 1));
    require(document.blocks.size() <= whole.blocks.size(), "more closed blocks than the parse");
    for (std::size_t i = 0; i < document.blocks.size(); ++i) {
      require(document.blocks[i] == whole.blocks[i], "a streamed block differs from the parse");
    }
  }
}

void checkSanitizer(support::ByteView data) {
  const std::string out = MarkdownSanitizer::sanitize(textOf(data));
  // No blank line before the first line that is not blank, whose own
  // indentation stays, and no white space after the end.
  const std::string_view body = support::trimWhitespaceAndNewlines(out);
  const std::size_t lead = body.empty() ? out.size() : static_cast<std::size_t>(body.data() - out.data());
  require(std::string_view(out).substr(0, lead).find('\n') == std::string_view::npos, "a blank line at the start");
  require(body.empty() ? out.empty() : lead + body.size() == out.size(), "white space at the end");
  // Trimming the result can make its first line look like a fence line that
  // the sanitizer did not take for one (a vertical tab before "```"): then
  // the fences of the result tell nothing.
  const std::string_view firstLine = std::string_view(out).substr(0, out.find('\n'));
  const std::string_view firstTrimmed = support::trimWhitespace(firstLine);
  if (firstTrimmed.starts_with("```") || firstTrimmed.starts_with("~~~")) return;
  bool fenced = false;
  bool lastEmpty = false;
  for (const std::string_view line : support::splitOn(out, '\n')) {
    const std::string_view trimmed = support::trimWhitespace(line);
    if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      fenced = !fenced;
      lastEmpty = false;
      continue;
    }
    if (fenced) continue;
    require(!(line.empty() && lastEmpty), "two empty lines in a row outside a fence");
    lastEmpty = line.empty();
  }
}

void checkTable(support::ByteView data) {
  for (const auto syntax : {MarkdownTable::SeparatorSyntax::strict, MarkdownTable::SeparatorSyntax::gfm}) {
    const auto table = MarkdownTable::parse(textOf(data), syntax);
    if (!table) continue;
    const std::size_t columns = table->headers.size();
    require(columns > 0, "a table without columns");
    require(table->alignments.size() == columns && table->headerMarkdown.size() == columns, "header shapes differ");
    require(table->rows.size() == table->rowMarkdown.size(), "row counts differ");
    for (std::size_t r = 0; r < table->rows.size(); ++r) {
      require(table->rows[r].size() == columns && table->rowMarkdown[r].size() == columns, "a row of another width");
      for (const std::string& cell : table->rows[r]) {
        require(support::trimWhitespace(cell).size() == cell.size(), "an untrimmed cell");
      }
    }
  }
  // A table of a reply is drawn from cmark-gfm's own writing of it: when the
  // parser takes that writing of the first table, it has the rows and cells
  // cmark-gfm reads in the text. Where cmark-gfm reads the writing back as a
  // table of the same shape, each cell read on its own shows what cmark-gfm
  // shows in that cell of the text or of the writing, up to the white space
  // at its ends (the parser trims every space separator there, where
  // cmark-gfm keeps a no-break space). The writing need not read back as the
  // text does: a code span of one space comes back as three, a control
  // character as an entity, which can end an emphasis the text had, and a
  // pipe inside a code span is written as it is, without the backslashes
  // that escaped it, so that cmark-gfm reads another table in the writing
  // (the parser, which keeps a code span's pipes, still reads the text's),
  // and such a cell's text is not held against either.
  const std::string_view text = textOf(data);
  for (const MarkdownBlock& block : markdownBlocks(text)) {
    if (block.kind != MarkdownBlock::Kind::table) continue;
    const auto table = MarkdownTable::parse(block.tableMarkdown, MarkdownTable::SeparatorSyntax::gfm);
    if (block.depth > 0 || !table) break;
    const auto rows = tableCells(text);
    const auto written = tableCells(block.tableMarkdown);
    require(rows.size() == table->rows.size() + 1, "cmark-gfm reads another number of rows");
    const auto shown = [](const std::vector<PaintRun>& runs) {
      return std::string(support::trimWhitespace(withoutRuns(runs)));
    };
    bool readsBack = written.size() == rows.size();
    for (std::size_t r = 0; readsBack && r < rows.size(); ++r) readsBack = written[r].size() == rows[r].size();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::vector<std::string>& cells = r == 0 ? table->headerMarkdown : table->rowMarkdown[r - 1];
      require(rows[r].size() == cells.size(), "cmark-gfm reads another number of cells");
      if (!readsBack) continue;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        // A pipe the writing keeps inside a code span lost what escaped it.
        if (cells[c].find('`') != std::string::npos && cells[c].find('|') != std::string::npos) continue;
        const std::string cell = shown(tableCellBlock(cells[c]).runs);
        require(cell == shown(rows[r][c].runs) || cell == shown(written[r][c].runs),
                "a cell shows other text than cmark-gfm's");
      }
    }
    break;
  }
  // Which way a table reads, from its cells' letters: a text of ASCII alone
  // reads left to right where it holds a letter, and in no direction where
  // it holds none; a table's cells, read as far as one has a direction,
  // give the first of them that has one.
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    const bool letter = std::any_of(text.begin(), text.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    require(firstStrongDirection(text) == (letter ? TextDirection::leftToRight : TextDirection::none),
            "an ASCII text reads another way");
  }
  const auto rows = tableCells(text);
  std::vector<const std::vector<PaintRun>*> cells;
  for (const auto& row : rows) {
    for (const MarkdownBlock& cell : row) cells.push_back(&cell.runs);
  }
  std::size_t asked = 0;
  const TextDirection direction = TableDirection::ofCells(cells.size(), [&](std::size_t i) {
    require(i == asked++, "the cells are read out of order");
    return *cells[i];
  });
  const auto first = std::find_if(cells.begin(), cells.end(),
                                  [](const auto* runs) { return runsDirection(*runs) != TextDirection::none; });
  require(direction == (first == cells.end() ? TextDirection::none : runsDirection(**first)), "another direction");
  require(asked == (first == cells.end() ? cells.size() : static_cast<std::size_t>(first - cells.begin()) + 1),
          "the cells are read past the one that decides");
}

void checkLongTables(support::ByteView data) {
  if (data.empty()) return;
  const std::size_t limit = 1 + data[0] % 12;
  const std::string_view text = textOf(data).substr(1);
  const std::vector<MarkdownBlock> whole = markdownBlocks(CmarkTree(text));
  const CmarkTree cutTree = CmarkTree::withinCells(text, limit);
  const std::vector<MarkdownBlock> cut = markdownBlocks(cutTree);
  // A parse taken apart as its blocks are read reads as the parse kept.
  require(markdownBlocks(CmarkTree::withinCells(text, limit)) == cut, "a tree taken apart reads otherwise");
  require(whole.size() == cut.size(), "another number of blocks");
  for (std::size_t b = 0; b < whole.size(); ++b) {
    if (whole[b].kind != MarkdownBlock::Kind::table || cut[b].kind != MarkdownBlock::Kind::table) {
      require(whole[b] == cut[b], "a block differs");
      continue;
    }
    const std::vector<std::string_view> wholeLines = support::splitOn(whole[b].tableMarkdown, '\n');
    const std::vector<std::string_view> cutLines = support::splitOn(cut[b].tableMarkdown, '\n');
    require(wholeLines.size() == cutLines.size(), "a table of another number of rows");
    // The delimiter row as cmark-gfm writes it: "| --- |" and " --- |" a column more.
    const std::size_t pipes = wholeLines.size() > 1 ? static_cast<std::size_t>(std::count(
                                                          wholeLines[1].begin(), wholeLines[1].end(), '|'))
                                                    : 2;
    const std::size_t columns = std::max<std::size_t>(pipes, 2) - 1;
    const std::size_t kept = std::min(wholeLines.size(), std::max<std::size_t>(limit / columns, 2) + 1);
    for (std::size_t line = 0; line < kept; ++line) require(wholeLines[line] == cutLines[line], "a kept row differs");
  }
}

void checkPaintHTML(support::ByteView data) {
  const std::string_view text = textOf(data);
  if (const auto runs = AgentClosedMarkdown::paintRuns(text)) {
    for (const PaintRun& run : *runs) require(!run.text.empty(), "an empty run");
  }
  const std::vector<MarkdownBlock> blocks = markdownBlocks(text);
  for (const MarkdownBlock& block : blocks) {
    if (block.kind != MarkdownBlock::Kind::paragraph && block.kind != MarkdownBlock::Kind::heading) continue;
    const auto painted = AgentClosedMarkdown::paintRuns(block.html);
    if (!painted) continue;
    require(withoutRuns(*painted) == withoutRuns(block.runs), "the painter and the tree show different text");
  }
  // A block left without its HTML is one the painter would draw nothing of
  // its own from, and whose rendering it reads as the tree shows it (a text
  // of one block renders as that block).
  if (blocks.size() == 1 && blocks[0].html.empty() &&
      (blocks[0].kind == MarkdownBlock::Kind::paragraph || blocks[0].kind == MarkdownBlock::Kind::heading)) {
    const std::string rendered = CmarkTree(text).html();
    require(!AgentClosedMarkdown::paintedRuns(rendered), "a block the painter reads has no HTML");
    if (const auto painted = AgentClosedMarkdown::paintRuns(rendered)) {
      require(withoutRuns(*painted) == withoutRuns(blocks[0].runs), "the painter and the tree show different text");
    }
  }
}

void checkInline(support::ByteView data) {
  const std::string_view text = textOf(data);
  const std::vector<InlineRun> runs = InlineMarkdown::parse(text);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    require(!runs[i].text.empty(), "an empty run");
    if (i == 0) continue;
    const InlineRun& a = runs[i - 1];
    const InlineRun& b = runs[i];
    require(a.strong != b.strong || a.emphasis != b.emphasis || a.strikethrough != b.strikethrough ||
                a.code != b.code || a.link != b.link,
            "neighbouring runs of one style");
  }
  if (text.find_first_of("\\`*_~[]!<&") == std::string_view::npos && support::isValidUtf8(text)) {
    require(InlineMarkdown::plainText(runs) == text, "plain text did not stay as it was");
  }
}

void checkBareLinks(support::ByteView data) {
  namespace links = AgentClosedMarkdown;
  const std::string_view text = textOf(data);
  const std::vector<links::DetectedLink> candidates = links::detectLinks(text);
  if (candidates.empty()) return;
  const CmarkTree original(text);
  const std::string plain = original.plainText();
  const auto linking = [&](std::size_t from, std::size_t to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t i = from; i < to; ++i) {
      const links::DetectedLink& link = candidates[i];
      out.append(text.substr(at, link.range.offset - at));
      out += links::markdownLink(text.substr(link.range.offset, link.range.length), link.url);
      at = link.range.offset + link.range.length;
    }
    out.append(text.substr(at));
    return out;
  };
  constexpr std::size_t kSingles = 8;
  for (std::size_t i = 0; i <= std::min(candidates.size(), kSingles); ++i) {
    const CmarkTree tree(i == 0 ? linking(0, candidates.size()) : linking(i - 1, i));
    const bool same = tree.plainText() == plain;
    const bool alike = original.showsTheSameTextAs(tree);
    if (alike) require(same, "the trees tell alike renderings that differ");
    require(tree.showsTheSameTextAs(original.shown()) == alike, "what the tree shows tells otherwise than the tree");
    require(links::showsTheSame(original, tree) == same, "the check differs from the renderings");
  }
  require(CmarkTree(links::linkifyingBareURLs(text)).plainText() == plain, "linking changed what shows");
}

}  // namespace varn::markdown::fuzzing
