#include "markdown/markdown_blocks.h"

#include <cmark-gfm-core-extensions.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "markdown/cmark_tree.h"
#include "markdown/cmark_tree_impl.h"

namespace varn::markdown {

namespace {

bool isType(cmark_node* node, const char* type) { return std::strcmp(cmark_node_get_type_string(node), type) == 0; }

// The runs of a block's inlines, walked with an iterator: a style stack
// instead of recursion. `paintable` tells whether they hold a code span or
// a link, the only runs the painter draws its own way.
struct InlineRuns {
  std::vector<PaintRun> runs;
  bool paintable = false;
};
InlineRuns runsOf(cmark_node* block) {
  // A style as the stack holds it: its link by index into `urls`, so that
  // opening a span copies no text and runs compare links as numbers.
  struct Frame {
    bool strong = false;
    bool emphasis = false;
    bool strike = false;
    int url = -1;
  };
  std::vector<Frame> stack{Frame{}};
  std::vector<std::string> urls;
  InlineRuns out;
  std::vector<PaintRun>& runs = out.runs;
  // About two runs a styled child, the span and the text after it: a
  // paragraph of many spans grows its runs once, and one of plain lines,
  // whose texts and breaks make one run, reserves none.
  std::size_t styled = 0;
  for (cmark_node* child = cmark_node_first_child(block); child; child = cmark_node_next(child)) {
    const cmark_node_type type = cmark_node_get_type(child);
    styled += type != CMARK_NODE_TEXT && type != CMARK_NODE_SOFTBREAK && type != CMARK_NODE_LINEBREAK ? 1 : 0;
  }
  runs.reserve(2 * styled + 1);
  // Texts are appended where they lie in the tree: a run of one style grows
  // in place, and a new run copies its text once.
  int lastURL = -1;
  const auto append = [&](std::string_view text, PaintRun::Kind kind) {
    if (text.empty()) return;
    const Frame& style = stack.back();
    if (style.url >= 0 && kind == PaintRun::Kind::body) kind = PaintRun::Kind::link;
    if (!runs.empty()) {
      PaintRun& last = runs.back();
      // Neighbouring links to the same address make one run.
      const bool sameURL = lastURL == style.url || (lastURL >= 0 && style.url >= 0 &&
                                                    urls[static_cast<std::size_t>(lastURL)] ==
                                                        urls[static_cast<std::size_t>(style.url)]);
      if (last.kind == kind && kind != PaintRun::Kind::codeWhole && sameURL && last.strong == style.strong &&
          last.emphasis == style.emphasis && last.strike == style.strike) {
        last.text += text;
        return;
      }
    }
    PaintRun& run = runs.emplace_back();
    run.text = text;
    run.kind = kind;
    if (style.url >= 0) run.url = urls[static_cast<std::size_t>(style.url)];
    run.strong = style.strong;
    run.emphasis = style.emphasis;
    run.strike = style.strike;
    lastURL = style.url;
  };
  const auto open = [&](cmark_event_type event, auto&& styled) {
    if (event == CMARK_EVENT_ENTER) {
      Frame frame = stack.back();
      styled(frame);
      stack.push_back(frame);
    } else if (stack.size() > 1) {
      stack.pop_back();
    }
  };
  cmark_iter* iter = cmark_iter_new(block);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (node == block) continue;
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
        append(literalOf(node), PaintRun::Kind::body);
        break;
      case CMARK_NODE_CODE:
        out.paintable = true;
        append(literalOf(node), PaintRun::Kind::codeWhole);
        break;
      case CMARK_NODE_SOFTBREAK:
        append(" ", PaintRun::Kind::body);
        break;
      case CMARK_NODE_LINEBREAK:
        append("\n", PaintRun::Kind::body);
        break;
      case CMARK_NODE_HTML_INLINE:
        break;  // raw HTML is omitted, as in the safe HTML rendering
      case CMARK_NODE_EMPH:
        open(event, [](Frame& frame) { frame.emphasis = true; });
        break;
      case CMARK_NODE_STRONG:
        open(event, [](Frame& frame) { frame.strong = true; });
        break;
      case CMARK_NODE_LINK:
        out.paintable = true;
        open(event, [&](Frame& frame) {
          const char* url = cmark_node_get_url(node);
          frame.url = static_cast<int>(urls.size());
          urls.emplace_back(url ? url : "");
        });
        break;
      case CMARK_NODE_IMAGE:
        open(event, [](Frame&) {});  // an image shows its text: nothing is fetched for a reply
        break;
      default:
        if (isType(node, "strikethrough")) {
          open(event, [](Frame& frame) { frame.strike = true; });
        }
        break;
    }
  }
  cmark_iter_free(iter);
  return out;
}

