#include "markdown/cmark_tree.h"

#include <cmark-gfm-core-extensions.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "markdown/cmark_tree_impl.h"
#include "support/utf8.h"

// The node's layout, from the library's own development headers, for the
// literal of an inline node without a copy (literalOf).
#include <cmark-gfm/node.h>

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

std::string_view text(const char* value) { return value ? std::string_view(value) : std::string_view(); }

[[noreturn]] void outOfMemory() {
  // What cmark's own allocator does: it has no way to report it.
  std::abort();
}

}  // namespace

// Every piece handed to cmark through `kArenaMemory` carries its size and
// where it came from: its tree's arena, or the heap (a piece asked for
// while no tree is being parsed on the thread: an iterator, a node made
// afterwards). A piece of an arena is given back with it; freeing it alone
// does nothing. Only the thread that parses a tree cuts from its arena.
class TreeArena {
 public:
  TreeArena() = default;
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;
  ~TreeArena() {
    for (void* block : blocks_) std::free(block);
  }

  struct Header {
    TreeArena* arena;
    std::size_t size;
  };
  static_assert(sizeof(Header) == 16);

  static Header* header(void* piece) { return static_cast<Header*>(piece) - 1; }

  // The arena the thread's parse cuts from, if one is under way.
  static TreeArena*& current() {
    thread_local TreeArena* arena = nullptr;
    return arena;
  }

  static void* calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > (SIZE_MAX - 2 * sizeof(Header)) / size) outOfMemory();
    const std::size_t bytes = count * size;
    if (TreeArena* arena = current()) {
      void* piece = arena->cut(bytes);
      std::memset(piece, 0, bytes);
      return piece;
    }
    return heap(bytes);
  }

  static void* realloc(void* piece, std::size_t bytes) {
    if (!piece) return calloc(1, bytes);
    if (bytes > SIZE_MAX - 2 * sizeof(Header)) outOfMemory();
    Header* old = header(piece);
    if (!old->arena) {
      auto* grown = static_cast<Header*>(std::realloc(old, sizeof(Header) + bytes));
      if (!grown) outOfMemory();
      grown->size = bytes;
      return grown + 1;
    }
    if (bytes <= old->size) return piece;
    // Only the thread parsing into an arena cuts from it; later, or on
    // another thread, the piece moves to the heap.
    TreeArena* arena = old->arena;
    void* moved = nullptr;
    if (arena == current()) {
      if (arena->grow(old, bytes)) return piece;
      moved = arena->cut(bytes);
    } else {
      moved = heap(bytes);
    }
    std::memcpy(moved, piece, old->size);
    return moved;
  }

  static void free(void* piece) {
    if (piece && !header(piece)->arena) std::free(header(piece));
  }

 private:
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  static std::size_t rounded(std::size_t bytes) { return (bytes + 15) & ~std::size_t{15}; }

  static void* heap(std::size_t bytes) {
    auto* header = static_cast<Header*>(std::calloc(1, sizeof(Header) + bytes));
    if (!header) outOfMemory();
    *header = Header{nullptr, bytes};
    return header + 1;
  }

  void* cut(std::size_t bytes) {
    const std::size_t needed = sizeof(Header) + rounded(bytes);
    if (static_cast<std::size_t>(end_ - top_) < needed) {
      const std::size_t size = std::max(kBlockBytes, needed);
      char* block = static_cast<char*>(std::malloc(size));
      if (!block) outOfMemory();
      blocks_.push_back(block);
      top_ = block;
      end_ = block + size;
    }
    auto* header = reinterpret_cast<Header*>(top_);
    *header = Header{this, bytes};
    top_ += needed;
    return header + 1;
  }

  // The last piece cut grows where it lies while its block has room.
  bool grow(Header* piece, std::size_t bytes) {
    char* pieceEnd = reinterpret_cast<char*>(piece + 1) + rounded(piece->size);
    if (pieceEnd != top_) return false;
    const std::size_t more = rounded(bytes) - rounded(piece->size);
    if (static_cast<std::size_t>(end_ - top_) < more) return false;
    top_ += more;
    piece->size = bytes;
    return true;
  }

  std::vector<void*> blocks_;
  char* top_ = nullptr;
  char* end_ = nullptr;
};

