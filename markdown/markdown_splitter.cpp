#include "markdown/markdown_splitter.h"

#include <functional>
#include <utility>

#include "markdown/unicode_classes.h"
#include "support/text.h"
#include "support/utf8.h"
#include "support/visit.h"

namespace varn::markdown {

bool operator==(const BlockNode&, const BlockNode&) = default;
bool operator==(const MarkdownDocument&, const MarkdownDocument&) = default;

std::size_t BlockNodeHash::operator()(const BlockNode& node) const {
  std::size_t seed = node.kind.index();
  const auto mix = [&](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  std::visit(support::Overloaded{
                 [](const block::Paragraph&) {},
                 [&](const block::Heading& heading) { mix(std::hash<int>{}(heading.level)); },
                 [&](const block::Code& code) { mix(code.language ? std::hash<std::string>{}(*code.language) : 1); },
                 [&](const block::List& list) { mix(list.ordered ? 2 : 3); },
                 [](const block::Quote&) {},
                 [](const block::Divider&) {},
             },
             node.kind);
  mix(node.sourceRange.lower);
  mix(node.sourceRange.upper);
  mix(node.isClosed ? 5 : 7);
  return seed;
}

namespace {

struct FenceMarker {
  std::size_t run = 0;
  char fenceChar = '`';
};

// A fence line: three or more backticks or tildes, and no fence character in
// what follows them.
std::optional<FenceMarker> fenceMarker(std::string_view line) {
  if (line.empty() || (line.front() != '`' && line.front() != '~')) return std::nullopt;
  const char fenceChar = line.front();
  std::size_t run = 0;
  while (run < line.size() && line[run] == fenceChar) ++run;
  if (run < 3) return std::nullopt;
  if (support::trimWhitespace(line.substr(run)).find(fenceChar) != std::string_view::npos) return std::nullopt;
  return FenceMarker{run, fenceChar};
}

// The info string of a fence line, all of it, inner spaces included.
std::optional<std::string> fenceLanguage(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && (line[start] == '`' || line[start] == '~')) ++start;
  const std::string_view rest = support::trimWhitespace(line.substr(start));
  if (rest.empty()) return std::nullopt;
  return support::sanitizeUtf8(rest);
}

// "#" to "######" followed by a space and at least that one character.
std::optional<int> headingLevel(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6 || hashes >= line.size() || line[hashes] != ' ') return std::nullopt;
  return static_cast<int>(hashes);
}

// The byte length of the leading run of characters whose first scalar has a
// numeric type (a character is a grapheme cluster); 0 when there is none.
std::size_t leadingNumbers(std::string_view line) {
  if (line.empty()) return 0;
  const auto first = static_cast<unsigned char>(line.front());
  if (first < 0x80) {
    // ASCII: digits are the only numbers, and no mark can follow one here
    // without a non-ASCII byte, which the general path below handles.
    std::size_t end = 0;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == 0) return 0;
    if (end == line.size() || static_cast<unsigned char>(line[end]) < 0x80) return end;
  }
  std::size_t end = 0;
  const std::vector<std::size_t> bounds = support::graphemeBoundaries(line);
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const auto scalar = support::decodeUtf8Scalar(line, bounds[k]);
    if (!scalar || !hasNumericType(scalar->scalar)) break;
    end = bounds[k + 1];
  }
  return end;
}

// false: "- ", "* " or "+ "; true: numbers then ". " or ") "; else none.
std::optional<bool> listMarker(std::string_view line) {
  if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ")) return false;
  const std::size_t numbers = leadingNumbers(line);
  if (numbers == 0) return std::nullopt;
  const std::string_view rest = line.substr(numbers);
  if (rest.starts_with(". ") || rest.starts_with(") ")) return true;
  return std::nullopt;
}

bool isParagraph(const std::optional<BlockNode>& node) {
  return node && std::holds_alternative<block::Paragraph>(node->kind);
}

struct OpenFence {
  FenceMarker marker;
  std::size_t start = 0;  // in the scanned text
  std::optional<std::string> language;
};

struct DocumentBuilder {
  std::vector<BlockNode> blocks;
  std::optional<BlockNode> open;
  std::size_t base = 0;  // where the scanned text starts in the full text

  SourceRange range(std::size_t lower, std::size_t upper) const { return {base + lower, base + upper}; }

  void closeParagraph(std::size_t upTo) {
    if (!isParagraph(open)) return;
    closeOpen(upTo);
  }
  void closeDanglingOpen(std::size_t upTo) {
    if (!open || isParagraph(open)) return;
    closeOpen(upTo);
  }
  void closeOpen(std::size_t upTo) {
    open->sourceRange.upper = base + upTo;
    open->isClosed = true;
    blocks.push_back(std::move(*open));
    open.reset();
  }
  void appendClosed(BlockKind kind, std::size_t lower, std::size_t upper) {
    blocks.push_back(BlockNode{std::move(kind), range(lower, upper), true});
  }
  void openBlock(BlockKind kind, std::size_t lower, std::size_t upper) {
    open = BlockNode{std::move(kind), range(lower, upper), false};
  }
  void extendOpen(std::size_t upper) { open->sourceRange.upper = base + upper; }

