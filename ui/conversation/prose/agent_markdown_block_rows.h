#pragma once
// What the blocks model reads of a text's prepared sections, and what a
// settle's worker fills: the blocks kept as stretches of one pool, the
// sections, the look rows are made for, a label's painting and the fonts the
// rows' estimates measure. The sections are prepared and their rows made in
// agent_markdown_block_rows.cpp (on any thread); the model
// (agent_markdown_blocks_model.cpp) takes them. Private to the prose views.

#include <QColor>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/markdown_blocks.h"
#include "markdown/paint_runs.h"
#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/prose/prose_painting.h"

namespace varn::ui {

class ConversationEnvironment;

// A stretch of the kept texts' pool.
struct KeptSpan {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};
// A drawn block as it is kept for every model of its text: its texts
// (HTML, runs, code, a table's source) as stretches of one pool that the
// sections hold, so that a long reply's blocks lie together in a few large
// allocations instead of among the freed nodes of the parse they came from.
struct AgentMarkdownBlocksModel::Block {
  struct Run {
    KeptSpan text;
    std::optional<KeptSpan> url;
    markdown::PaintRun::Kind kind = markdown::PaintRun::Kind::body;
    bool strong = false;
    bool emphasis = false;
    bool strike = false;
    bool beginsWebLink = false;
  };
  const std::string* pool = nullptr;
  const std::vector<Run>* allRuns = nullptr;
  markdown::MarkdownBlock::Kind kind = markdown::MarkdownBlock::Kind::paragraph;
  int level = 0;
  KeptSpan html;
  KeptSpan code;
  KeptSpan table;
  // A table's source read as its view draws it, once, as the sections were
  // prepared.
  std::shared_ptr<const ReadTable> readTable;
  std::optional<KeptSpan> language;
  KeptSpan plainSpan;  // the runs' texts, which lie one after another in the pool
  std::uint32_t firstRun = 0;
  std::uint32_t runCount = 0;

  std::string_view text(KeptSpan span) const { return std::string_view(*pool).substr(span.at, span.size); }
  std::string_view htmlText() const { return text(html); }
  std::string_view codeText() const { return text(code); }
  std::string_view tableText() const { return text(table); }
  std::optional<std::string> languageText() const {
    return language ? std::optional<std::string>(std::string(text(*language))) : std::nullopt;
  }
  std::span<const Run> keptRuns() const { return std::span<const Run>(*allRuns).subspan(firstRun, runCount); }
  std::size_t plainBytes() const { return plainSpan.size; }
  std::string_view plainText() const { return text(plainSpan); }
  std::string plain() const { return std::string(plainText()); }
  markdown::PaintRun run(std::size_t i) const {
    const Run& kept = keptRuns()[i];
    markdown::PaintRun out;
    out.text = std::string(text(kept.text));
    out.kind = kept.kind;
    if (kept.url) out.url = std::string(text(*kept.url));
    out.strong = kept.strong;
    out.emphasis = kept.emphasis;
    out.strike = kept.strike;
    out.beginsWebLink = kept.beginsWebLink;
    return out;
  }
  std::vector<markdown::PaintRun> runs() const {
    std::vector<markdown::PaintRun> out;
    out.reserve(runCount);
    for (std::size_t i = 0; i < runCount; ++i) out.push_back(run(i));
    return out;
  }
};
// A section as it is kept: a container (list, item, quote) as the few
// numbers the rows read from it, so that it does not cost a whole block,
// and the blocks drawn as they are.
struct KeptSection {
  struct Step {
    markdown::MarkdownBlock::Kind kind = markdown::MarkdownBlock::Kind::paragraph;
    int depth = 0;
    int level = 0;
    int itemNumber = 0;
    bool ordered = false;
    bool tight = false;
    std::ptrdiff_t drawn = -1;  // its block in `blocks`; none for a container
    char delimiter = '.';
    std::optional<bool> taskChecked;  // a task-list item's state
  };
  std::vector<Step> steps;
  std::vector<AgentMarkdownBlocksModel::Block> blocks;
  double topGap = 0;
};

// The sections' blocks and the pool and runs they read, filled together.
struct KeptBlocks {
  KeptBlocks() = default;
  KeptBlocks(const KeptBlocks&) = delete;  // its blocks point into it
  KeptBlocks& operator=(const KeptBlocks&) = delete;

  std::vector<KeptSection> sections;
  std::string pool;
  std::vector<AgentMarkdownBlocksModel::Block::Run> runs;

