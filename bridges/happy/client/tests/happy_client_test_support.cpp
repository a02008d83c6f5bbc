/*
 * Turns a void task into one that yields true, so that run has a result to wait for, and drives
 * the fixture's io_context in short slices until a condition holds.
 */
#include "bridges/happy/client/tests/happy_client_test_support.h"

namespace varn::happy::happy_client_test_support {

support::Task<bool> completed(support::Task<void> task) {
  co_await std::move(task);
  co_return true;
}

bool ServiceFixture::until(const std::function<bool()>& condition) {
  // Only a hang reaches the bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "condition not reached in 120 s";
      return false;
    }
    // A context that ran out of work stays stopped until it is restarted.
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(5));
  }
  settle();
  return true;
}

}  // namespace varn::happy::happy_client_test_support
