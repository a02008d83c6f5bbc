#include "ui/conversation/prose/agent_markdown_blocks_model.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>

#include "markdown/agent_markdown_sections.h"
#include "markdown/cmark_tree.h"
#include "markdown/markdown_blocks.h"
#include "markdown/message_text.h"
#include "markdown/paint_runs.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/message/message_text_selection.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/prose/prose_painting.h"
#include "ui/theme/markdown_theme.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui {

namespace {

using markdown::MarkdownBlock;

struct Container {
  MarkdownBlock::Kind kind;
  int depth;
  bool tight;
  bool ordered;
  int itemNumber;
  int level;
  bool firstChildPending;  // an item whose first block has not come yet
  BlockMargins margins;
  char delimiter;
  std::optional<bool> taskChecked;
};

// Agent prose cut after its headings, the lower ones' gap the theme's.
std::vector<markdown::AgentMarkdownSectionBlocks> proseSections(const markdown::CmarkTree& tree) {
  return markdown::AgentMarkdownSections::sectionBlocks(tree, tokens::md_paragraph::afterHeadingGap);
}

MarkdownBlockKind themeKind(MarkdownBlock::Kind kind) {
  switch (kind) {
    case MarkdownBlock::Kind::blockQuote:
      return MarkdownBlockKind::blockquote;
    case MarkdownBlock::Kind::list:
      return MarkdownBlockKind::list;
    case MarkdownBlock::Kind::listItem:
      return MarkdownBlockKind::listItem;
    default:
      return MarkdownBlockKind::paragraph;
  }
}

std::string plainOf(const std::vector<markdown::PaintRun>& runs) {
  std::string out;
  for (const auto& run : runs) out += run.text;
  return out;
}


std::size_t lineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}


}  // namespace

namespace {

bool isContainer(MarkdownBlock::Kind kind) {
  return kind == MarkdownBlock::Kind::list || kind == MarkdownBlock::Kind::listItem ||
         kind == MarkdownBlock::Kind::blockQuote;
}

// A stretch of the kept texts' pool.
struct Span {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};

}  // namespace

// A drawn block as it is kept for every model of its text: its texts
// (HTML, runs, code, a table's source) as stretches of one pool that the
// sections hold, so that a long reply's blocks lie together in a few large
// allocations instead of among the freed nodes of the parse they came from.
struct AgentMarkdownBlocksModel::Block {
  struct Run {
    Span text;
    std::optional<Span> url;
    markdown::PaintRun::Kind kind = markdown::PaintRun::Kind::body;
    bool strong = false;
    bool emphasis = false;
    bool strike = false;
    bool beginsWebLink = false;
  };
  const std::string* pool = nullptr;
  const std::vector<Run>* allRuns = nullptr;
  MarkdownBlock::Kind kind = MarkdownBlock::Kind::paragraph;
  int level = 0;
  Span html;
  Span code;
  Span table;
  std::optional<Span> language;
  Span plainSpan;  // the runs' texts, which lie one after another in the pool
  std::uint32_t firstRun = 0;
  std::uint32_t runCount = 0;

  std::string_view text(Span span) const { return std::string_view(*pool).substr(span.at, span.size); }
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

namespace {

using Block = AgentMarkdownBlocksModel::Block;
using Row = AgentMarkdownBlocksModel::Row;

// A section as it is kept: a container (list, item, quote) as the few
// numbers the rows read from it, so that it does not cost a whole block,
// and the blocks drawn as they are.
struct KeptSection {
  struct Step {
    MarkdownBlock::Kind kind = MarkdownBlock::Kind::paragraph;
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
  std::vector<Block> blocks;
  double topGap = 0;
};

// The sections' blocks and the pool and runs they read, filled together.
struct Kept {
  Kept() = default;
  Kept(const Kept&) = delete;  // its blocks point into it
  Kept& operator=(const Kept&) = delete;

  std::vector<KeptSection> sections;
  std::string pool;
  std::vector<Block::Run> runs;

