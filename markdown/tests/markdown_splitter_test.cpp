/*
 * Pins down how the splitter cuts Markdown into top-level blocks with byte ranges, both for a
 * whole text and for one that arrives in chunks. parse() closes each block at the end of the text,
 * while appendChunk() keeps the unfinished end in openBlock until complete lines settle it. The
 * streaming tests pass the text seen before the chunk along with the document, and add the chunk
 * to that text afterwards. The last test ties both ways together by comparing them over fixture
 * replies at many chunk sizes.
 */
#include "markdown/markdown_splitter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace markdown_splitter_test {

using namespace varn::markdown;

// Ranges are half-open byte offsets, and the last member tells whether the block is closed.
BlockNode closed(BlockKind kind, std::size_t lower, std::size_t upper) { return BlockNode{kind, {lower, upper}, true}; }
BlockNode open(BlockKind kind, std::size_t lower, std::size_t upper) { return BlockNode{kind, {lower, upper}, false}; }

const BlockKind paragraph = block::Paragraph{};

TEST(MarkdownSplitter, ParsesTheLineGrammar) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<BlockNode> blocks;
  };
  // Where a range ends depends on the kind. Paragraphs, lists and quotes take in the line feed of
  // their last line, while headings, dividers and fenced code stop before it: in "a\n---\nb" the
  // paragraph is 0 to 2, the divider 2 to 5, and the next paragraph starts at 6. Offsets count
  // bytes, so the two Arabic-Indic digits take four of the seven in their row.
  const Case cases[] = {
      {"empty", "", {}},
      {"one word", "abc", {closed(paragraph, 0, 3)}},
      {"heading and paragraph", "# h\nword", {closed(block::Heading{1}, 0, 3), closed(paragraph, 4, 8)}},
      {"six hashes", "###### six", {closed(block::Heading{6}, 0, 10)}},
      {"hash then a letter", "#x", {closed(paragraph, 0, 2)}},
      {"lone hash", "#", {closed(paragraph, 0, 1)}},
      {"seven hashes", "####### x", {closed(paragraph, 0, 9)}},
      {"hash and tab", "#\tx", {closed(paragraph, 0, 3)}},
      {"list across a blank line", "- a\n\n- b", {closed(block::List{false}, 0, 8)}},
      {"list then plain line", "- a\nplain", {closed(block::List{false}, 0, 4), closed(paragraph, 4, 9)}},
      {"ordered then unordered", "1. a\n- b", {closed(block::List{true}, 0, 5), closed(block::List{false}, 5, 8)}},
      {"ordered with a parenthesis", "1) a", {closed(block::List{true}, 0, 4)}},
      {"ordered with Arabic-Indic digits", "\xD9\xA1\xD9\xA2. x", {closed(block::List{true}, 0, 7)}},
      {"digits and a dot without space", "1.x", {closed(paragraph, 0, 3)}},
      {"spaced hyphens are a list", "- - -", {closed(block::List{false}, 0, 5)}},
      {"spaced asterisks are a list", "* * *", {closed(block::List{false}, 0, 5)}},
      {"four hyphens are text", "----", {closed(paragraph, 0, 4)}},
      {"divider", "a\n---\nb", {closed(paragraph, 0, 2), closed(block::Divider{}, 2, 5), closed(paragraph, 6, 7)}},
      {"quote marker and text", ">x", {closed(paragraph, 0, 2)}},
      {"quote then plain", "> q\n>\nplain", {closed(block::Quote{}, 0, 6), closed(paragraph, 6, 11)}},
      {"four backticks not closed by three", "````\n```\nx",
       {closed(block::Code{std::nullopt}, 0, 10)}},
      {"info string line inside a fence", "```\n```js\n```", {closed(block::Code{std::nullopt}, 0, 13)}},
      {"tilde fence needs a tilde closer", "~~~\n```\n~~~~\nafter",
       {closed(block::Code{std::nullopt}, 0, 12), closed(paragraph, 13, 18)}},
      {"backtick fence with a backtick after", "``` a`b", {closed(paragraph, 0, 7)}},
      {"unclosed fence with language", "```swift objc\nlet x = 1",
       {closed(block::Code{"swift objc"}, 0, 23)}},
      {"fence closed at once", "```\n```", {closed(block::Code{std::nullopt}, 0, 7)}},
      {"indented lines classify as trimmed", "   - item\n  ```\n  x\n  ```",
       {closed(block::List{false}, 0, 10), closed(block::Code{std::nullopt}, 10, 25)}},
      {"a blank line closes a paragraph", "a\n\n\n# h", {closed(paragraph, 0, 2), closed(block::Heading{1}, 4, 7)}},
      {"a list keeps its blank lines", "- a\n\n\n# h", {closed(block::List{false}, 0, 6), closed(block::Heading{1}, 6, 9)}},
  };
  for (const Case& c : cases) {
    const MarkdownDocument document = MarkdownSplitter::parse(c.text);
    EXPECT_EQ(document.blocks, c.blocks) << c.name;
    // A whole parse has no more text to wait for, so even an unclosed fence comes back as a closed
    // block.
    EXPECT_FALSE(document.openBlock) << c.name;
    EXPECT_EQ(document.version, 1) << c.name;
  }
}

