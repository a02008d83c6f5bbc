// The check that a statement raises one case of a typed error: it holds only
// for that case, reports what came instead, lets other exceptions through and
// stops an ASSERT_ test at a failure.

#include "support/tests/expect_raises.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/enum_names.h"

namespace varn::support {
namespace expect_raises_test {

VARN_ENUM(ProbeError, refused, closed)

void refuse() { raise(ProbeError::refused, "port 9"); }
void succeed() {}

TEST(ExpectRaises, HoldsForTheNamedCaseAndKeepsTheTestsMessage) {
  EXPECT_RAISES(ProbeError::refused, refuse());
  ASSERT_RAISES(ProbeError::refused, refuse()) << "not reached";
  int ran = 0;
  EXPECT_RAISES(ProbeError::refused, {
    ++ran;
    refuse();
    ++ran;
  });
  EXPECT_EQ(ran, 1);
}

TEST(ExpectRaises, FailsWhenNothingOrAnotherCaseIsRaised) {
  EXPECT_NONFATAL_FAILURE(EXPECT_RAISES(ProbeError::refused, succeed()) << "case 3",
                          "expected ProbeError::refused, but it raised nothing\ncase 3");
  EXPECT_NONFATAL_FAILURE(EXPECT_RAISES(ProbeError::closed, refuse()),
                          "but it raised ProbeError.refused (refused: port 9)");
  EXPECT_FATAL_FAILURE(ASSERT_RAISES(ProbeError::closed, succeed()), "it raised nothing");
}

// An ASSERT_ failure ends the test function there.
void assertThenMark(bool& reached) {
  ASSERT_RAISES(ProbeError::closed, succeed());
  reached = true;
}

TEST(ExpectRaises, AnAssertStopsTheFunctionAndOtherExceptionsPassThrough) {
  static bool reached = false;
  EXPECT_FATAL_FAILURE(assertThenMark(reached), "it raised nothing");
  EXPECT_FALSE(reached);
  EXPECT_THROW(EXPECT_RAISES(ProbeError::refused, throw std::runtime_error("x")), std::runtime_error);
}

}  // namespace expect_raises_test
}  // namespace varn::support