namespace {

cmark_mem kArenaMemory{&TreeArena::calloc, &TreeArena::realloc, &TreeArena::free};

// Texts up to this size are parsed into an arena; a longer text's tree
// stays in the heap, where what its parse frees is used again.
constexpr std::size_t kArenaTextBytes = 256 * 1024;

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

// The renderings are made in the heap, whatever the tree's memory: their
// text is freed with std::free.
std::string renderHTML(const CmarkTree::Impl& tree, cmark_node* node) {
  return taken(cmark_render_html_with_mem(node, kOptions, tree.extensions(), cmark_get_default_mem_allocator()));
}
std::string_view boundedMarkdown(std::string_view markdown) {
  if (markdown.size() <= CmarkTree::kMaxBytes) return markdown;
  markdown = markdown.substr(0, CmarkTree::kMaxBytes);
  if (const auto newline = markdown.rfind('\n'); newline != std::string_view::npos) {
    markdown = markdown.substr(0, newline + 1);
  }
  return markdown;
}

std::string renderCommonmark(cmark_node* node) {
  return taken(cmark_render_commonmark_with_mem(node, kOptions, 0, cmark_get_default_mem_allocator()));
}
std::string renderPlainText(cmark_node* node) {
  return taken(cmark_render_plaintext_with_mem(node, kOptions, 0, cmark_get_default_mem_allocator()));
}

std::string_view literalOf(cmark_node* node) {
  const cmark_node_type type = cmark_node_get_type(node);
  if (type != CMARK_NODE_TEXT && type != CMARK_NODE_CODE) return {};
  // A literal the parser cut from its block's text is not terminated: its
  // length bounds it.
  const cmark_chunk& literal = node->as.literal;
  if (!literal.data || literal.len <= 0) return {};
  return {reinterpret_cast<const char*>(literal.data), static_cast<std::size_t>(literal.len)};
}

CmarkTree::Impl::Impl() = default;
CmarkTree::Impl::~Impl() = default;

CmarkTree::CmarkTree(std::string_view markdown, Memory memory) : impl_(std::make_unique<Impl>()) {
  registerExtensions();
  markdown = boundedMarkdown(markdown);
  if (memory == Memory::fitted && markdown.size() <= kArenaTextBytes) {
    impl_->arena = std::make_unique<TreeArena>();
    impl_->mem = &kArenaMemory;
  } else {
    impl_->mem = cmark_get_default_mem_allocator();
  }
  // The parse cuts from the arena; what is asked for later goes to the heap.
  struct Parsing {
    TreeArena* before;
    explicit Parsing(TreeArena* arena) : before(std::exchange(TreeArena::current(), arena)) {}
    ~Parsing() { TreeArena::current() = before; }
  } parsing(impl_->arena.get());
  impl_->parser.reset(cmark_parser_new_with_mem(kOptions, impl_->mem));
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

// A tree's events as its plain rendering meets them. Links are left out:
// they render nothing of their own, and nothing else rendered looks at
// an inline node's neighbours. The literals of text nodes in a row make one
// run, since cmark writes each text out character by character with no
// regard to where a node ends.
struct ShownEvent {
  cmark_event_type event;
  cmark_node* node;  // none for a run of text
  std::size_t begin;
  std::size_t end;  // the run's bytes in `ShownEvents::text`
};
struct ShownEvents {
  std::vector<ShownEvent> events;
  std::string text;
};

bool shownEvents(cmark_node* root, ShownEvents& out) {
  cmark_iter* iter = cmark_iter_new(root);
  bool valid = true;
  for (cmark_event_type event; valid && (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_LINK) continue;
    if (type != CMARK_NODE_TEXT) {
      out.events.push_back(ShownEvent{event, node, 0, 0});
      continue;
    }
    const std::string_view literal = text(cmark_node_get_literal(node));
    valid = support::isValidUtf8(literal);
    if (out.events.empty() || out.events.back().node) {
      out.events.push_back(ShownEvent{event, nullptr, out.text.size(), out.text.size()});
    }
    out.text.append(literal);
    out.events.back().end = out.text.size();
  }
  cmark_iter_free(iter);
  return valid;
}

// A node's properties that its rendering depends on (those `sameNode`
// compares), written out: two nodes are alike when these are.
void describe(cmark_node* node, std::string& out) {
  const auto number = [&out](std::int64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
  const auto field = [&](std::string_view value) {
    number(static_cast<std::int64_t>(value.size()));
    out.append(value);
  };
  number(cmark_node_get_type(node));
  field(text(cmark_node_get_type_string(node)));
  field(text(cmark_node_get_literal(node)));
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_HEADING:
      number(cmark_node_get_heading_level(node));
      return;
    case CMARK_NODE_LIST:
      number(cmark_node_get_list_type(node));
      number(cmark_node_get_list_delim(node));
      number(cmark_node_get_list_start(node));
      number(cmark_node_get_list_tight(node));
      return;
    case CMARK_NODE_CODE_BLOCK:
      field(text(cmark_node_get_fence_info(node)));
      return;
    case CMARK_NODE_LINK:
    case CMARK_NODE_IMAGE:
      field(text(cmark_node_get_url(node)));
      field(text(cmark_node_get_title(node)));
      return;
    default:
      break;
  }
  const std::string_view type = text(cmark_node_get_type_string(node));
  if (type == "table") {
    const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
    number(columns);
    const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
    number(alignments ? 1 : 0);
    if (alignments) out.append(reinterpret_cast<const char*>(alignments), columns);
  } else if (type == "table_row") {
    number(cmark_gfm_extensions_get_table_row_is_header(node));
  } else if (type == "item") {
    number(cmark_gfm_extensions_get_tasklist_item_checked(node));
  }
}

}  // namespace

struct CmarkTree::Shown::Impl {
  bool valid = false;  // its texts are valid UTF-8
  struct Event {
    cmark_event_type event;
    bool node;  // a node's, else a run of text
    std::size_t begin;
    std::size_t end;  // in `properties` for a node, in `text` for a run
  };
  std::vector<Event> events;
  std::string text;
  std::string properties;
};

CmarkTree::Shown::Shown(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CmarkTree::Shown::Shown(Shown&&) noexcept = default;
CmarkTree::Shown& CmarkTree::Shown::operator=(Shown&&) noexcept = default;
CmarkTree::Shown::~Shown() = default;

CmarkTree::Shown CmarkTree::shown() const {
  ShownEvents events;
  auto out = std::make_unique<Shown::Impl>();
  out->valid = shownEvents(impl_->document.get(), events);
  out->events.reserve(events.events.size());
  for (const ShownEvent& event : events.events) {
    if (!event.node) {
      out->events.push_back({event.event, false, event.begin, event.end});
      continue;
    }
    const std::size_t begin = out->properties.size();
    describe(event.node, out->properties);
    out->events.push_back({event.event, true, begin, out->properties.size()});
  }
  out->text = std::move(events.text);
  return Shown(std::move(out));
}

bool CmarkTree::showsTheSameTextAs(const Shown& shown) const {
  const Shown::Impl& left = *shown.impl_;
  ShownEvents right;
  if (!left.valid || !shownEvents(impl_->document.get(), right)) return false;
  if (left.events.size() != right.events.size()) return false;
  std::string properties;
  for (std::size_t i = 0; i < left.events.size(); ++i) {
    const Shown::Impl::Event& a = left.events[i];
    const ShownEvent& b = right.events[i];
    if (a.event != b.event || a.node != (b.node != nullptr)) return false;
    if (!a.node) {
      const std::string_view x = std::string_view(left.text).substr(a.begin, a.end - a.begin);
      const std::string_view y = std::string_view(right.text).substr(b.begin, b.end - b.begin);
      if (x != y) return false;
      continue;
    }
    properties.clear();
    describe(b.node, properties);
    if (std::string_view(left.properties).substr(a.begin, a.end - a.begin) != properties) return false;
  }
  return true;
}

bool CmarkTree::showsTheSameTextAs(const CmarkTree& other) const {
  ShownEvents left;
  ShownEvents right;
  if (!shownEvents(impl_->document.get(), left) || !shownEvents(other.impl_->document.get(), right)) return false;
  if (left.events.size() != right.events.size()) return false;
  for (std::size_t i = 0; i < left.events.size(); ++i) {
    const ShownEvent& a = left.events[i];
    const ShownEvent& b = right.events[i];
    if (a.event != b.event || !a.node != !b.node) return false;
    if (!a.node) {
      const std::string_view x = std::string_view(left.text).substr(a.begin, a.end - a.begin);
      const std::string_view y = std::string_view(right.text).substr(b.begin, b.end - b.begin);
      if (x != y) return false;
    } else if (!sameNode(a.node, b.node)) {
      return false;
    }
  }
  return true;
}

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
