#include "ui/conversation/prose/agent_markdown_block_rows.h"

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
#include "ui/conversation/message_text_selection.h"
#include "ui/conversation/prose/markdown_table_model.h"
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

// Agent prose cut after its headings, the lower ones' gap the theme's; its
// parse taken apart as its blocks are read.
std::vector<markdown::AgentMarkdownSectionBlocks> proseSections(markdown::CmarkTree&& tree) {
  return markdown::AgentMarkdownSections::sectionBlocks(std::move(tree), tokens::md_paragraph::afterHeadingGap);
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

}  // namespace

namespace {

bool isContainer(MarkdownBlock::Kind kind) {
  return kind == MarkdownBlock::Kind::list || kind == MarkdownBlock::Kind::listItem ||
         kind == MarkdownBlock::Kind::blockQuote;
}

}  // namespace

namespace {

using Block = AgentMarkdownBlocksModel::Block;
using Row = AgentMarkdownBlocksModel::Row;

void keep(std::vector<markdown::AgentMarkdownSectionBlocks> sections, KeptBlocks& into) {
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
        if (block.kind == MarkdownBlock::Kind::table) out.readTable = ReadTable::of(block.tableMarkdown);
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
        out.plainSpan = KeptSpan{plainAt, static_cast<std::uint32_t>(into.pool.size()) - plainAt};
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

}  // namespace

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

PreparedSectionsPointer prepareSections(std::string source, bool userBubble) {
  // A long table's rows past what its view draws as cells stay out of the
  // tree.
  if (userBubble) {
    const auto tree = markdown::CmarkTree::withinCells(source, MarkdownTableModel::kCellLimit);
    return prepareBubbleSections(std::move(source), tree);
  }
  auto tree = std::make_unique<markdown::CmarkTree>(
      markdown::CmarkTree::withinCells(source, MarkdownTableModel::kCellLimit));
  return prepareSections(std::move(source), std::move(tree));
}

PreparedSectionsPointer prepareSections(std::string source, std::unique_ptr<markdown::CmarkTree> tree) {
  std::vector<markdown::AgentMarkdownSectionBlocks> blocks = proseSections(std::move(*tree));
  tree.reset();
  return preparedProse(std::move(source), std::move(blocks));
}

PreparedSectionsPointer prepareSections(std::string source, std::unique_ptr<markdown::CmarkTree> tree,
                                        const BlockRowsLook& rowsFor) {
  std::vector<markdown::AgentMarkdownSectionBlocks> blocks = proseSections(std::move(*tree));
  tree.reset();
  return preparedProse(std::move(source), std::move(blocks), &rowsFor);
}

BlockRowsLook rowsLook(const ConversationEnvironment& environment, bool processText, bool footnote) {
  const double scale = environment.theme().textScale();
  return BlockRowsLook{false, processText,
                       footnote ? prose::proseFootnotePointSize(scale) : prose::proseBodyPointSize(scale),
                       environment.agentProseInk()};
}

std::shared_ptr<const BlockRowsLook> agentProseRowsLook(const ConversationEnvironment& environment, bool processText,
                                                        bool footnote) {
  return std::make_shared<const BlockRowsLook>(rowsLook(environment, processText, footnote));
}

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
      painting.marksAll = look.marksAll;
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

}  // namespace varn::ui
