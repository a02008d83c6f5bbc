#pragma once
// Private to markdown/: the cmark-gfm state behind a CmarkTree.

#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "markdown/cmark_tree.h"

namespace varn::markdown {

// The memory of one short text's parse: cmark's nodes, literals and
// buffers are cut from a few large blocks, which go back in one piece with
// the tree, instead of one allocation and one free each.
class TreeArena;

struct CmarkTree::Impl {
  Impl();
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
  };
  struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
  };
  // Declared first, so that it goes last: the parser and the nodes may lie
  // in it. Nodes made for the tree afterwards are made with its `mem`.
  std::unique_ptr<TreeArena> arena;
  cmark_mem* mem = nullptr;
  // The parser owns the extension list the renderers take.
  std::unique_ptr<cmark_parser, ParserDeleter> parser;
  std::unique_ptr<cmark_node, NodeDeleter> document;
  // The rows a long table's parse left out (long_tables.h), by its table
  // node: written out after its first `keptRows` body rows.
  struct TableRest {
    std::size_t keptRows = 0;
    std::string rows;
  };
  std::map<const cmark_node*, TableRest> tableRest;

  cmark_llist* extensions() const { return cmark_parser_get_syntax_extensions(parser.get()); }
};

// `markdown` as a tree parses it: a text over `CmarkTree::kMaxBytes` cut
// at its last line break within them.
std::string_view boundedMarkdown(std::string_view markdown);

// The rendering of one node (and what it holds); an empty text when cmark
// gives none.
std::string renderHTML(const CmarkTree::Impl& tree, cmark_node* node);
std::string renderCommonmark(cmark_node* node);
std::string renderPlainText(cmark_node* node);

// A text node's or code span's literal where it lies in the tree, without
// the copy `cmark_node_get_literal` makes of each one it is asked for; valid
// while the tree stands. Empty for nodes of other types.
std::string_view literalOf(cmark_node* node);

}  // namespace varn::markdown