  void scan(std::string_view text, bool streaming) {
    const std::size_t len = text.size();
    std::size_t classifiedEnd = len;
    if (streaming) {
      const std::size_t lastBreak = text.rfind('\n');
      classifiedEnd = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
    }
    std::optional<OpenFence> fence;
    std::size_t s = 0;
    while (s < classifiedEnd) {
      std::size_t e = text.find('\n', s);
      if (e == std::string_view::npos) e = len;
      const std::string_view line = support::trimWhitespace(text.substr(s, e - s));
      const std::size_t next = e + 1;

      if (fence) {
        const auto closer = fenceMarker(line);
        if (closer && closer->fenceChar == fence->marker.fenceChar && closer->run >= fence->marker.run &&
            support::trimWhitespace(line.substr(closer->run)).empty()) {
          appendClosed(block::Code{std::move(fence->language)}, fence->start, e);
          fence.reset();
        }
        s = next;
        continue;
      }

      if (const auto marker = fenceMarker(line)) {
        closeParagraph(s);
        closeDanglingOpen(s);
        fence = OpenFence{*marker, s, fenceLanguage(line)};
      } else if (line == "---" || line == "***" || line == "___") {
        closeParagraph(s);
        closeDanglingOpen(s);
        appendClosed(block::Divider{}, s, e);
      } else if (const auto level = headingLevel(line)) {
        closeParagraph(s);
        closeDanglingOpen(s);
        appendClosed(block::Heading{*level}, s, e);
      } else if (line.empty()) {
        closeParagraph(s);  // an open list or quote stays open across blank lines
      } else if (line == ">" || line.starts_with("> ")) {
        closeParagraph(s);
        if (open && std::holds_alternative<block::Quote>(open->kind)) {
          extendOpen(e);
        } else {
          closeDanglingOpen(s);
          openBlock(block::Quote{}, s, e);
        }
      } else if (const auto ordered = listMarker(line)) {
        closeParagraph(s);
        const auto* list = open ? std::get_if<block::List>(&open->kind) : nullptr;
        if (list && list->ordered == *ordered) {
          extendOpen(e);
        } else {
          closeDanglingOpen(s);
          openBlock(block::List{*ordered}, s, e);
        }
      } else if (isParagraph(open)) {
        extendOpen(e);
      } else {
        closeDanglingOpen(s);
        openBlock(block::Paragraph{}, s, e);
      }
      s = next;
    }

    if (!streaming && isParagraph(open)) {
      extendOpen(len);
      return;
    }
    if (fence) openBlock(block::Code{std::move(fence->language)}, fence->start, len);
    if (streaming && classifiedEnd < len) {
      // The partial line is never classified: a heading or fence without its
      // line feed yet stays part of the open block.
      if (!open) {
        openBlock(block::Paragraph{}, classifiedEnd, len);
      } else {
        extendOpen(len);
      }
      return;
    }
    if (isParagraph(open)) extendOpen(len);
  }
};

}  // namespace

namespace MarkdownSplitter {

MarkdownDocument parse(std::string_view text) {
  DocumentBuilder builder;
  builder.scan(text, false);
  if (builder.open) {
    builder.open->isClosed = true;
    builder.blocks.push_back(std::move(*builder.open));
  }
  return MarkdownDocument{std::move(builder.blocks), std::nullopt, 1};
}

void appendChunk(std::string_view chunk, MarkdownDocument& document, std::string_view fullTextBefore) {
  const std::size_t c = fullTextBefore.size();
  std::string scanned;
  DocumentBuilder builder;
  builder.blocks = std::move(document.blocks);
  if (document.openBlock && document.openBlock->sourceRange.lower <= c) {
    const std::size_t o = document.openBlock->sourceRange.lower;
    scanned.reserve(c - o + chunk.size());
    scanned.append(fullTextBefore.substr(o));
    scanned.append(chunk);
    builder.base = o;
  } else {
    scanned.assign(chunk);
    builder.base = c;
  }
  builder.scan(scanned, true);
  document.blocks = std::move(builder.blocks);
  document.openBlock = std::move(builder.open);
  ++document.version;
  // One endless line would be rescanned with every chunk: past the limit
  // without a line feed, the open block is closed and the next chunk starts
  // a new one.
  if (document.openBlock && scanned.size() >= MarkdownDocument::forceCloseLimit &&
      scanned.find('\n') == std::string::npos) {
    document.openBlock->isClosed = true;
    document.blocks.push_back(std::move(*document.openBlock));
    document.openBlock.reset();
  }
}

}  // namespace MarkdownSplitter

}  // namespace varn::markdown
