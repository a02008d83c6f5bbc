/*
 * Checks the wording and controls of a turn's header with tables of inputs and expected results,
 * each run through a function of TurnHeaderText. The wording functions take spellOut in place of a
 * translator, so an expected string such as key(1,30) shows the chosen key and its arguments,
 * whatever the language. The rule and fold-control tests need no translator, as they check a yes
 * or no and an optional value. The tests share no state.
 */
#include <gtest/gtest.h>

#include "timeline/tests/timeline_test_support.h"
#include "timeline/turn_header_text.h"

namespace varn::timeline {
namespace turn_header_text_test {

using test_support::spellOut;
using Outcome = TurnGroupHeaderState::Outcome;

// Leftover seconds are cut, not rounded: 3659 is 1 h 0 min 59 s and reads hour_min(1,0). A whole
// minute drops its seconds, from 3600 on the form is hours with minutes, and 86400 stays 24 hours.
// Negative input counts as 0.
TEST(TurnHeaderText, DurationsTruncateIntoTheirForm) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {-5, "turn_group.duration.seconds(0)"},     {0, "turn_group.duration.seconds(0)"},
      {59, "turn_group.duration.seconds(59)"},    {60, "turn_group.duration.minutes(1)"},
      {61, "turn_group.duration.min_sec(1,1)"},   {3599, "turn_group.duration.min_sec(59,59)"},
      {3600, "turn_group.duration.hour_min(1,0)"}, {3659, "turn_group.duration.hour_min(1,0)"},
      {7199, "turn_group.duration.hour_min(1,59)"}, {86400, "turn_group.duration.hour_min(24,0)"},
  };
  for (const auto& [seconds, expected] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(TurnHeaderText::durationText(seconds, spellOut), expected);
  }
}

// At -1 the wording leaves the duration out. Zero is a duration for a worked turn, yet a failed
// turn with 0 seconds reads as plain failed, so the outcomes need rows of their own.
TEST(TurnHeaderText, AFinishedTurnSaysHowItEnded) {
  const std::tuple<std::int64_t, Outcome, const char*> cases[] = {
      {-1, Outcome::worked, "turn_group.done_label"},
      {0, Outcome::worked, "turn_group.took(turn_group.duration.seconds(0))"},
      {0, Outcome::failed, "turn_group.failed"},
      {-1, Outcome::interrupted, "turn_group.interrupted"},
      {90, Outcome::failed, "turn_group.failed_duration(turn_group.duration.min_sec(1,30))"},
      {12, Outcome::interrupted, "turn_group.interrupted_duration(turn_group.duration.seconds(12))"},
  };
  for (const auto& [seconds, outcome, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(TurnHeaderText::frozenText(seconds, outcome, spellOut), expected);
  }
  const TurnGroupHeaderState live(TurnGroupHeaderState::Live{75}, false, false, Outcome::worked);
  EXPECT_EQ(TurnHeaderText::headerText(live, spellOut), "turn_group.working(turn_group.duration.min_sec(1,15))");
}

// A rule is three or more of one marker, with spaces or tabs allowed between them, behind at most
// three spaces. A tab in the indent disqualifies it, even after a single space. Blank lines before
// it are skipped, and CR, NEL, LS and PS separate lines as LF does.
TEST(TurnHeaderText, OnlyAThematicBreakOnTheFirstReadableLineCounts) {
  // The escapes are UTF-8 bytes. A hex escape swallows the hex digits that follow it, so text
  // starting with 0-9 or a-f right behind one needs a split literal.
  const std::pair<const char*, bool> cases[] = {
      {"---", true},
      {"***", true},
      {"___", true},
      {"- - -", true},
      {"   * * *   ", true},
      {"-\t-\t-", true},
      {"\n  \t\n---\nprose", true},
      {"\r\n---", true},
      {"\xE2\x80\xA8---", true},
      {"    ---", false},
      {"\t---", false},
      {" \t---", false},
      {"--", false},
      {"-*-", false},
      {"--- a", false},
      {"prose\n---", false},
      {"", false},
      {" \t\n \n", false},
      {"-\xCC\x81--", false},  // a hyphen with a combining accent is no marker
      {"---\xCC\x81", false},
      {"\n\xCC\x81---", false},  // a combining mark opening a line is no blank
      {"\xC2\xA0\n---", false},  // a no-break space is no blank
      {"\xC2\x85---", true},      // NEL
      {"\xE2\x80\xA9 ***", true},  // PS
      {"\v\f\r---\r\nprose", true},
      {"   ---\n", true},
      {"  \n   _ _ _\xE2\x80\xA8", true},
      {"--- \xE2\x80\xA7", false},  // not LS, a neighbour of it
      {"\xC2", false},                 // a cut sequence
      {"\xD0\xA1\xD0\xB2\xD0\xBE\xD0\xB4\xD0\xBA\xD0\xB0\n---", false},
      {"**Summary.**\n", false},
      {"- one\n- two\n---", false},
      {"\xF0\x9F\x93\x8B ---", false},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(TurnHeaderText::startsWithMarkdownRule(input), expected);
  }
  // The opening line decides whatever follows it.
  const std::string tail(1 << 20, 'x');
  for (const auto& [opening, expected] : std::initializer_list<std::pair<std::string, bool>>{
           {"---\n", true}, {" \n***\r\n", true}, {"- a\n", false}, {"\xD0\xA1\n", false}}) {
    SCOPED_TRACE(opening);
    EXPECT_EQ(TurnHeaderText::startsWithMarkdownRule(opening + tail), expected);
    // Puts a real rule directly behind the opening: "- a" followed by "---" must stay false, so
    // the search has to stop at the first readable line.
    EXPECT_EQ(TurnHeaderText::startsWithMarkdownRule(opening + "---\n" + tail), expected);
  }
}

// Only a finished turn with process to fold gets the fold control; a live
// header never does, even when its state says it could fold.
TEST(TurnHeaderText, OnlyAFinishedFoldableTurnHasAFoldControl) {
  using State = TurnGroupHeaderState;
  using Control = TurnHeaderText::FoldControl;
  const Control folded{"chevron.right", "turn_group.a11y.collapsed", "turn_group.a11y.toggle"};
  const Control open{"chevron.down", "turn_group.a11y.expanded", "turn_group.a11y.toggle"};
  // Duration and outcome have no say: a failed turn at -1 folds like a worked one at 30. Once the
  // turn is not collapsible, its collapsed flag makes no difference.
  const std::pair<State, std::optional<Control>> cases[] = {
      {State(State::Frozen{30}, true, true, Outcome::worked), folded},
      {State(State::Frozen{30}, true, false, Outcome::worked), open},
      {State(State::Frozen{-1}, true, true, Outcome::failed), folded},
      {State(State::Frozen{30}, false, false, Outcome::worked), std::nullopt},
      {State(State::Frozen{30}, false, true, Outcome::interrupted), std::nullopt},
      {State(State::Live{5}, true, true, Outcome::worked), std::nullopt},
      {State(State::Live{5}, true, false, Outcome::worked), std::nullopt},
  };
  for (const auto& [state, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(state.isCollapsible) + testing::PrintToString(state.isCollapsed));
    EXPECT_EQ(TurnHeaderText::foldControl(state), expected);
  }
}

}  // namespace turn_header_text_test
}  // namespace varn::timeline