TEST(MarkdownSplitter, StreamingClassifiesOnlyCompleteLines) {
  MarkdownDocument document;
  std::string text;
  const auto append = [&](const std::string& chunk) {
    // The splitter gets the text as it was before this chunk, so the chunk may be added only after
    // the call.
    MarkdownSplitter::appendChunk(chunk, document, text);
    text += chunk;
  };
  append("abc");
  EXPECT_TRUE(document.blocks.empty());
  EXPECT_EQ(document.openBlock, open(paragraph, 0, 3));
  EXPECT_EQ(document.version, 1);

  append("\n# hea");  // the heading's line has no line feed yet
  EXPECT_TRUE(document.blocks.empty());
  // The unfinished heading line counts towards the open paragraph for now: 4 bytes of "abc\n" and
  // 5 of "# hea" make 9.
  EXPECT_EQ(document.openBlock, open(paragraph, 0, 9));

  append("ding\nmore");
  EXPECT_EQ(document.blocks,
            (std::vector<BlockNode>{closed(paragraph, 0, 4), closed(block::Heading{1}, 4, 13)}));
  // The line feed at offset 13 belongs to neither block, so the open paragraph starts at 14. The
  // version has gone up by one with each of the three chunks.
  EXPECT_EQ(document.openBlock, open(paragraph, 14, 18));
  EXPECT_EQ(document.version, 3);
}

TEST(MarkdownSplitter, ChunksMaySplitACharacterWithoutShiftingRanges) {
  // "é" is two bytes; every byte arrives on its own.
  const std::string text = "caf\xC3\xA9\n# t\xC3\xAAte\n\xE2\x80\x94 fin\n";
  MarkdownDocument document;
  for (std::size_t i = 0; i < text.size(); ++i) {
    MarkdownSplitter::appendChunk(text.substr(i, 1), document, text.substr(0, i));
  }
  const MarkdownDocument whole = MarkdownSplitter::parse(text);
  // The text ends with a paragraph, which streaming leaves open and the whole parse closes. That
  // is why two blocks are compared whole and the third by its range alone.
  ASSERT_EQ(document.blocks.size(), 2u);
  EXPECT_EQ(document.blocks[0], whole.blocks[0]);
  EXPECT_EQ(document.blocks[1], whole.blocks[1]);
  ASSERT_TRUE(document.openBlock);
  EXPECT_EQ(document.openBlock->sourceRange, whole.blocks[2].sourceRange);
}

