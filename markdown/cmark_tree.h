#pragma once
// One Markdown text parsed by cmark-gfm with the table, strikethrough,
// autolink, tag-filter and task-list extensions, in its safe mode: raw HTML
// is omitted from the HTML rendering (a placeholder comment stands in its
// place) and unsafe link destinations are dropped. cmark stays in the .cpp
// files; this header only names the tree.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varn::markdown {

class CmarkTree {
 public:
  // Texts over this many bytes are cut at a line break before parsing.
  static constexpr std::size_t kMaxBytes = 1024 * 1024;

  // Where the tree's memory comes from: a short text's parse cuts it from
  // large blocks of the tree's own, given back with it (`fitted`); `heap`
  // allocates each node as cmark-gfm does by itself (the benchmarks' floor).
  enum class Memory { fitted, heap };

  explicit CmarkTree(std::string_view markdown, Memory memory = Memory::fitted);
  // The same parse, save that a table whose cells run past `cellLimit`
  // holds only the rows drawn as cells: its body rows past what the limit
  // holds whole (at least one) stay out of the tree as the lines they were
  // written on, and its block is written out with them (long_tables.h).
  static CmarkTree withinCells(std::string_view markdown, std::size_t cellLimit);
  ~CmarkTree();
  CmarkTree(CmarkTree&&) noexcept;
  CmarkTree& operator=(CmarkTree&&) noexcept;

  std::string html() const;
  std::string plainText() const;
  // The normalised Markdown rendering: the same content written out again.
  std::string commonmark() const;

  // The same document: the same nodes with the same properties in the same
  // order, wherever in the source they stood.
  bool sameContent(const CmarkTree& other) const;
  // The top-level blocks of `parts`, one after the other, are those of
  // `whole`.
  static bool sameContent(const std::vector<const CmarkTree*>& parts, const CmarkTree& whole);
  // The same plain rendering, told from the trees without rendering either:
  // the same nodes apart from links (a link renders only its text), and the
  // same text however it is split among text nodes. False when they differ
  // otherwise or a text is not valid UTF-8 (cmark's rendering cuts such a
  // text short): the renderings may then still be the same.
  bool showsTheSameTextAs(const CmarkTree& other) const;

  // What the tree shows, kept apart from it: the properties of its nodes
  // that their rendering depends on, and its texts, a small share of the
  // tree's memory. A check against it tells what the one against the tree
  // tells, once the tree is gone.
  class Shown {
   public:
    Shown(Shown&&) noexcept;
    Shown& operator=(Shown&&) noexcept;
    ~Shown();

   private:
    friend class CmarkTree;
    struct Impl;
    explicit Shown(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
  };
  Shown shown() const;
  bool showsTheSameTextAs(const Shown& shown) const;

  struct Impl;
  const Impl& impl() const { return *impl_; }
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varn::markdown
