/*
 * Turns a task's stored exception into something tests can compare: it is rethrown and caught by
 * type for a URL code, and delegated for cancellation.
 */
#include "relay/tests/relay_channel_fixture.h"

#include "net/url_transport_error.h"
#include "support/task.h"

namespace varn::relay::testing {

long RelayChannelTest::urlCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const net::URLTransportError& e) {
    return e.code();
  } catch (...) {
    return 0;
  }
}

bool RelayChannelTest::isCancellation(const std::exception_ptr& error) { return support::isCancellation(error); }

}  // namespace varn::relay::testing