TEST(MarkdownSplitter, ForceClosesAnEndlessLineOnly) {
  struct Case {
    const char* name;
    std::string before;
    std::string chunk;
    bool closes;
  };
  // The limit counts the open text, not the chunk: 4,000 bytes and then 100 pass 4,096 together,
  // though neither does alone. A single line feed in the open text is enough to keep it open.
  const Case cases[] = {
      {"5,000 bytes without a line feed", "", std::string(5000, 'x'), true},
      {"exactly 4,096 bytes", "", std::string(4096, 'x'), true},
      {"4,095 bytes", "", std::string(4095, 'x'), false},
      {"a line feed anywhere keeps it open", "", "a\n" + std::string(5000, 'x'), false},
      {"an open fence never qualifies", "", "```\n" + std::string(5000, 'x'), false},
      {"grown to the limit by a later chunk", std::string(4000, 'x'), std::string(100, 'y'), true},
  };
  for (const Case& c : cases) {
    MarkdownDocument document;
    if (!c.before.empty()) MarkdownSplitter::appendChunk(c.before, document, "");
    MarkdownSplitter::appendChunk(c.chunk, document, c.before);
    EXPECT_EQ(!document.openBlock.has_value(), c.closes) << c.name;
    if (c.closes) {
      ASSERT_EQ(document.blocks.size(), 1u) << c.name;
      EXPECT_EQ(document.blocks[0], closed(paragraph, 0, c.before.size() + c.chunk.size())) << c.name;
    }
  }
  // After a force close the next chunk starts a new block where the text ended.
  MarkdownDocument document;
  const std::string endless(5000, 'x');
  MarkdownSplitter::appendChunk(endless, document, "");
  MarkdownSplitter::appendChunk("tail", document, endless);
  // The new text does not join the closed block, although no line feed lies between them: it opens
  // at 5,000 and ends at 5,004.
  EXPECT_EQ(document.openBlock, open(paragraph, 5000, 5004));
}

std::vector<std::string> fixtureReplies() {
  const char* source = std::getenv("VARN_SOURCE_DIR");
  std::vector<std::string> texts;
  // Without the environment variable the list is empty, and the count check in the test below then
  // fails instead of letting it pass over nothing.
  if (!source) return texts;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(source) / "markdown/tests/fixtures")) {
    // Binary mode keeps the bytes as stored, carriage returns included, so offsets match the file
    // on any platform.
    std::ifstream in(entry.path(), std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return texts;
}

TEST(MarkdownSplitter, StreamedClosedBlocksEqualTheParseOfEveryCompleteLine) {
  const std::vector<std::string> replies = fixtureReplies();
  ASSERT_GE(replies.size(), 4u);
  for (const std::string& reply : replies) {
    // Small and odd chunk sizes put the cuts inside characters, markers and fences, at different
    // places for each size.
    for (std::size_t size = 1; size <= 97; ++size) {
      MarkdownDocument document;
      std::string seen;
      for (std::size_t at = 0; at < reply.size(); at += size) {
        const std::string chunk = reply.substr(at, size);
        MarkdownSplitter::appendChunk(chunk, document, seen);
        seen += chunk;
        const std::size_t lastBreak = seen.rfind('\n');
        // Before the first line feed there is nothing to parse, so no block may be closed yet. A
        // fixture that began with 4,096 bytes without a line feed would break this through the
        // forced close.
        const std::string complete = lastBreak == std::string::npos ? "" : seen.substr(0, lastBreak + 1);
        const MarkdownDocument parsed = MarkdownSplitter::parse(complete);
        // Streaming may lag behind by design: a list at the end can still grow, so it stays open
        // there while the parse has closed it.
        ASSERT_LE(document.blocks.size(), parsed.blocks.size()) << "chunk size " << size << " at " << at;
        for (std::size_t i = 0; i < document.blocks.size(); ++i) {
          ASSERT_EQ(document.blocks[i], parsed.blocks[i]) << "chunk size " << size << " at " << at << " block " << i;
        }
        // The open block is where the parse has its last blocks.
        if (document.openBlock && parsed.blocks.size() > document.blocks.size()) {
          // Only the start can be compared, since the open block also covers the incomplete last
          // line. For "abc\n# hea" the parse of "abc\n" ends at 4 and the open block at 9, but
          // both start at 0.
          EXPECT_EQ(document.openBlock->sourceRange.lower, parsed.blocks[document.blocks.size()].sourceRange.lower);
        }
      }
    }
  }
}

}  // namespace markdown_splitter_test
