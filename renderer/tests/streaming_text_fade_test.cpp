/*
 * Checks how streamed paragraphs turn into fade batches and how those batches turn into opacities
 * and marked text. Each update compares the new paragraphs with the ones held: a short append adds
 * a batch stamped with the given time, while other changes drop batches. The later tests run two
 * values through the same steps and require them to stay equal, whether a value is copied or moved
 * and whether it compares the paragraphs or is told how many stayed.
 */
#include "renderer/streaming_text_fade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace streaming_text_fade_test {

using varn::renderer::StreamingTextFade;
using varn::support::Date;
using Batch = StreamingTextFade::Batch;

// The styling step for tests in which raw and visible text are the same.
std::string same(std::string_view text) { return std::string(text); }
// Drops "*" as the inline styling would.
std::string withoutStars(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '*') out.push_back(c);
  }
  return out;
}

TEST(StreamingTextFade, ShortAppendsFadeAndEverythingElseResets) {
  const Date t0{100};
  const StreamingTextFade empty{{}, {}};
  const auto two = empty.updating({std::string(40, 'a'), std::string(50, 'b')}, t0, same);
  EXPECT_EQ(two.batchesOf(0), (std::vector<Batch>{{0, 40, t0}}));
  EXPECT_EQ(two.batchesOf(1), (std::vector<Batch>{{0, 50, t0}}));
  EXPECT_EQ(two.fadeEnd()->secondsSince2001, 100 + StreamingTextFade::kFadeSeconds);

  const StreamingTextFade five{{"hello"}, {}};
  // Batches are half-open character ranges: "hello" ends at 5 and "hello world" at 11, so only
  // characters 5 to 10 fade.
  const auto grown = five.updating({"hello world"}, t0, same);
  EXPECT_EQ(grown.batchesOf(0), (std::vector<Batch>{{5, 11, t0}}));

  struct Case {
    const char* name;
    std::vector<std::string> next;
    bool fades;
  };
  // The limit is inclusive: 96 new characters fade and 97 do not. "jello world" is longer than
  // "hello" but does not extend it, so length alone does not make an append.
  const Case cases[] = {
      {"96 new characters", {"hello" + std::string(96, 'x')}, true},
      {"97 new characters", {"hello" + std::string(97, 'x')}, false},
      {"a shorter paragraph", {"hell"}, false},
      {"fewer paragraphs", {}, false},
      {"an edited last paragraph", {"jello world"}, false},
  };
  for (const Case& c : cases) {
    const auto next = five.updating(c.next, t0, same);
    // The new paragraphs are taken over in every case; a reset costs only the batches.
    EXPECT_EQ(next.paragraphs, c.next) << c.name;
    EXPECT_EQ(!next.batches.empty(), c.fades) << c.name;
  }
  const StreamingTextFade twoOld{{"first", "second"}, {}};
  // The last paragraph is a proper append, but the edit in the first one still resets everything.
  EXPECT_TRUE(twoOld.updating({"First", "second more"}, t0, same).batches.empty());
}

TEST(StreamingTextFade, VisibleTextDecidesWhatFades) {
  const Date t0{5};
  // A typed marker grows the raw text but not the visible one: no batch.
  const StreamingTextFade plain{{"ab"}, {{0, {{0, 2, t0}}}}};
  const auto marker = plain.updating({"ab*"}, t0, withoutStars);
  EXPECT_EQ(marker.batchesOf(0), (std::vector<Batch>{{0, 2, t0}}));
  // Rewritten visible text loses its batches; new paragraphs still get theirs.
  const StreamingTextFade styled{{"*ab"}, {{0, {{0, 2, t0}}}}};
  // The styling here turns the old "*ab" into "zz" and the new "*ab*x" into "abx!". The raw text
  // is extended while the visible text is not, which separates the two comparisons.
  const auto rewritten = styled.updating({"*ab*x", "new", "**"}, t0, [](std::string_view t) {
    return std::string(t == "*ab*x" ? "abx!" : t == "*ab" ? "zz" : withoutStars(t));
  });
  EXPECT_TRUE(rewritten.batchesOf(0).empty());
  EXPECT_EQ(rewritten.batchesOf(1), (std::vector<Batch>{{0, 3, t0}}));
  EXPECT_TRUE(rewritten.batchesOf(2).empty());  // nothing visible: no entry
  EXPECT_EQ(rewritten.batches.count(2), 0u);
}

TEST(StreamingTextFade, OldBatchesArePrunedAndEqualListsKeepTheValue) {
  const Date t0{10};
  const StreamingTextFade value{{"abc"}, {{0, {{0, 2, t0}, {2, 3, t0.addingSeconds(0.2)}}}}};
  EXPECT_EQ(value.updating({"abc"}, t0.addingSeconds(9), same), value);  // equal: nothing pruned
  // Half a second after t0 the first batch has finished and goes. The second is 0.3 s old and
  // still fading, so it stays beside the new character.
  const auto later = value.updating({"abcd"}, t0.addingSeconds(0.5), same);
  EXPECT_EQ(later.batchesOf(0), (std::vector<Batch>{{2, 3, t0.addingSeconds(0.2)}, {3, 4, t0.addingSeconds(0.5)}}));
  // A batch arriving in the future stays.
  const StreamingTextFade future{{"ab"}, {{0, {{0, 2, t0.addingSeconds(5)}}}}};
  // Its age is negative, so it must not be taken for a finished one.
  EXPECT_EQ(future.updating({"abc"}, t0, same).batchesOf(0).front(), (Batch{0, 2, t0.addingSeconds(5)}));
}

