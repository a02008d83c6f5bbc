#include "net/caught_error_log.h"
#include "support/json_library.h"

#include <gtest/gtest.h>

#include "net/tests/net_test_support.h"
#include "net/url_transport_error.h"

namespace varn::net {
namespace caught_error_log_test {

using support::Json;

// Members that must not throw still write a line for a real error; a
// cancellation is how loops end and writes nothing.
TEST(CaughtErrorLog, RealErrorsAreLoggedByCodeAndCancellationsAreNot) {
  testing::LogCapture capture;
  logCaughtError("Loop.run", support::cancellationError());
  logCaughtError("Loop.run", nullptr);
  EXPECT_TRUE(capture.records(std::string(caughtErrorCategory)).empty());
  logCaughtError("Loop.run", std::make_exception_ptr(support::Error(TolmNetError::legLost)));
  logCaughtError("Leg.send", std::make_exception_ptr(URLTransportError::url(-1005, "lost at 10.0.0.7")));
  logCaughtError("Leg.send", std::make_exception_ptr(std::runtime_error("token=secret")));
  const auto records = capture.records(std::string(caughtErrorCategory), "net.caughtError");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["level"], "warning");
  EXPECT_EQ(records[0]["fields"], (Json{{"err", "legLost"}, {"where", "Loop.run"}}));
  EXPECT_EQ(records[1]["fields"], (Json{{"err", "NSURLError -1005"}, {"where", "Leg.send"}}));
  EXPECT_EQ(records[2]["fields"], (Json{{"err", "std::runtime_error"}, {"where", "Leg.send"}}));
}

}  // namespace caught_error_log_test
}  // namespace varn::net
