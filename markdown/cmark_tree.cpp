#include "markdown/cmark_tree.h"

#include <cmark-gfm-core-extensions.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "markdown/cmark_tree_impl.h"

namespace varn::markdown {

namespace {

constexpr int kOptions = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8;

void registerExtensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

std::string taken(char* rendered) {
  if (!rendered) return {};
  std::string out(rendered);
  std::free(rendered);
  return out;
}

std::string_view bounded(std::string_view markdown) {
  if (markdown.size() <= CmarkTree::kMaxBytes) return markdown;
  markdown = markdown.substr(0, CmarkTree::kMaxBytes);
  if (const auto newline = markdown.rfind('\n'); newline != std::string_view::npos) {
    markdown = markdown.substr(0, newline + 1);
  }
  return markdown;
}

std::string_view text(const char* value) { return value ? std::string_view(value) : std::string_view(); }

// The properties of one node that its rendering depends on.
bool sameNode(cmark_node* a, cmark_node* b) {
  if (cmark_node_get_type(a) != cmark_node_get_type(b)) return false;
  if (std::strcmp(cmark_node_get_type_string(a), cmark_node_get_type_string(b)) != 0) return false;
  if (text(cmark_node_get_literal(a)) != text(cmark_node_get_literal(b))) return false;
  switch (cmark_node_get_type(a)) {
    case CMARK_NODE_HEADING:
      return cmark_node_get_heading_level(a) == cmark_node_get_heading_level(b);
    case CMARK_NODE_LIST:
      return cmark_node_get_list_type(a) == cmark_node_get_list_type(b) &&
             cmark_node_get_list_delim(a) == cmark_node_get_list_delim(b) &&
             cmark_node_get_list_start(a) == cmark_node_get_list_start(b) &&
             cmark_node_get_list_tight(a) == cmark_node_get_list_tight(b);
    case CMARK_NODE_CODE_BLOCK:
      return text(cmark_node_get_fence_info(a)) == text(cmark_node_get_fence_info(b));
    case CMARK_NODE_LINK:
    case CMARK_NODE_IMAGE:
      return text(cmark_node_get_url(a)) == text(cmark_node_get_url(b)) &&
             text(cmark_node_get_title(a)) == text(cmark_node_get_title(b));
    default:
      break;
  }
  const std::string_view type = cmark_node_get_type_string(a);
  if (type == "table") {
    const uint16_t columns = cmark_gfm_extensions_get_table_columns(a);
    if (columns != cmark_gfm_extensions_get_table_columns(b)) return false;
    const uint8_t* left = cmark_gfm_extensions_get_table_alignments(a);
    const uint8_t* right = cmark_gfm_extensions_get_table_alignments(b);
    return (!left && !right) || (left && right && std::memcmp(left, right, columns) == 0);
  }
  if (type == "table_row") {
    return cmark_gfm_extensions_get_table_row_is_header(a) == cmark_gfm_extensions_get_table_row_is_header(b);
  }
  if (type == "item") {
    return cmark_gfm_extensions_get_tasklist_item_checked(a) == cmark_gfm_extensions_get_tasklist_item_checked(b);
  }
  return true;
}

}  // namespace

std::string renderHTML(const CmarkTree::Impl& tree, cmark_node* node) {
  return taken(cmark_render_html(node, kOptions, tree.extensions()));
}
std::string renderCommonmark(cmark_node* node) { return taken(cmark_render_commonmark(node, kOptions, 0)); }
std::string renderPlainText(cmark_node* node) { return taken(cmark_render_plaintext(node, kOptions, 0)); }

CmarkTree::CmarkTree(std::string_view markdown) : impl_(std::make_unique<Impl>()) {
  registerExtensions();
  markdown = bounded(markdown);
  impl_->parser.reset(cmark_parser_new(kOptions));
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(impl_->parser.get(), extension);
    }
  }
  cmark_parser_feed(impl_->parser.get(), markdown.data(), markdown.size());
  impl_->document.reset(cmark_parser_finish(impl_->parser.get()));
  if (!impl_->document) throw std::bad_alloc();
}

CmarkTree::~CmarkTree() = default;
CmarkTree::CmarkTree(CmarkTree&&) noexcept = default;
CmarkTree& CmarkTree::operator=(CmarkTree&&) noexcept = default;

std::string CmarkTree::html() const { return renderHTML(*impl_, impl_->document.get()); }
std::string CmarkTree::plainText() const { return renderPlainText(impl_->document.get()); }
std::string CmarkTree::commonmark() const { return renderCommonmark(impl_->document.get()); }

namespace {

// Two subtrees alike, walked side by side with cmark's iterators, which keep
// their own position: no recursion however deep the nesting.
bool sameSubtree(cmark_node* a, cmark_node* b) {
  cmark_iter* left = cmark_iter_new(a);
  cmark_iter* right = cmark_iter_new(b);
  bool same = true;
  for (;;) {
    const cmark_event_type x = cmark_iter_next(left);
    const cmark_event_type y = cmark_iter_next(right);
    if (x != y) {
      same = false;
      break;
    }
    if (x == CMARK_EVENT_DONE) break;
    if (x == CMARK_EVENT_ENTER && !sameNode(cmark_iter_get_node(left), cmark_iter_get_node(right))) {
      same = false;
      break;
    }
  }
  cmark_iter_free(left);
  cmark_iter_free(right);
  return same;
}

}  // namespace

bool CmarkTree::sameContent(const CmarkTree& other) const {
  return sameSubtree(impl_->document.get(), other.impl_->document.get());
}

bool CmarkTree::sameContent(const std::vector<const CmarkTree*>& parts, const CmarkTree& whole) {
  cmark_node* expected = cmark_node_first_child(whole.impl_->document.get());
  for (const CmarkTree* part : parts) {
    for (cmark_node* node = cmark_node_first_child(part->impl_->document.get()); node; node = cmark_node_next(node)) {
      if (!expected || !sameSubtree(node, expected)) return false;
      expected = cmark_node_next(expected);
    }
  }
  return expected == nullptr;
}

}  // namespace varn::markdown
