#include "renderer/reveal_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/clock.h"

namespace reveal_buffer_test {

using namespace std::chrono_literals;
using varn::renderer::FrameBatch;
using varn::renderer::RevealBuffer;

// The buffer takes times as seconds on the caller's clock: the tests read
// them from a manual clock that only the test moves.
struct Fixture {
  varn::support::ManualClock clock{varn::support::Date{1000}};
  RevealBuffer buffer;
  double now() const { return clock.now().secondsSince2001; }
  FrameBatch tickAfter(varn::support::Duration by) {
    clock.advance(by);
    return buffer.tick(now());
  }
  void feed(const std::string& text, bool visible = true, bool replace = false, bool followsInput = false,
            std::int64_t part = 0) {
    buffer.update("m", part, text, visible, replace, followsInput, now());
  }
  std::size_t shown(std::int64_t part = 0) const { return buffer.revealed("m", part).size(); }
};

TEST(RevealBuffer, StepsAtTheBaseRatePerFrame) {
  Fixture f;
  f.feed(std::string(10, 'x'));
  // The first tick of a buffer counts one sixtieth of a second: 2 units.
  FrameBatch batch = f.buffer.tick(f.now());
  EXPECT_EQ(f.shown(), 2u);
  EXPECT_EQ(batch.changedMessageIDs, std::set<std::string>{"m"});
  EXPECT_FALSE(batch.isIdle);
  EXPECT_EQ(batch.frameVersion, 1);

  // 3 ms: 0.36 units rounds to none; text is still pending, so not idle.
  batch = f.tickAfter(3ms);
  EXPECT_EQ(f.shown(), 2u);
  EXPECT_TRUE(batch.changedMessageIDs.empty());
  EXPECT_FALSE(batch.isIdle);

  // 1/120 s: one unit; a quarter second: 30 units, held at the end.
  batch = f.tickAfter(std::chrono::microseconds(8334));
  EXPECT_EQ(f.shown(), 3u);
  batch = f.tickAfter(250ms);
  EXPECT_EQ(f.shown(), 10u);
  EXPECT_FALSE(batch.isIdle);
  // Nothing pending: idle and unchanged.
  batch = f.tickAfter(16ms);
  EXPECT_TRUE(batch.isIdle);
  EXPECT_TRUE(batch.changedMessageIDs.empty());
  EXPECT_EQ(batch.frameVersion, 5);
}

TEST(RevealBuffer, SnapsOnBacklogLagOffScreenAndFollowedInput) {
  struct Case {
    const char* name;
    std::size_t length;
    bool visible;
    bool followsInput;
    varn::support::Duration pause;  // since the track was created
    std::size_t shown;              // after one tick
  };
  const Case cases[] = {
      {"backlog of 513 snaps", 513, true, false, 0ms, 513},
      {"backlog of 512 steps", 512, true, false, 0ms, 2},
      {"lag of 2.0 s snaps", 100, true, false, 2000ms, 100},
      {"lag of 1.9 s steps", 100, true, false, 1900ms, 2},
      {"off screen snaps", 100, false, false, 0ms, 100},
      {"followed input snaps", 100, true, true, 0ms, 100},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.feed(std::string(c.length, 'x'), c.visible, false, c.followsInput);
    // The first tick happens at the pause; dt is one frame either way.
    f.clock.advance(c.pause);
    const FrameBatch batch = f.buffer.tick(f.now());
    EXPECT_EQ(f.shown(), c.shown) << c.name;
    EXPECT_EQ(batch.changedMessageIDs, std::set<std::string>{"m"}) << c.name;
    EXPECT_FALSE(batch.isIdle) << c.name;
  }
}

TEST(RevealBuffer, UpdatesKeepTheCursorUnlessTheyReplace) {
  Fixture f;
  f.feed("hello");
  f.buffer.tick(f.now());
  EXPECT_EQ(f.buffer.revealed("m", 0), "he");
  // Appended text continues from the cursor.
  f.feed("hello world");
  f.tickAfter(std::chrono::microseconds(16667));
  EXPECT_EQ(f.buffer.revealed("m", 0), "hell");
  // A shorter text leaves the cursor past its end: shown whole.
  f.feed("hi");
  EXPECT_EQ(f.buffer.revealed("m", 0), "hi");
  f.feed("hi there");
  EXPECT_EQ(f.buffer.revealed("m", 0), "hi t");
  // Replace shows the new text whole at once, also for a new track.
  f.feed("a new text", true, true);
  EXPECT_EQ(f.buffer.revealed("m", 0), "a new text");
  f.feed("fresh", true, true, false, 3);
  EXPECT_EQ(f.buffer.revealed("m", 3), "fresh");
  EXPECT_EQ(f.buffer.revealed("m", 9), "");
}

TEST(RevealBuffer, FinishedTracksAreDroppedByTheNextTick) {
  Fixture f;
  f.feed("abcdef", true, false, false, 0);
  f.feed("ghijkl", true, false, false, 1);
  f.buffer.update("other", 0, "xyz", true, false, false, f.now());
  f.buffer.finish("m");
  EXPECT_EQ(f.buffer.revealed("m", 0), "");  // nothing revealed yet
  const FrameBatch batch = f.buffer.tick(f.now());
  EXPECT_EQ(batch.changedMessageIDs, (std::set<std::string>{"m", "other"}));
  EXPECT_EQ(f.buffer.revealed("m", 1), "");
  EXPECT_EQ(f.buffer.revealed("other", 0), "xy");
  // A later update starts a new track from 0.
  f.feed("abcdef");
  EXPECT_EQ(f.buffer.revealed("m", 0), "");

  // A tick that only drops finished tracks reports them and is idle.
  Fixture g;
  g.feed("done", true, true);
  g.buffer.finish("m");
  const FrameBatch dropped = g.buffer.tick(g.now());
  EXPECT_EQ(dropped.changedMessageIDs, std::set<std::string>{"m"});
  EXPECT_TRUE(dropped.isIdle);
}

TEST(RevealBuffer, ATickWithoutTracksOnlyCountsTheFrame) {
  Fixture f;
  EXPECT_EQ(f.buffer.tick(f.now()), (FrameBatch{{}, 1, true}));
  EXPECT_EQ(f.tickAfter(16ms), (FrameBatch{{}, 2, true}));
}

TEST(RevealBuffer, ACursorInsideACharacterShowsOneReplacement) {
  Fixture f;
  f.feed("a\xC3\xA9");  // a, e with acute accent: three units
  f.buffer.tick(f.now());
  EXPECT_EQ(f.buffer.revealed("m", 0), "a\xEF\xBF\xBD");
  f.tickAfter(std::chrono::microseconds(16667));
  EXPECT_EQ(f.buffer.revealed("m", 0), "a\xC3\xA9");
}

TEST(RevealBuffer, BackwardTimeStepsNothingAndAHugeFrameRevealsTheRest) {
  Fixture f;
  const double t0 = f.now();
  f.feed(std::string(100, 'x'));
  f.buffer.tick(t0);
  EXPECT_EQ(f.shown(), 2u);
  // The clock goes back: dt is 0, no step, but the text is still pending.
  FrameBatch batch = f.buffer.tick(t0 - 5);
  EXPECT_EQ(f.shown(), 2u);
  EXPECT_FALSE(batch.isIdle);
  // Half a second after that earlier time: 60 units.
  f.buffer.tick(t0 - 4.5);
  EXPECT_EQ(f.shown(), 62u);
  // A frame time far beyond any backlog (the previous tick lies in the
  // distant past, the cursor moved recently) reveals the rest.
  f.buffer.tick(t0 - 1e300);
  batch = f.buffer.tick(t0 - 4.0);
  EXPECT_EQ(f.shown(), 100u);
  EXPECT_EQ(batch.changedMessageIDs, std::set<std::string>{"m"});
}

}  // namespace reveal_buffer_test

