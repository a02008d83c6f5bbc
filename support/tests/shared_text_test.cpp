#include "support/shared_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace shared_text_test {

using varn::support::SharedText;

// Equal and prefix answers agree with the bytes, for texts of one buffer and
// of different buffers alike.
TEST(SharedText, EqualityAndPrefixFollowTheBytes) {
  const SharedText grown = SharedText("stream").appending("ed text");
  const SharedText cut = grown.prefix(6);
  struct Case {
    const char* name;
    SharedText a;
    SharedText b;
    bool equal;
    bool aPrefixOfB;
  };
  const Case cases[] = {
      {"one buffer, same length", grown, grown.prefix(100), true, true},
      {"one buffer, shorter", cut, grown, false, true},
      {"one buffer, longer", grown, cut, false, false},
      {"two buffers, same bytes", grown, SharedText(std::string("streamed text")), true, true},
      {"two buffers, prefix", SharedText("stream"), grown, false, true},
      {"two buffers, same length, other bytes", SharedText("streamed texT"), grown, false, false},
      {"two buffers, not a prefix", SharedText("strean"), grown, false, false},
      {"empty and empty", SharedText(), SharedText(""), true, true},
      {"empty and text", SharedText(), grown, false, true},
      {"cut to nothing", grown.prefix(0), SharedText(), true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.a.isPrefixOf(c.b), c.aPrefixOfB) << c.name;
    EXPECT_EQ(c.a == c.b.view(), c.equal) << c.name;
  }
  EXPECT_EQ(grown, "streamed text");
  EXPECT_EQ(grown, std::string("streamed text"));
  EXPECT_EQ(cut.str(), "stream");
}

// A text extended where its buffer ends shares the buffer; extending an
// older text of the same buffer again forks it, and every text keeps its
// bytes.
TEST(SharedText, ExtendingSharesOnlyAtTheEndAndNeverRewritesBytes) {
  SharedText text;
  std::string expected;
  std::vector<SharedText> steps;
  for (int i = 0; i < 200; ++i) {
    const std::string piece = "piece " + std::to_string(i) + ", ";
    text = text.appending(piece);
    expected += piece;
    steps.push_back(text);
  }
  EXPECT_EQ(text, expected);
  // The buffer grows by doubling: 200 appends move the bytes a few times.
  int moves = 0;
  for (std::size_t i = 1; i < steps.size(); ++i) moves += !steps[i].sharesBufferWith(steps[i - 1]);
  EXPECT_LE(moves, 8);
  EXPECT_TRUE(steps[150].sharesBufferWith(text));

  const SharedText older = steps[100];
  const std::string olderBytes = older.str();
  const SharedText fork = older.appending("a different ending");
  EXPECT_FALSE(fork.sharesBufferWith(text));
  EXPECT_EQ(fork, olderBytes + "a different ending");
  EXPECT_EQ(older, olderBytes);
  EXPECT_EQ(text, expected);

  // `extendedTo` shares when the new text begins with the old one.
  const SharedText extended = text.extendedTo(expected + "more");
  EXPECT_TRUE(extended.sharesBufferWith(text));
  EXPECT_EQ(extended, expected + "more");
  const SharedText rewritten = text.extendedTo("Piece 0");
  EXPECT_FALSE(rewritten.sharesBufferWith(text));
  EXPECT_EQ(rewritten, "Piece 0");
}

// Threads extending one text at once: one of them may write into the shared
// room, the others copy; each sees exactly its own bytes.
TEST(SharedText, ConcurrentExtensionsKeepTheirOwnBytes) {
  const SharedText base = SharedText("base").appending(":");
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::vector<std::vector<SharedText>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) results[t].push_back(base.appending(std::string(8, static_cast<char>('a' + t))));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (const SharedText& text : results[t]) ASSERT_EQ(text, "base:" + std::string(8, static_cast<char>('a' + t)));
  }
  EXPECT_EQ(base, "base:");
}

}  // namespace shared_text_test