// The plain text of everything inside a node, for containers too deep to
// lay out one by one.
std::vector<PaintRun> flattened(cmark_node* node) {
  PaintRun run;
  cmark_iter* iter = cmark_iter_new(node);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* inner = cmark_iter_get_node(iter);
    if (event != CMARK_EVENT_ENTER) continue;
    switch (cmark_node_get_type(inner)) {
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HEADING:
        if (!run.text.empty()) run.text += "\n";  // between blocks, not after the last
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_CODE_BLOCK:
        if (const char* literal = cmark_node_get_literal(inner)) run.text += literal;
        break;
      case CMARK_NODE_SOFTBREAK:
        run.text += " ";
        break;
      case CMARK_NODE_LINEBREAK:
        run.text += "\n";
        break;
      default:
        break;
    }
  }
  cmark_iter_free(iter);
  if (run.text.empty()) return {};
  return {std::move(run)};
}

// A paragraph's HTML as it stands on its own: cmark writes the paragraphs
// of a tight list's items without their "<p>", which the painter reads for
// a paragraph; the same inlines of a loose item have it.
std::string paragraphHTML(const CmarkTree::Impl& tree, cmark_node* node) {
  std::string html = renderHTML(tree, node);
  cmark_node* item = cmark_node_parent(node);
  cmark_node* list = item ? cmark_node_parent(item) : nullptr;
  if (cmark_node_get_type(node) != CMARK_NODE_PARAGRAPH || !list || cmark_node_get_type(list) != CMARK_NODE_LIST ||
      !cmark_node_get_list_tight(list)) {
    return html;
  }
  return "<p>" + html + "</p>\n";
}

struct Walk {
  const CmarkTree::Impl& tree;
  std::vector<MarkdownBlock> blocks;

  // The document's top-level blocks in turn, each freed once read when
  // `consume`: no container spans two of them.
  void run(bool consume) {
    cmark_node* document = tree.document.get();
    int topLevel = 0;
    for (cmark_node* top = cmark_node_first_child(document); top; ++topLevel) {
      cmark_node* const next = cmark_node_next(top);
      read(top, topLevel);
      if (consume) {
        cmark_node_unlink(top);
        cmark_node_free(top);
      }
      top = next;
    }
  }