  Span keep(std::string_view text) {
    const Span span{static_cast<std::uint32_t>(pool.size()), static_cast<std::uint32_t>(text.size())};
    pool.append(text);
    return span;
  }
};

void keep(std::vector<markdown::AgentMarkdownSectionBlocks> sections, Kept& into) {
  // Sized first, so that each grows once.
  std::size_t bytes = 0;
  std::size_t runs = 0;
  for (const auto& section : sections) {
    for (const MarkdownBlock& block : section.blocks) {
      if (isContainer(block.kind)) continue;
      bytes += block.html.size() + block.code.size() + block.tableMarkdown.size() + block.language.value_or("").size();
      for (const auto& run : block.runs) bytes += run.text.size() + run.url.value_or("").size();
      runs += block.runs.size();
    }
  }
  into.pool.reserve(bytes);
  into.runs.reserve(runs);
  into.sections.reserve(sections.size());
  for (auto& section : sections) {
    KeptSection& kept = into.sections.emplace_back();
    kept.topGap = section.topGap;
    kept.steps.reserve(section.blocks.size());
    std::size_t drawn = 0;
    for (const MarkdownBlock& block : section.blocks) drawn += isContainer(block.kind) ? 0 : 1;
    kept.blocks.reserve(drawn);
    for (MarkdownBlock& block : section.blocks) {
      KeptSection::Step step{block.kind,    block.depth, block.level, block.itemNumber, block.ordered,
                             block.tight,   -1,          block.delimiter, block.taskChecked};
      if (!isContainer(block.kind)) {
        step.drawn = static_cast<std::ptrdiff_t>(kept.blocks.size());
        Block& out = kept.blocks.emplace_back();
        out.pool = &into.pool;
        out.allRuns = &into.runs;
        out.kind = block.kind;
        out.level = block.level;
        out.html = into.keep(block.html);
        out.code = into.keep(block.code);
        out.table = into.keep(block.tableMarkdown);
        if (block.language) out.language = into.keep(*block.language);
        out.firstRun = static_cast<std::uint32_t>(into.runs.size());
        out.runCount = static_cast<std::uint32_t>(block.runs.size());
        // The runs' texts one after another, so that the block's plain text
        // is read where it lies; their links' targets after them.
        const auto plainAt = static_cast<std::uint32_t>(into.pool.size());
        for (const markdown::PaintRun& run : block.runs) {
          Block::Run& keptRun = into.runs.emplace_back();
          keptRun.text = into.keep(run.text);
          keptRun.kind = run.kind;
          keptRun.strong = run.strong;
          keptRun.emphasis = run.emphasis;
          keptRun.strike = run.strike;
          keptRun.beginsWebLink = run.beginsWebLink;
        }
        out.plainSpan = Span{plainAt, static_cast<std::uint32_t>(into.pool.size()) - plainAt};
        for (std::size_t i = 0; i < block.runs.size(); ++i) {
          if (block.runs[i].url) into.runs[out.firstRun + i].url = into.keep(*block.runs[i].url);
        }
      }
      kept.steps.push_back(step);
      block = MarkdownBlock();  // its texts go as soon as they are kept
    }
  }
}

}  // namespace

struct BlockRowsLook {
  bool userBubble = false;
  bool processText = false;
  double bodyPointSize = 17;
  std::optional<QColor> baseInk;
  friend bool operator==(const BlockRowsLook&, const BlockRowsLook&) = default;
};

struct PreparedSections {
  std::string source;
  // The rows made with them, and the look they were made for.
  struct Rows {
    BlockRowsLook look;
    std::vector<Row> rows;
  };
  std::optional<Rows> rows;
  Kept kept;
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

const std::string& preparedSource(const PreparedSectionsPointer& prepared) { return prepared->source; }

PreparedSectionsPointer prepareBubbleSections(std::string source, const markdown::CmarkTree& tree) {
  auto prepared = std::make_shared<PreparedSections>();
  prepared->userBubble = true;
  // One section, and no painter's runs: the bubble paints nothing by hand.
  std::vector<markdown::AgentMarkdownSectionBlocks> one;
  one.push_back(markdown::AgentMarkdownSectionBlocks{markdown::markdownBlocks(tree), 0});
  keep(std::move(one), prepared->kept);
  prepared->source = std::move(source);
  return prepared;
}

namespace {

void makeRows(const PreparedSections& taken, const BlockRowsLook& look, std::vector<Row>& rows);

// The parse is gone before the blocks are kept, so that they do not lie
// among its freed nodes.
PreparedSectionsPointer preparedProse(std::string source, std::vector<markdown::AgentMarkdownSectionBlocks> blocks,
                                      const BlockRowsLook* rowsFor = nullptr) {
  auto prepared = std::make_shared<PreparedSections>();
  keep(std::move(blocks), prepared->kept);
  for (std::size_t s = 0; s < prepared->sections().size(); ++s) {
    const KeptSection& section = prepared->sections()[s];
    for (std::size_t b = 0; b < section.steps.size(); ++b) {
      if (section.steps[b].drawn < 0) continue;
      const Block& block = section.blocks[static_cast<std::size_t>(section.steps[b].drawn)];
      const bool labelled = block.kind == MarkdownBlock::Kind::paragraph || block.kind == MarkdownBlock::Kind::heading;
      if (!labelled || block.plainBytes() <= markdown::MessageText::kPieceBytes) continue;
      prepared->painted.emplace(std::make_pair(s, b), markdown::AgentClosedMarkdown::paintedRuns(block.htmlText()));
    }
  }
  prepared->source = std::move(source);
  if (rowsFor) {
    prepared->rows.emplace();
    prepared->rows->look = *rowsFor;
    makeRows(*prepared, *rowsFor, prepared->rows->rows);
  }
  return prepared;
}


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
RunFonts& runFonts(double size) {
  static std::map<double, RunFonts> sizes;
  // A reply's rows are mostly of one size: the last one found is asked again.
  static RunFonts* last = nullptr;
  if (last && last->size == size) return *last;
  auto found = sizes.find(size);
  if (found == sizes.end()) found = sizes.emplace(size, RunFonts{size, {}}).first;
  last = &found->second;
  return *last;
}

}  // namespace

PreparedSectionsPointer prepareSections(std::string source, bool userBubble) {
  if (userBubble) {
    const markdown::CmarkTree tree(source);
    return prepareBubbleSections(std::move(source), tree);
  }
  auto tree = std::make_unique<const markdown::CmarkTree>(source);
  return prepareSections(std::move(source), std::move(tree));
}

PreparedSectionsPointer prepareSections(std::string source, std::unique_ptr<const markdown::CmarkTree> tree) {
  std::vector<markdown::AgentMarkdownSectionBlocks> blocks = proseSections(*tree);
  tree.reset();
  return preparedProse(std::move(source), std::move(blocks));
}

PreparedSectionsPointer prepareSections(std::string source, std::unique_ptr<const markdown::CmarkTree> tree,
                                        const BlockRowsLook& rowsFor) {
  std::vector<markdown::AgentMarkdownSectionBlocks> blocks = proseSections(*tree);
  tree.reset();
  return preparedProse(std::move(source), std::move(blocks), &rowsFor);
}

namespace {

BlockRowsLook rowsLook(const ConversationEnvironment& environment, bool processText, bool footnote) {
  const double scale = environment.theme().textScale();
  return BlockRowsLook{false, processText,
                       footnote ? prose::proseFootnotePointSize(scale) : prose::proseBodyPointSize(scale),
                       environment.agentProseInk()};
}

}  // namespace

std::shared_ptr<const BlockRowsLook> agentProseRowsLook(const ConversationEnvironment& environment, bool processText,
                                                        bool footnote) {
  return std::make_shared<const BlockRowsLook>(rowsLook(environment, processText, footnote));
}

namespace {

// Agent prose's, or the bubble's, rows of `taken` as they look with `look`:
// on any thread (nothing in them is an object of Qt's, nor read from the
// theme object), so that a settle's worker makes them with the sections.
void makeRows(const PreparedSections& taken, const BlockRowsLook& look, std::vector<Row>& rows) {
  using Label = AgentMarkdownBlocksModel::Label;
  using Kind = AgentMarkdownBlocksModel::Kind;
  const MarkdownTheme& style = look.userBubble ? userBubbleTheme() : look.processText ? tolmProcessTheme() : tolmTheme();
  const double body = look.bodyPointSize;
  const std::vector<KeptSection>& sections = taken.sections();
  // A row a drawn block (a long paragraph's pieces add a few): a long
  // reply's rows run to megabytes, which growing would touch twice over
  // in fresh pages.
  std::size_t drawnBlocks = 0;
  for (const KeptSection& section : sections) drawnBlocks += section.blocks.size();
  rows.reserve(drawnBlocks);
  // The paintings of blocks drawn whole, by heading level (0: paragraphs).
  std::map<int, std::shared_ptr<const Label>> styles;
  // The list markers' metrics by nesting level (from 1), measured once.
  std::vector<BulletMetrics> bullets;
  const auto bulletOf = [&](int level) -> const BulletMetrics& {
    while (bullets.size() < static_cast<std::size_t>(level)) {
      bullets.push_back(bulletMetrics(static_cast<int>(bullets.size()) + 1, body));
    }
    return bullets[static_cast<std::size_t>(level) - 1];
  };
  for (std::size_t s = 0; s < sections.size(); ++s) {
    std::vector<Container> open;
    bool firstOfSection = true;
    // The margins met since the last row: its own bottom, the bottoms of
    // the containers that closed after it and the tops of those that
    // opened; the next row's gap is the largest of them and its own top.
    double gap = 0;
    for (std::size_t b = 0; b < sections[s].steps.size(); ++b) {
      const KeptSection::Step& step = sections[s].steps[b];
      while (!open.empty() && step.depth <= open.back().depth) {
        gap = std::max(gap, open.back().margins.bottom.value_or(0));
        open.pop_back();
      }
      if (step.drawn < 0) {
        const BlockMargins margins = containerMargins(style, themeKind(step.kind));
        open.push_back(Container{step.kind, step.depth, step.tight, step.ordered, step.itemNumber, step.level,
                                 step.kind == MarkdownBlock::Kind::listItem, margins, step.delimiter,
                                 step.taskChecked});
        gap = std::max(gap, margins.top.value_or(0));
        continue;
      }
      const Block& block = sections[s].blocks[static_cast<std::size_t>(step.drawn)];
      // Made where it stands, as nearly every block is one row.
      Row& row = rows.emplace_back();
      row.section = static_cast<int>(s);
      row.block = &block;
      row.userBubble = look.userBubble;
      int lists = 0;
      // The nearest list decides: a bulleted list inside a numbered one
      // has the bulleted margins.
      bool numbered = false;
      bool tightList = false;
      for (const Container& container : open) {
        if (container.kind == MarkdownBlock::Kind::list) {
          ++lists;
          tightList = container.tight;
          numbered = container.ordered;
        }
        if (container.kind == MarkdownBlock::Kind::blockQuote) ++row.quoteDepth;
      }
      row.insideMarkdownQuote = row.quoteDepth > 0;
      const BulletMetrics& bullet = bulletOf(std::max(1, lists));
      row.bulletWidth = bullet.minimumWidth + bullet.trailingPadding;
      row.indent = lists * row.bulletWidth +
                   row.quoteDepth * (tokens::md_blockquote_marker::width + tokens::md_blockquote_marker::contentGap);
      for (Container& container : open) {
        if (container.kind != MarkdownBlock::Kind::listItem || !container.firstChildPending) continue;
        container.firstChildPending = false;
        if (container.taskChecked) {
          // A task item shows its state where a bullet or number stands.
          row.taskChecked = container.taskChecked;
          row.bullet = *container.taskChecked ? "checkmark.circle.fill" : "circle";
          row.bulletSize = body;
        } else if (container.ordered) {
          row.bullet = std::to_string(container.itemNumber) + container.delimiter;
          row.bulletNumbered = true;
          row.bulletSize = body;
        } else {
          row.bullet = container.level >= 0 ? bullet.symbol : "";
          row.bulletSize = bullet.pointSize;
        }
      }
      BlockMargins margins;
      prose::ProsePainting painting;
      painting.bodyPointSize = body;
      painting.processText = look.processText;
      painting.baseInk = look.baseInk;
      painting.userBubble = look.userBubble;
      double pull = 0;  // a bubble's heading is pulled up
      SelectionSpec selection;  // none but for a paragraph's or heading's label
      switch (block.kind) {
        case MarkdownBlock::Kind::heading: {
          const HeadingStyle heading = headingStyle(style, block.level);
          row.kind = Kind::heading;
          row.level = block.level;
          margins = heading.margins;
          if (heading.label) {
            painting.bodyScale = heading.label->bodyScale;
            painting.headingWeight = heading.label->headingWeight;
            painting.lineSpacing = 4;
          } else {
            painting.bodyScale = heading.inlineStyle.relativeSize.value_or(1);
            painting.headingWeight = heading.inlineStyle.weight;
            pull = heading.topPadding;
          }
          selection = heading.selection;
          break;
        }
        case MarkdownBlock::Kind::paragraph: {
          const ParagraphStyle paragraph = paragraphStyle(style, numbered, row.insideMarkdownQuote);
          margins = paragraph.margins;
          selection = paragraph.selection;
          // The paragraphs of a tight list's items sit at the items' own gap.
          if (tightList) margins = {tokens::md_list::itemTopGap, 0};
          row.kind = Kind::paragraph;
          painting.lineSpacing =
              look.userBubble ? tokens::md_user_bubble::paragraphLineGap : tokens::md_paragraph::lineGap;
          break;
        }
        case MarkdownBlock::Kind::codeBlock:
          row.kind = Kind::code;
          margins = look.userBubble ? BlockMargins{0, tokens::md_user_bubble::codeBottomGap}
                                : BlockMargins{tokens::md_code_block::topGap, 12};
          break;
        case MarkdownBlock::Kind::table:
          row.kind = Kind::table;
          margins = look.userBubble ? BlockMargins{0, tokens::md_user_bubble::tableBottomGap}
                                : BlockMargins{tokens::md_table::topGap, 12};
          break;
        case MarkdownBlock::Kind::thematicBreak:
          row.kind = Kind::rule;
          margins = {tokens::md_thematic_break::verticalGap, tokens::md_thematic_break::verticalGap};
          break;
        case MarkdownBlock::Kind::htmlBlock:
          row.kind = Kind::omitted;  // raw HTML is not drawn
          break;
        case MarkdownBlock::Kind::blockQuote:
        case MarkdownBlock::Kind::list:
        case MarkdownBlock::Kind::listItem:
          break;
      }
      row.selectionPointSize = conversation::MessageBlockSelection::selectionPointSize(selection.pointSize, body);
      row.selectionSemibold = selection.semibold;
      if (row.kind == Kind::omitted) continue;  // drawn as nothing, between margins that meet across it
      // Neighbouring margins collapse into the larger; a section's first
      // row starts at its own gap.
      row.spacing = (firstOfSection ? sections[s].topGap : std::max(gap, margins.top.value_or(0))) + pull;
      gap = margins.bottom.value_or(0);
      firstOfSection = false;
      if (!row.drawsLabel()) continue;
      row.pointSize = painting.bodyPointSize * painting.bodyScale;
      row.lineSpacing = painting.lineSpacing;
      if (block.plainBytes() <= markdown::MessageText::kPieceBytes &&
          block.runCount <= markdown::MessageText::kPieceRuns) {
        // A block drawn whole reads its own block: its rows share the
        // painting of their kind.
        std::shared_ptr<const Label>& shared = styles[block.kind == MarkdownBlock::Kind::heading ? block.level : 0];
        if (!shared) {
          auto style = std::make_shared<Label>();
          style->painting = painting;
          shared = std::move(style);
        }
        row.paint = shared;
        continue;
      }
      auto label = std::make_shared<Label>();
      label->painting = painting;
      label->block = &block;
      // A long paragraph: a row per piece of the text it draws, the
      // first with the block's gap and marker.
      if (const auto found = taken.painted.find({s, b}); found != taken.painted.end()) {
        label->prepainted = &found->second;
      }
      label->drawn = label->paintedRuns() ? plainOf(*label->paintedRuns()) : block.plain();
      const auto pieces = markdown::MessageText::pieces(label->drawn, label->runStarts());
      const Row whole = std::move(row);
      rows.pop_back();
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        Row piece = whole;
        piece.paint = label;
        piece.from = pieces[p].begin;
        piece.to = pieces[p].end;
        if (p > 0) {
          piece.spacing = 0;
          piece.bullet.clear();
          piece.taskChecked.reset();
        }
        rows.push_back(std::move(piece));
      }
    }
  }
}

}  // namespace

AgentMarkdownBlocksModel::AgentMarkdownBlocksModel(QObject* parent) : QAbstractListModel(parent) {}
AgentMarkdownBlocksModel::~AgentMarkdownBlocksModel() = default;

QObject* AgentMarkdownBlocksModel::environment() const { return environment_; }

void AgentMarkdownBlocksModel::setEnvironment(QObject* environment) {
  auto* value = qobject_cast<ConversationEnvironment*>(environment);
  if (value == environment_) return;
  if (environment_) disconnect(&environment_->theme(), nullptr, this, nullptr);
  environment_ = value;
  if (environment_) {
    connect(&environment_->theme(), &ThemeObject::appearanceChanged, this, &AgentMarkdownBlocksModel::rebuild);
    connect(&environment_->theme(), &ThemeObject::textScaleChanged, this, &AgentMarkdownBlocksModel::rebuild);
    connect(environment_, &ConversationEnvironment::agentProseInkChanged, this, &AgentMarkdownBlocksModel::rebuild);
  }
  Q_EMIT environmentChanged();
  rebuild();
}

QString AgentMarkdownBlocksModel::source() const { return qs(source_); }

void AgentMarkdownBlocksModel::setSource(const QString& source) {
  const std::string value = source.toStdString();
  if (value == source_) return;  // an unchanged text is not cut again
  source_ = value;
  Q_EMIT sourceChanged();
  rebuild();
}

void AgentMarkdownBlocksModel::setProcessText(bool processText) {
  if (processText == processText_) return;
  processText_ = processText;
  Q_EMIT processTextChanged();
  rebuild();
}

void AgentMarkdownBlocksModel::setFootnote(bool footnote) {
  if (footnote == footnote_) return;
  footnote_ = footnote;
  Q_EMIT footnoteChanged();
  rebuild();
}

void AgentMarkdownBlocksModel::setUserBubble(bool userBubble) {
  if (userBubble == userBubble_) return;
  userBubble_ = userBubble;
  Q_EMIT userBubbleChanged();
  rebuild();
}

QVariant AgentMarkdownBlocksModel::prepared() const {
  return prepared_ ? QVariant::fromValue(prepared_) : QVariant();
}

void AgentMarkdownBlocksModel::setPrepared(const QVariant& prepared) {
  PreparedSectionsPointer value = prepared.value<PreparedSectionsPointer>();
  if (value == prepared_) return;
  prepared_ = std::move(value);
  Q_EMIT preparedChanged();
  // Rows made already stand when the sections are those of the text they
  // were made of; given no text, the sections bring theirs.
  if (source_.empty() && prepared_ != drawn_) rebuild();
}

void AgentMarkdownBlocksModel::componentComplete() {
  building_ = false;
  rebuild();
}

void AgentMarkdownBlocksModel::rebuild() {
  if (building_) return;  // its properties are still arriving
  beginResetModel();
  made_.clear();
  rows_ = &made_;
  labels_.clear();
  sections_ = 0;
  if (environment_) {
    const ThemeObject& theme = environment_->theme();
    BlockRowsLook look = rowsLook(*environment_, processText_, footnote_);
    if (userBubble_) {
      look.userBubble = true;
      look.baseInk = theme.color(QStringLiteral("bubbleUserForeground"));
    }
    // The bubble's text is one section: only agent prose opens a section
    // after each heading. Either way the text is parsed once.
    // The sections given are taken when they are of this text in this form;
    // else the model's own parse of it, made once for all its rebuilds.
    // Given no text, the given sections' own text is drawn.
    const auto serves = [&](const PreparedSectionsPointer& given) {
      return given && given->userBubble == userBubble_ && (source_.empty() || given->source == source_);
    };
    if (!serves(prepared_) && !serves(parsed_)) {
      if (!source_.empty()) ++parses_;  // an empty text costs nothing
      parsed_ = prepareSections(source_, userBubble_);
    }
    drawn_ = serves(prepared_) ? prepared_ : parsed_;
    if (drawn_ != parsed_) parsed_.reset();
    sections_ = static_cast<int>(drawn_->sections().size());
    // Rows made with the sections for this look are taken as they are.
    if (drawn_->rows && drawn_->rows->look == look) {
      rows_ = &drawn_->rows->rows;
    } else {
      makeRows(*drawn_, look, made_);
    }
    labels_.resize(rows_->size());
  }
  endResetModel();
  Q_EMIT rowsChanged();
}

QVariant AgentMarkdownBlocksModel::label(std::size_t index) const {
  if (index >= rows_->size() || index >= labels_.size()) return {};
  const Row& row = (*rows_)[index];
  QVariant& label = labels_[index];
  if (label.isValid() || !row.paint || !environment_) return label;
  const Label& paint = *row.paint;
  const ThemeObject& theme = environment_->theme();
  if (row.from == 0 && row.to == std::string::npos) {
    // A block drawn whole: painted when the painter paints it, else ordinary.
    const std::optional<std::vector<markdown::PaintRun>> painted =
        paint.painting.userBubble ? std::nullopt : markdown::AgentClosedMarkdown::paintedRuns(row.block->htmlText());
    std::optional<StyledText> text = painted ? prose::paintedText(*painted, paint.painting, theme) : std::nullopt;
    label = QVariant::fromValue(text ? std::move(*text) : prose::ordinaryBlock(row.block->runs(), paint.painting, theme));
  } else {
    const std::vector<markdown::PaintRun> runs = paint.stretch(row.from, row.to);
    std::optional<StyledText> text =
        paint.paintedRuns() ? prose::paintedText(runs, paint.painting, theme) : std::nullopt;
    if (!text) text = prose::ordinaryBlock(runs, paint.painting, theme);
    label = QVariant::fromValue(std::move(*text));
  }
  return label;
}

const char* AgentMarkdownBlocksModel::kindName(Kind kind) {
  switch (kind) {
    case Kind::paragraph:
      return "paragraph";
    case Kind::heading:
      return "heading";
    case Kind::code:
      return "code";
    case Kind::table:
      return "table";
    case Kind::rule:
      return "rule";
    case Kind::omitted:
      return "omitted";
  }
  return "";
}

std::string AgentMarkdownBlocksModel::Row::code() const {
  if (kind != Kind::code) return {};
  return userBubble ? userBubbleCodeText(block->codeText()) : std::string(block->codeText());
}

std::optional<std::string> AgentMarkdownBlocksModel::Row::language() const {
  return kind == Kind::code ? block->languageText() : std::nullopt;
}

std::string AgentMarkdownBlocksModel::Row::table() const {
  return kind == Kind::table ? std::string(block->tableText()) : "";
}

std::string AgentMarkdownBlocksModel::Row::plain() const {
  if (kind == Kind::code) return code();
  if (!drawsLabel()) return {};
  if (paint && !(from == 0 && to == std::string::npos)) return paint->drawn.substr(from, to - from);
  return block->plain();
}

double AgentMarkdownBlocksModel::estimatedLabelHeight(const Row& row, double inner) const {
  const bool whole = row.from == 0 && row.to == std::string::npos;
  // A block drawn whole is measured where its text lies, a piece where it
  // lies in the text its pieces cut.
  const std::string_view text = whole ? row.block->plainText()
                                      : std::string_view(row.paint->drawn).substr(row.from, row.to - row.from);
  // Each run counted in its own font: bold is wider than the body.
  RunFonts& fonts = runFonts(row.pointSize);
  std::vector<FontStretch>& stretches = stretches_;
  stretches.clear();
  const auto add = [&](std::size_t at, bool strong, bool emphasis, markdown::PaintRun::Kind kind) {
    const FontAdvances* font = fonts.of((strong ? 1 : 0) | (emphasis ? 2 : 0) | (prose::isCodeRun(kind) ? 4 : 0));
    if (!stretches.empty() && stretches.back().font == font) return;
    stretches.push_back({at, font});
  };
  if (whole) {
    std::size_t at = 0;
    for (const Block::Run& run : row.block->keptRuns()) {
      add(at, run.strong, run.emphasis, run.kind);
      at += run.text.size;
    }
  } else {
    const std::vector<std::size_t>& starts = row.paint->runStarts();
    const auto& painted = row.paint->paintedRuns();
    const std::span<const Block::Run> kept = row.block->keptRuns();
    std::size_t i = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), row.from) - starts.begin());
    i = i > 0 ? i - 1 : 0;
    for (; i < starts.size() && starts[i] < row.from + text.size(); ++i) {
      const std::size_t at = starts[i] > row.from ? starts[i] - row.from : 0;
      if (painted) {
        add(at, (*painted)[i].strong, (*painted)[i].emphasis, (*painted)[i].kind);
      } else {
        add(at, kept[i].strong, kept[i].emphasis, kept[i].kind);
      }
    }
  }
  // Plain prose keeps the sentence's mean, which fits it (the body font's,
  // measured once per size).
  const FontAdvances& body = *fonts.of(0);
  if (stretches.size() == 1 && stretches.front().font == &body) {
    return row.spacing + estimatedTextHeight(text, body, inner, row.lineSpacing);
  }
  return row.spacing + estimatedTextHeight(text, stretches, body, inner, row.lineSpacing);
}