  KeptSpan keep(std::string_view text) {
    const KeptSpan span{static_cast<std::uint32_t>(pool.size()), static_cast<std::uint32_t>(text.size())};
    pool.append(text);
    return span;
  }
};
struct BlockRowsLook {
  bool userBubble = false;
  bool processText = false;
  double bodyPointSize = 17;
  std::optional<QColor> baseInk;
  bool marksAll = false;  // text a user approves: every control a mark
  friend bool operator==(const BlockRowsLook&, const BlockRowsLook&) = default;
};
struct PreparedSections {
  std::string source;
  // The rows made with them, and the look they were made for.
  struct Rows {
    BlockRowsLook look;
    std::vector<AgentMarkdownBlocksModel::Row> rows;
  };
  std::optional<Rows> rows;
  KeptBlocks kept;
  const std::vector<KeptSection>& sections() const { return kept.sections; }
  // The painter's runs of each block drawn in pieces (its pieces' rows read
  // them at once, where other labels read theirs when first drawn), by
  // section and block.
  std::map<std::pair<std::size_t, std::size_t>, std::optional<std::vector<markdown::PaintRun>>> painted;
  bool userBubble = false;
};
struct AgentMarkdownBlocksModel::Label {
  // The block a long block's pieces are painted from, kept by the sections
  // it lies in (which every model of the same text shares, and the model
  // holds while its rows stand) rather than copied; none for the painting
  // that the rows of whole blocks share, which read their own.
  const Block* block = nullptr;
  const std::optional<std::vector<markdown::PaintRun>>* prepainted = nullptr;
  prose::ProsePainting painting;
  // The runs the painter reads from the HTML (none where it paints
  // nothing, or for the user bubble, which paints nothing by hand), read
  // when first needed; and where each run of those drawn begins.
  mutable std::optional<std::optional<std::vector<markdown::PaintRun>>> painted;
  mutable std::vector<std::size_t> starts;
  const std::optional<std::vector<markdown::PaintRun>>& paintedRuns() const {
    if (prepainted) return *prepainted;
    if (!painted) {
      painted = painting.userBubble ? std::nullopt : markdown::AgentClosedMarkdown::paintedRuns(block->htmlText());
    }
    return *painted;
  }
  // Where each drawn run begins in `drawn`.
  const std::vector<std::size_t>& runStarts() const {
    const auto& painted = paintedRuns();
    const std::size_t count = painted ? painted->size() : block->runCount;
    if (starts.size() != count) {
      starts.clear();
      starts.reserve(count);
      std::size_t at = 0;
      for (std::size_t i = 0; i < count; ++i) {
        starts.push_back(at);
        at += painted ? (*painted)[i].text.size() : block->keptRuns()[i].text.size;
      }
    }
    return starts;
  }
  // The drawn runs' text from `from` to `to`, as runs: those the painter
  // read, else the block's own, made only for the stretch.
  std::vector<markdown::PaintRun> stretch(std::size_t from, std::size_t to) const {
    const auto& painted = paintedRuns();
    const std::size_t count = painted ? painted->size() : block->runCount;
    const auto size = [&](std::size_t i) { return painted ? (*painted)[i].text.size() : block->keptRuns()[i].text.size; };
    runStarts();
    std::vector<markdown::PaintRun> out;
    auto i = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), from) - starts.begin());
    i = i > 0 ? i - 1 : 0;
    for (; i < count && starts[i] < to; ++i) {
      const std::size_t begin = std::max(from, starts[i]) - starts[i];
      const std::size_t end = std::min(to, starts[i] + size(i)) - starts[i];
      if (end <= begin) continue;
      markdown::PaintRun run = painted ? (*painted)[i] : block->run(i);
      run.text = run.text.substr(begin, end - begin);
      if (begin > 0) run.beginsWebLink = false;  // a link's globe stands before its first piece only
      out.push_back(std::move(run));
    }
    return out;
  }
  // The text a long block's pieces cut, whole (the pieces' rows read theirs
  // from it); empty for a block drawn whole.
  std::string drawn;
};
// The fonts a label's runs are drawn in, as the painter picks them (strong
// semibold, emphasis italic, code monospaced and smaller), by style (strong
// 1, emphasis 2, code 4), measured for the estimate once per body size and
// style, when a run of that style is first met: measuring a font loads its
// engine, and a text's runs use few of the eight.
struct RunFonts {
  double size = 0;
  std::array<const FontAdvances*, 8> fonts{};

  const FontAdvances* of(std::size_t style) {
    if (!fonts[style]) {
      const bool code = (style & 4) != 0;
      fonts[style] = &advancesOf(prose::systemFont(size * (code ? prose::kCodeSpanScale : 1.0),
                                                   (style & 1) != 0 ? FontWeight::semibold : FontWeight::regular,
                                                   code, (style & 2) != 0));
    }
    return fonts[style];
  }
};

RunFonts& runFonts(double size);

// The look agent prose's rows take in `environment` (the bubble's is set by
// its model).
BlockRowsLook rowsLook(const ConversationEnvironment& environment, bool processText, bool footnote);

// Agent prose's, or the bubble's, rows of `taken` as they look with `look`.
void makeRows(const PreparedSections& taken, const BlockRowsLook& look,
              std::vector<AgentMarkdownBlocksModel::Row>& rows);

inline std::size_t textLineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace varn::ui