  void read(cmark_node* top, int topLevel) {
    cmark_iter* iter = cmark_iter_new(top);
    // The open containers: depth, list nesting and item numbering follow
    // the iterator's enter and exit events.
    struct Open {
      cmark_node* node;
      int listLevel;
      int nextNumber;
      bool ordered;
      char delimiter = '.';
    };
    std::vector<Open> open;
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(iter);
      if (event == CMARK_EVENT_EXIT) {
        if (!open.empty() && open.back().node == node) open.pop_back();
        continue;
      }
      const int depth = static_cast<int>(open.size());
      const int listLevel = open.empty() ? 0 : open.back().listLevel;
      MarkdownBlock block;
      block.depth = depth;
      block.topLevel = topLevel;
      if (depth > kMaxNesting) {
        block.runs = flattened(node);
        blocks.push_back(std::move(block));
        cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
        continue;
      }
      switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
        case CMARK_NODE_HEADING: {
          const bool heading = cmark_node_get_type(node) == CMARK_NODE_HEADING;
          block.kind = heading ? MarkdownBlock::Kind::heading : MarkdownBlock::Kind::paragraph;
          if (heading) block.level = cmark_node_get_heading_level(node);
          InlineRuns inlines = runsOf(node);
          // The painter reads a block's HTML only for its code spans and
          // links: a block without them is not rendered.
          if (inlines.paintable) block.html = paragraphHTML(tree, node);
          block.runs = std::move(inlines.runs);
          blocks.push_back(std::move(block));
          cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);  // its inlines are read
          break;
        }
        case CMARK_NODE_CODE_BLOCK: {
          block.kind = MarkdownBlock::Kind::codeBlock;
          if (const char* literal = cmark_node_get_literal(node)) block.code = literal;
          const char* info = cmark_node_get_fence_info(node);
          if (info && info[0]) block.language = info;
          blocks.push_back(std::move(block));
          break;
        }
        case CMARK_NODE_HTML_BLOCK:
          block.kind = MarkdownBlock::Kind::htmlBlock;  // drawn as nothing: raw HTML is omitted
          blocks.push_back(std::move(block));
          break;
        case CMARK_NODE_THEMATIC_BREAK:
          block.kind = MarkdownBlock::Kind::thematicBreak;
          blocks.push_back(std::move(block));
          break;
        case CMARK_NODE_BLOCK_QUOTE:
          block.kind = MarkdownBlock::Kind::blockQuote;
          blocks.push_back(std::move(block));
          open.push_back(Open{node, listLevel, 0, false});
          break;
        case CMARK_NODE_LIST: {
          block.kind = MarkdownBlock::Kind::list;
          block.level = listLevel + 1;
          block.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
          block.listStart = cmark_node_get_list_start(node);
          block.tight = cmark_node_get_list_tight(node) != 0;
          if (cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM) block.delimiter = ')';
          open.push_back(Open{node, listLevel + 1, block.listStart, block.ordered, block.delimiter});
          blocks.push_back(std::move(block));
          break;
        }
        case CMARK_NODE_ITEM: {
          block.kind = MarkdownBlock::Kind::listItem;
          block.level = listLevel;
          if (!open.empty()) {
            block.ordered = open.back().ordered;
            if (block.ordered) block.itemNumber = open.back().nextNumber++;
            block.delimiter = open.back().delimiter;
          }
          if (isType(node, "tasklist")) block.taskChecked = cmark_gfm_extensions_get_tasklist_item_checked(node);
          blocks.push_back(std::move(block));
          open.push_back(Open{node, listLevel, 0, false});
          break;
        }
        default:
          if (isType(node, "table")) {
            block.kind = MarkdownBlock::Kind::table;
            block.tableMarkdown = renderCommonmark(node);
            if (const auto rest = tree.tableRest.find(node); rest != tree.tableRest.end()) {
              // The rows the parse left out, after the header, the delimiter
              // row and the rows kept (a line each as written out).
              std::size_t at = 0;
              for (std::size_t line = 0; line < rest->second.keptRows + 2 && at != std::string::npos; ++line) {
                at = block.tableMarkdown.find('\n', at);
                if (at != std::string::npos) ++at;
              }
              block.tableMarkdown.insert(std::min(at, block.tableMarkdown.size()), rest->second.rows);
            }
            blocks.push_back(std::move(block));
            cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
          } else if (cmark_node_first_child(node)) {
            open.push_back(Open{node, listLevel, 0, false});  // another container: walked through
          }
          break;
      }
    }
    cmark_iter_free(iter);
  }
};

}  // namespace

std::vector<MarkdownBlock> markdownBlocks(std::string_view markdown) { return markdownBlocks(CmarkTree(markdown)); }

std::vector<MarkdownBlock> markdownBlocks(const CmarkTree& tree) {
  Walk walk{tree.impl(), {}};
  walk.run(false);
  return std::move(walk.blocks);
}