TEST(StreamingTextFade, OpacityScheduleAndMarkedSegments) {
  const Batch batch{0, 3, Date{1}};
  EXPECT_EQ(StreamingTextFade::opacity(batch, Date{1}), 0);
  EXPECT_EQ(StreamingTextFade::opacity(batch, Date{0.5}), 0);
  // Halfway through the fade the opacity is one half; times before the arrival give 0 and times
  // after the end give 1.
  EXPECT_DOUBLE_EQ(StreamingTextFade::opacity(batch, Date{1 + 0.2175}), 0.5);
  EXPECT_EQ(StreamingTextFade::opacity(batch, Date{2}), 1);
  EXPECT_EQ(StreamingTextFade::opacity(batch, Date{std::nan("")}), 0);
  const auto schedule = StreamingTextFade::frameSchedule(batch);
  // The 28 dates include both ends of the fade, which makes 27 steps.
  ASSERT_EQ(schedule.size(), 28u);
  EXPECT_EQ(schedule.front().secondsSince2001, 1);
  EXPECT_DOUBLE_EQ(schedule.back().secondsSince2001, 1 + StreamingTextFade::kFadeSeconds);

  // "é" is one character of two bytes.
  const std::string content = "ab\xC3\xA9" "cd";
  using Segment = StreamingTextFade::Segment;
  // Batches count characters and segments count bytes. Characters 1 to 3 are "b" and the accented
  // letter, which are bytes 1 to 4.
  const Batch first{1, 3, Date{1}};
  // Reaches past the five characters: its segment stops at byte 6, the end of the text, but
  // carries the batch unchanged.
  const Batch past{4, 9, Date{2}};
  EXPECT_EQ(StreamingTextFade::markedSegments(content, {first, past}),
            (std::vector<Segment>{{0, 1, std::nullopt}, {1, 4, first}, {4, 5, std::nullopt}, {5, 6, past}}));
  EXPECT_EQ(StreamingTextFade::markedSegments(content, {}), (std::vector<Segment>{{0, 6, std::nullopt}}));
}

}  // namespace streaming_text_fade_test

namespace streaming_text_fade_test {

// Advancing a value in place gives what advancing a copy gives.
TEST(StreamingTextFade, InPlaceUpdatesEqualCopies) {
  // The steps cover appends, a new paragraph, an equal list, an edit, a lost paragraph and an
  // append too long to fade.
  const std::vector<std::vector<std::string>> steps = {
      {"a"}, {"ab"}, {"ab", "c"}, {"ab", "cd"}, {"ab", "cd"}, {"xb", "cd"}, {"xb"}, {"xb", std::string(120, 'y')}};
  StreamingTextFade byCopy{{}, {}};
  StreamingTextFade inPlace{{}, {}};
  double t = 1;
  for (const auto& step : steps) {
    // Steps of a tenth of a second keep earlier batches fading while new ones arrive, so there is
    // state to carry over.
    t += 0.1;
    byCopy = byCopy.updating(step, Date{t}, same);
    inPlace = std::move(inPlace).updating(step, Date{t}, same);
    ASSERT_EQ(inPlace, byCopy);
  }
}

}  // namespace streaming_text_fade_test

namespace streaming_text_fade_test {

// Told how many leading paragraphs stayed, the value advances as it does
// when it compares them all, resets included.
TEST(StreamingTextFade, KnownUnchangedParagraphsGiveTheSameValue) {
  struct Step {
    std::vector<std::string> paragraphs;
    std::size_t unchanged;  // leading paragraphs equal to the step before
  };
  // The count refers to the step before: "ab" and "cd" stay while "e" grows to "ef", which gives
  // 2. In the last step both remaining paragraphs are unchanged, yet the list shrinks from four to
  // two, so the count alone must not hide the reset.
  const std::vector<Step> steps = {
      {{"a"}, 0},
      {{"ab"}, 0},
      {{"ab", "c"}, 1},
      {{"ab", "cd", "e"}, 1},
      {{"ab", "cd", "ef"}, 2},
      {{"ab", "cd", "ef"}, 3},
      {{"ab", "cd", "ef" + std::string(120, 'y')}, 2},
      {{"ab", "cd", "ef" + std::string(120, 'y'), "g"}, 3},
      {{"ab", "cd"}, 2},
  };
  StreamingTextFade compared{{}, {}};
  StreamingTextFade told{{}, {}};
  double t = 1;
  for (const Step& step : steps) {
    t += 0.1;
    compared = std::move(compared).updating(step.paragraphs, Date{t}, same);
    // The count has to be true of the value being advanced, since it stands in for comparing those
    // paragraphs.
    told = std::move(told).updating(step.paragraphs, Date{t}, same, step.unchanged);
    ASSERT_EQ(told, compared) << step.paragraphs.size();
  }
  EXPECT_EQ(told.paragraphs, (std::vector<std::string>{"ab", "cd"}));
}

}  // namespace streaming_text_fade_test
