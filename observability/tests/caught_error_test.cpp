#include "observability/caught_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/error.h"
#include "support/task.h"

namespace varn::observability {
namespace caught_error_test {

VARN_ENUM(LoopError, stalled)

std::optional<std::string> errOf(const std::exception_ptr& error, const CaughtErrorCode& code = nullptr) {
  const std::optional<LogFields> fields = caughtErrorFields("Loop.run", error, code);
  if (!fields) return std::nullopt;
  EXPECT_EQ(fields->at("where"), public_("Loop.run"));
  const auto* text = std::get_if<PublicValue>(&fields->at("err"));
  return text ? std::optional<std::string>(text->text) : std::nullopt;
}

// A cancellation is how a loop ends and names nothing; any other error is
// named by its code or type, never by its text.
TEST(CaughtError, ErrorsAreNamedByCodeAndCancellationsNotAtAll) {
  EXPECT_EQ(errOf(nullptr), std::nullopt);
  EXPECT_EQ(errOf(support::cancellationError()), std::nullopt);
  EXPECT_EQ(errOf(std::make_exception_ptr(support::Error(LoopError::stalled, "at 10.0.0.7"))), "stalled");
  EXPECT_EQ(errOf(std::make_exception_ptr(std::runtime_error("token=secret"))), "std::runtime_error");
  EXPECT_EQ(errOf(std::make_exception_ptr(42)), "unknown");
  const CaughtErrorCode own = [](const std::exception&) { return std::string("own"); };
  EXPECT_EQ(errOf(std::make_exception_ptr(std::logic_error("x")), own), "own");
}

}  // namespace caught_error_test
}  // namespace varn::observability
