// The read budget of option and provider-status reads.

#include <gtest/gtest.h>

#include "connector/model/options_read_budget.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/tests/expect_raises.h"

namespace options_read_budget_test {

using namespace varn::connector;
using varn::support::Json;
using varn::support::parseJson;
using Kind = OptionsReadBudget::Decision::Kind;

// An absent field and a wrong one are told apart: a null pointer gives nullopt, while a JSON null
// raises ParseError::bad.
TEST(OptionsReadBudget, OnlyAPositiveIntegerParses) {
  EXPECT_EQ(OptionsReadBudget::remainingMilliseconds(nullptr), std::nullopt);
  // 18446744073709551615 is the largest unsigned 64-bit value; a detour through a signed integer
  // or a double would not preserve it.
  const Json good[] = {parseJson("1"), parseJson("18446744073709551615"), parseJson("5000")};
  const std::uint64_t values[] = {1, 18446744073709551615ull, 5000};
  for (std::size_t i = 0; i < std::size(good); ++i) {
    EXPECT_EQ(OptionsReadBudget::remainingMilliseconds(&good[i]), values[i]);
  }
  // 1e3 and 2.0 have whole values but are not written as integers, and the written form decides.
  const char* bad[] = {"0", "-1", "1.5", "1e3", "2.0", "\"500\"", "null", "true", "false", "[]", "{}",
                       "-9223372036854775808"};
  for (const char* text : bad) {
    const Json value = parseJson(text);
    EXPECT_RAISES(OptionsReadBudget::ParseError::bad, {
      OptionsReadBudget::remainingMilliseconds(&value);
    }) << text << " parsed";
  }
}

TEST(OptionsReadBudget, DecisionsFollowTheSessionFlagAndTheCap) {
  using namespace std::chrono_literals;
  const varn::support::Instant now = varn::support::Instant{} + 100s;
  // Lies two seconds before now, so a deadline counted from the wrong instant shows.
  const varn::support::Instant queued = now - 2s;
  struct Case {
    std::optional<std::uint64_t> remaining;
    bool flag;
    std::optional<std::uint64_t> lane;
    Kind kind;
    varn::support::Instant deadline;
  };
  // An accepted deadline is the queue time plus the smallest of the remaining time, the lane's
  // limit if there is one, and 600 s. So 5000 ms ends at queued + 5 s, which is now + 3 s, and a
  // lane limit of 1000 cuts 900000 ms to 1 s.
  const std::vector<Case> cases = {
      {std::nullopt, true, std::nullopt, Kind::legacy, {}},
      {std::nullopt, false, 0, Kind::legacy, {}},
      {5000, true, std::nullopt, Kind::accepted, now + 3s},
      {5000, false, std::nullopt, Kind::rejected, {}},
      {5000, true, 0, Kind::rejected, {}},
      {900000, true, std::nullopt, Kind::accepted, queued + 600s},
      {900000, true, 1000, Kind::accepted, queued + 1s},
      {18446744073709551615ull, true, 18446744073709551615ull, Kind::accepted, {}},
  };
  for (const auto& c : cases) {
    const auto decision = OptionsReadBudget::decide(c.remaining, c.flag, c.lane, queued, now);
    EXPECT_EQ(decision.kind, c.kind);
    // A default deadline in the table means that the exact instant is not compared.
    if (c.kind == Kind::accepted && c.deadline != varn::support::Instant{}) {
      EXPECT_EQ(decision.deadline, c.deadline);
    }
    if (c.kind == Kind::accepted) {
      // With the largest 64-bit values, a sum that wrapped around could land before the queue
      // time.
      EXPECT_GT(decision.deadline, queued);
    }
  }
}

}  // namespace options_read_budget_test