namespace reveal_buffer_test {

// A track's text shares its bytes across updates that extend it, and its
// revealed prefix shares them too unless the cut splits a character; a text
// that rewrites the track is taken anew.
TEST(RevealBuffer, ExtendingUpdatesShareTheTrackText) {
  Fixture f;
  std::string text = "Streamed ";
  f.feed(text);
  const varn::support::SharedText first = f.buffer.text("m", 0);
  int moves = 0;
  varn::support::SharedText last = first;
  for (int i = 0; i < 100; ++i) {
    text += "word" + std::to_string(i) + " ";
    f.feed(text);
    const varn::support::SharedText now = f.buffer.text("m", 0);
    ASSERT_EQ(now, text);
    moves += !now.sharesBufferWith(last);
    last = now;
  }
  EXPECT_LE(moves, 8);  // the buffer grows by doubling
  EXPECT_EQ(first, "Streamed ");
  f.tickAfter(std::chrono::microseconds(16667));
  const varn::support::SharedText shown = f.buffer.revealedText("m", 0);
  EXPECT_EQ(shown, f.buffer.revealed("m", 0));
  EXPECT_TRUE(shown.sharesBufferWith(last));
  EXPECT_EQ(f.buffer.text("x", 0), "");
  EXPECT_EQ(f.buffer.revealedText("x", 0), "");

  f.feed("Rewritten");
  EXPECT_EQ(f.buffer.text("m", 0), "Rewritten");
  EXPECT_FALSE(f.buffer.text("m", 0).sharesBufferWith(last));
  EXPECT_EQ(last, text);  // an earlier text keeps its bytes

  f.feed("a\xC3\xA9", true, false, false, 1);
  f.tickAfter(std::chrono::microseconds(16667));  // two units
  EXPECT_EQ(f.buffer.revealedText("m", 1), "a\xEF\xBF\xBD");
}

// A shared text handed over becomes the track's text: a text that grows in
// its own buffer reaches the track and the revealed prefix without a copy,
// and the cursor goes on where it stood; a rewrite is held as given.
TEST(RevealBuffer, SharedUpdatesHoldTheCallersText) {
  Fixture f;
  varn::support::SharedText text = "Streamed ";
  f.buffer.updateShared("m", 0, text, true, false, false, f.now());
  f.tickAfter(std::chrono::microseconds(16667));  // two units
  for (int i = 0; i < 40; ++i) {
    text += "word" + std::to_string(i) + " ";
    f.buffer.updateShared("m", 0, text, true, false, false, f.now());
    ASSERT_TRUE(f.buffer.text("m", 0).sharesBufferWith(text)) << i;
    ASSERT_EQ(f.buffer.text("m", 0), text.view());
  }
  EXPECT_EQ(f.buffer.revealed("m", 0), "St");
  EXPECT_TRUE(f.buffer.revealedText("m", 0).sharesBufferWith(text));
  f.tickAfter(std::chrono::microseconds(16667));
  EXPECT_EQ(f.buffer.revealed("m", 0), "Stre");

  const varn::support::SharedText shown = f.buffer.revealedText("m", 0);
  const varn::support::SharedText rewritten = "Rewritten";
  f.buffer.updateShared("m", 0, rewritten, true, true, false, f.now());
  EXPECT_TRUE(f.buffer.text("m", 0).sharesBufferWith(rewritten));
  EXPECT_EQ(f.buffer.revealed("m", 0), "Rewritten");  // a replace shows whole
  EXPECT_EQ(shown, "Stre");                            // an earlier text keeps its bytes
}

}  // namespace reveal_buffer_test
