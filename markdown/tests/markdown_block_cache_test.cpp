#include "markdown/markdown_block_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace markdown_block_cache_test {

using namespace varn::markdown;

TEST(MarkdownBlockCache, StoresAndAppendsPerId) {
  MarkdownBlockCache cache;
  EXPECT_FALSE(cache.document("a"));

  const MarkdownDocument stored = cache.store("a", "# t\nbody");
  EXPECT_EQ(stored, MarkdownSplitter::parse("# t\nbody"));
  EXPECT_EQ(cache.document("a"), stored);

  const MarkdownDocument appended = cache.append(" more\nnext", "a");
  EXPECT_EQ(appended.version, 2);
  MarkdownDocument expected = stored;
  MarkdownSplitter::appendChunk(" more\nnext", expected, "# t\nbody");
  EXPECT_EQ(appended, expected);

  // A new id's first chunk is split as a whole text.
  EXPECT_EQ(cache.append("- item", "b"), MarkdownSplitter::parse("- item"));
  // Storing again replaces the text: a later append continues the new one
  // (its paragraph is closed by the store, so the chunk starts a block).
  cache.store("a", "x");
  EXPECT_EQ(cache.append("y", "a").openBlock->sourceRange, (SourceRange{1, 2}));
}

TEST(MarkdownBlockCache, TrimsTheLeastRecentlyUsedOutsideTheKeptIds) {
  struct Case {
    const char* name;
    std::set<std::string> keeping;
    std::size_t limit;
    std::size_t remaining;
  };
  const Case cases[] = {
      {"down to the limit", {}, 512, 512},
      {"everything kept", {}, 600, 600},
      {"limit above the count", {}, 1000, 600},
  };
  for (const Case& c : cases) {
    MarkdownBlockCache cache;
    for (int i = 0; i < 600; ++i) cache.store("id" + std::to_string(i), "text");
    cache.document("id0");  // used last: evicted last
    cache.trim(c.keeping, c.limit);
    EXPECT_EQ(cache.size(), c.remaining) << c.name;
    if (c.remaining == 512) {
      EXPECT_TRUE(cache.document("id0")) << c.name;
      EXPECT_FALSE(cache.document("id1")) << c.name;
      EXPECT_FALSE(cache.document("id88")) << c.name;
      EXPECT_TRUE(cache.document("id89")) << c.name;
    }
  }
  MarkdownBlockCache cache;
  std::set<std::string> all;
  for (int i = 0; i < 10; ++i) {
    cache.store("k" + std::to_string(i), "t");
    if (i < 8) all.insert("k" + std::to_string(i));
  }
  cache.trim(all, 4);  // two candidates for six too many
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_TRUE(cache.document("k0"));
  EXPECT_FALSE(cache.document("k9"));
}

}  // namespace markdown_block_cache_test
