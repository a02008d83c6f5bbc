/*
 * Checks the schedule by which the new thread page asks again for models: how long each wait is
 * and which changes restart, keep or drop it. The time is passed into every update, so no clock or
 * executor is involved and deadlines can be compared exactly.
 */
#include <gtest/gtest.h>

#include "session/new_thread_model_retry.h"

namespace new_thread_model_retry_test {

using namespace varn;
using namespace varn::session;
using namespace std::chrono_literals;
using domain::MonotonicInstant;

domain::ThreadSelection selection(std::string provider) {
  domain::ThreadSelection s;
  s.hostID = "h";
  s.eco = "paseo";
  s.projectID = "/p";
  s.providerID = std::move(provider);
  return s;
}

TEST(NewThreadModelRetry, EachStepWaitsLongerUpToHalfAMinute) {
  NewThreadModelRetry retry;
  const support::Uuid link = support::Uuid::random();
  const MonotonicInstant start{100s};
  // The last flag asks for the next step; the one before it says whether a new retry may be
  // scheduled at all.
  retry.update(true, selection("p"), link, true, false, start);
  ASSERT_TRUE(retry.retry());
  EXPECT_EQ(retry.retry()->deadline, start + 1s);
  retry.update(true, selection("p"), link, true, false, start + 5s);  // not advancing: kept as it was
  EXPECT_EQ(retry.retry()->deadline, start + 1s);
  const std::chrono::seconds waits[] = {2s, 5s, 10s, 30s, 30s};
  for (const auto wait : waits) {
    // The wait counts from the time given, not from the previous deadline: with start at 100s the
    // deadlines are 102s, 105s, 110s, 130s and 130s.
    retry.update(true, selection("p"), link, true, true, start);
    EXPECT_EQ(retry.retry()->deadline, start + wait);
  }
  // Due immediately and back at step 0.
  retry.restartNow(start + 1min);
  EXPECT_EQ(retry.retry()->deadline, start + 1min);
  EXPECT_EQ(retry.retry()->step, 0);
}

TEST(NewThreadModelRetry, ARetryHeldOverOtherConditionsGoes) {
  const support::Uuid link = support::Uuid::random();
  const support::Uuid other = support::Uuid::random();
  const MonotonicInstant start{100s};
  struct Case {
    const char* name;
    bool wanted;
    std::string provider;
    support::Uuid connection;
    bool schedules;
    bool held;
    int step;
  };
  const Case cases[] = {
      {"no longer wanted", false, "p", link, true, false, 0},
      {"another connection", true, "p", other, true, true, 0},
      {"another provider's models", true, "q", link, true, true, 0},
      {"not scheduling: kept", true, "p", link, false, true, 1},
      {"not scheduling over another connection", true, "p", other, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewThreadModelRetry retry;
    retry.update(true, selection("p"), link, true, false, start);
    retry.update(true, selection("p"), link, true, true, start);  // at its second step
    // The retry held here is at step 1. A result of 0 therefore means it was started anew for
    // other conditions, and 1 that it was kept.
    retry.update(c.wanted, selection(c.provider), c.connection, c.schedules, false, start);
    ASSERT_EQ(retry.retry().has_value(), c.held);
    if (c.held) {
      EXPECT_EQ(retry.retry()->step, c.step);
    }
  }
}

}  // namespace new_thread_model_retry_test
