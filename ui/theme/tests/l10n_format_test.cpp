#include "ui/theme/l10n_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace l10n_format_test {

using namespace varn::ui;
using Args = std::vector<L10nArgument>;

std::optional<std::string> format(std::string_view text, const Args& args) { return formatChecked(text, args); }

TEST(L10nFormat, FillsConversionsThatFitTheirArguments) {
  struct Case {
    std::string_view text;
    Args args;
    std::string expected;
  };
  const Case cases[] = {
      {"Valid for %d:%02d", {std::int64_t{2}, std::int64_t{5}}, "Valid for 2:05"},
      {"Paired %@", {std::string("Dec 18, 2026")}, "Paired Dec 18, 2026"},
      {"%@ agents", {std::int64_t{3}}, "3 agents"},
      {"%lld agents", {std::int64_t{-1}}, "-1 agents"},
      {"%1$d of %2$d", {std::int64_t{1}, std::int64_t{4}}, "1 of 4"},
      {"%2$d件中%1$d件目", {std::int64_t{1}, std::int64_t{4}}, "4件中1件目"},
      {"100%% of %s", {std::string("x")}, "100% of x"},
      {"%.1f s", {2.25}, "2.2 s"},
      {"%5s|%-3s|", {std::string("ab"), std::string("c")}, "   ab|c  |"},
      {"%.2s", {std::string("\xC3\xA9\xC3\xA9")}, "\xC3\xA9"},  // cut at a whole character
      {"One item", {std::int64_t{1}}, "One item"},                // a plural form may leave the count out
      {"%x", {std::int64_t{255}}, "ff"},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.text, c.args), c.expected) << c.text;
}

TEST(L10nFormat, RefusesTextsWhoseConversionsDoNotFit) {
  struct Case {
    std::string_view text;
    Args args;
  };
  const Case cases[] = {
      {"%d", {std::string("two")}},                  // an integer conversion given text
      {"%s", {std::int64_t{2}}},                     // a string conversion given a number
      {"%@ and %@", {std::string("one")}},           // too few arguments
      {"%n", {std::int64_t{1}}},                     // writes through a pointer: never
      {"%*d", {std::int64_t{3}, std::int64_t{1}}},   // a width taken from an argument
      {"%1$d %d", {std::int64_t{1}, std::int64_t{2}}},  // positional and not, mixed
      {"%3$d", {std::int64_t{1}}},                   // a position past the arguments
      {"%0$d", {std::int64_t{1}}},
      {"50%", {std::int64_t{1}}},                    // a lone percent sign at the end
      {"%q", {std::int64_t{1}}},
      {"%9999d", {std::int64_t{1}}},                 // an unbounded width
      {"%d", {2.5}},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.text, c.args), std::nullopt) << c.text;
}

TEST(L10nFormat, ConversionsAreSeenThroughDoubledPercentSigns) {
  EXPECT_FALSE(hasConversions("100%% sure"));
  EXPECT_TRUE(hasConversions("%@ sure"));
  EXPECT_TRUE(hasConversions("broken %"));
}

}  // namespace l10n_format_test