double AgentMarkdownBlocksModel::estimatedHeight(int index, double width) const {
  if (index < 0 || static_cast<std::size_t>(index) >= rows_->size()) return 0;
  const Row& row = (*rows_)[static_cast<std::size_t>(index)];
  const double inner = std::max(1.0, width - row.indent);
  switch (row.kind) {
    case Kind::paragraph:
    case Kind::heading:
      return estimatedLabelHeight(row, inner);
    case Kind::code: {
      // A code card's header and insets, and its lines (the bubble's
      // without a final line break).
      std::string_view code = row.block->codeText();
      if (row.userBubble && !code.empty() && code.back() == '\n') code.remove_suffix(1);
      return row.spacing + 56 + 20.0 * static_cast<double>(lineCount(code));
    }
    case Kind::table:  // its rows
      return row.spacing + 12 + 36.0 * static_cast<double>(lineCount(row.block->tableText()) - 1);
    case Kind::rule:
      return row.spacing + 1;
    case Kind::omitted:
      break;
  }
  return 0;
}

int AgentMarkdownBlocksModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_->size());
}

QVariant AgentMarkdownBlocksModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(rows_->size())) return {};
  const Row& row = (*rows_)[static_cast<std::size_t>(index.row())];
  switch (role) {
    case kindRole: {
      static const std::array<QString, 6> names{
          QString::fromLatin1(kindName(Kind::paragraph)), QString::fromLatin1(kindName(Kind::heading)),
          QString::fromLatin1(kindName(Kind::code)),      QString::fromLatin1(kindName(Kind::table)),
          QString::fromLatin1(kindName(Kind::rule)),      QString::fromLatin1(kindName(Kind::omitted))};
      return names[static_cast<std::size_t>(row.kind)];
    }
    case labelRole:
      return label(static_cast<std::size_t>(index.row()));
    case codeRole:
      return qs(row.code());
    case languageRole:
      if (const auto language = row.language()) return qs(*language);
      return {};
    case tableRole:
      return qs(row.table());
    case indentRole:
      return row.indent;
    case bulletRole:
      return qs(row.bullet);
    case bulletSizeRole:
      return row.bulletSize;
    case bulletWidthRole:
      return row.bulletWidth;
    case quoteDepthRole:
      return row.quoteDepth;
    case insideMarkdownQuoteRole:
      return row.insideMarkdownQuote;
    case spacingRole:
      return row.spacing;
    case sectionRole:
      return row.section;
    case levelRole:
      return row.level;
    case plainRole:
      return qs(row.plain());
    case selectionPointSizeRole:
      return row.selectionPointSize ? QVariant(*row.selectionPointSize) : QVariant();
    case selectionSemiboldRole:
      return row.selectionSemibold;
    case drawsLabelRole:
      return row.drawsLabel();
    case drawsCodeRole:
      return row.kind == Kind::code;
    case drawsTableRole:
      return row.kind == Kind::table;
    case drawsRuleRole:
      return row.kind == Kind::rule;
    case omittedRole:
      return row.kind == Kind::omitted;
    case bulletNumberedRole:
      return row.bulletNumbered;
    default:
      return {};
  }
}

QHash<int, QByteArray> AgentMarkdownBlocksModel::roleNames() const {
  return {{kindRole, "kind"},       {labelRole, "label"},       {codeRole, "code"},
          {languageRole, "language"}, {tableRole, "table"},       {indentRole, "indent"},
          {bulletRole, "bullet"},   {bulletSizeRole, "bulletSize"}, {bulletWidthRole, "bulletWidth"},
          {quoteDepthRole, "quoteDepth"}, {insideMarkdownQuoteRole, "insideMarkdownQuote"}, {spacingRole, "spacing"}, {sectionRole, "section"},
          {levelRole, "level"},     {plainRole, "plain"}, {selectionPointSizeRole, "selectionPointSize"},
          {selectionSemiboldRole, "selectionSemibold"}, {drawsLabelRole, "drawsLabel"}, {drawsCodeRole, "drawsCode"},
          {drawsTableRole, "drawsTable"}, {drawsRuleRole, "drawsRule"}, {omittedRole, "omitted"},
          {bulletNumberedRole, "bulletNumbered"}};
}

}  // namespace varn::ui
