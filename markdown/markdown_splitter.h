#pragma once
// Markdown text cut into top-level blocks (paragraphs, headings, fenced code,
// lists, quotes, dividers) by a small line grammar, so that views can render,
// cache and animate a reply block by block while it streams. It classifies
// lines only: no inline parsing, no tree; every block is a kind and a byte
// range of the source.
//
// `parse` splits a complete text, every block closed. `appendChunk` extends a
// document by the next chunk of a streamed text: closed blocks never change
// and keep their index; only the open block is scanned again with the chunk.
// Chunks are bytes: one may end inside a UTF-8 character, which the next one
// completes. Lines are found by their "\n" bytes and only each line's text is
// decoded for its tests, so every range counts the bytes as received.
//
// Trimming removes spaces, tabs and other Unicode space separators, never line
// breaks; indentation therefore never matters. Pure functions on values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varn::markdown {

namespace block {
struct Paragraph {
  friend bool operator==(const Paragraph&, const Paragraph&) = default;
};
struct Heading {
  int level = 1;  // 1 to 6
  friend bool operator==(const Heading&, const Heading&) = default;
};
// A fenced code block, both fence lines included.
struct Code {
  std::optional<std::string> language;  // the opening fence's info string
  friend bool operator==(const Code&, const Code&) = default;
};
struct List {
  bool ordered = false;  // numbered items
  friend bool operator==(const List&, const List&) = default;
};
struct Quote {
  friend bool operator==(const Quote&, const Quote&) = default;
};
struct Divider {
  friend bool operator==(const Divider&, const Divider&) = default;
};
}  // namespace block

using BlockKind = std::variant<block::Paragraph, block::Heading, block::Code, block::List, block::Quote, block::Divider>;

// A half-open byte range of the full text.
struct SourceRange {
  std::size_t lower = 0;
  std::size_t upper = 0;
  std::size_t size() const { return upper - lower; }
  friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

struct BlockNode {
  BlockKind kind;
  SourceRange sourceRange;  // starts at its first line's start; never inverted
  bool isClosed = false;    // can no longer grow
  friend bool operator==(const BlockNode&, const BlockNode&);
};

struct BlockNodeHash {
  std::size_t operator()(const BlockNode& node) const;
};

struct MarkdownDocument {
  // An open block that has not seen a line feed for this many bytes of
  // scanned text (this many included) is closed by the next append.
  static constexpr std::size_t forceCloseLimit = 4096;

  std::vector<BlockNode> blocks;      // closed, in source order; append-only
  std::optional<BlockNode> openBlock;  // the last block while it may grow
  std::int64_t version = 0;            // 1 after parse, +1 per append

  friend bool operator==(const MarkdownDocument&, const MarkdownDocument&);
};

// One block of one document at one version; a closed block's index stays
// valid in later versions.
struct BlockRef {
  std::string documentID;
  std::size_t blockIndex = 0;
  std::int64_t version = 0;
  friend bool operator==(const BlockRef&, const BlockRef&) = default;
};

namespace MarkdownSplitter {

// Every block closed, no open block, version 1.
MarkdownDocument parse(std::string_view text);

// `document` describes `fullTextBefore`; afterwards it describes
// `fullTextBefore` followed by `chunk`. Only complete lines are classified:
// what follows the last line feed stays part of the open block.
void appendChunk(std::string_view chunk, MarkdownDocument& document, std::string_view fullTextBefore);

}  // namespace MarkdownSplitter

}  // namespace varn::markdown
