/*
 * Waits for a condition by running the loop in 20 ms slices, each after a restart, since a context
 * out of work stays stopped.
 */
#include "connector/transport/tests/transport_test_loop.h"

namespace varn::connector::testing {

bool runUntil(boost::asio::io_context& ioc, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace varn::connector::testing