std::vector<MarkdownBlock> markdownBlocks(CmarkTree&& tree) {
  Walk walk{tree.impl(), {}};
  walk.run(true);
  // No node of the table rows a parse left out stands any more.
  tree.impl().tableRest.clear();
  return std::move(walk.blocks);
}

namespace {

// A cell's inlines moved into a paragraph of their own, so that they render
// and read as a paragraph's. The cell is left empty.
MarkdownBlock cellBlock(const CmarkTree::Impl& tree, cmark_node* cell) {
  MarkdownBlock block;
  // The renderer looks at a paragraph's parent: it gets a document of its own.
  // Made in the tree's memory: freed with it, the cell's inlines are freed as
  // the tree's nodes are.
  std::unique_ptr<cmark_node, CmarkTree::Impl::NodeDeleter> document(
      cmark_node_new_with_mem(CMARK_NODE_DOCUMENT, tree.mem));
  cmark_node* paragraph = cmark_node_new_with_mem(CMARK_NODE_PARAGRAPH, tree.mem);
  if (!document || !paragraph || !cmark_node_append_child(document.get(), paragraph)) {
    if (paragraph && !cmark_node_parent(paragraph)) cmark_node_free(paragraph);
    throw std::bad_alloc();
  }
  while (cmark_node* child = cmark_node_first_child(cell)) cmark_node_append_child(paragraph, child);
  block.html = renderHTML(tree, paragraph);
  block.runs = runsOf(paragraph).runs;
  return block;
}

}  // namespace

std::vector<std::vector<MarkdownBlock>> tableCells(std::string_view markdown) {
  CmarkTree parsed(markdown);
  const CmarkTree::Impl& tree = parsed.impl();
  cmark_node* table = nullptr;
  for (cmark_node* node = cmark_node_first_child(tree.document.get()); node && !table; node = cmark_node_next(node)) {
    if (isType(node, "table")) table = node;
  }
  std::vector<std::vector<MarkdownBlock>> rows;
  if (!table) return rows;
  for (cmark_node* row = cmark_node_first_child(table); row; row = cmark_node_next(row)) {
    std::vector<MarkdownBlock>& cells = rows.emplace_back();
    for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
      cells.push_back(cellBlock(tree, cell));
    }
  }
  return rows;
}

std::string oneCellTable(std::string_view cellMarkdown) {
  // cmark-gfm takes every "\|" for an escaped pipe, whatever stands before
  // the backslash, and drops that one backslash before reading the cell's
  // inlines: a pipe after a backslash stays as it is, any other one is
  // escaped so that it does not end the cell.
  std::string source = "| ";
  for (std::size_t i = 0; i < cellMarkdown.size(); ++i) {
    const char c = cellMarkdown[i];
    if (c == '\n' || c == '\r') {
      source.push_back(' ');  // a cell holds one line
      continue;
    }
    if (c == '|' && (i == 0 || cellMarkdown[i - 1] != '\\')) source.push_back('\\');
    source.push_back(c);
  }
  source.append(" |\n| --- |\n");
  return source;
}

MarkdownBlock tableCellBlock(std::string_view cellMarkdown) {
  auto rows = tableCells(oneCellTable(cellMarkdown));
  if (rows.empty() || rows.front().empty()) return {};
  return std::move(rows.front().front());
}

std::vector<PaintRun> inlineRuns(std::string_view markdown) {
  std::vector<PaintRun> runs;
  for (MarkdownBlock& block : markdownBlocks(markdown)) {
    if (block.kind != MarkdownBlock::Kind::paragraph && block.kind != MarkdownBlock::Kind::heading) continue;
    if (!runs.empty()) {
      PaintRun space;
      space.text = " ";
      runs.push_back(std::move(space));
    }
    runs.insert(runs.end(), block.runs.begin(), block.runs.end());
  }
  return runs;
}

}  // namespace varn::markdown
