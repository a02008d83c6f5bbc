#pragma once
// A Happy client against the scripted Happy service, on a hand-driven
// io_context with a manual clock.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>

#include "bridges/happy/client/happy_client.h"
#include "bridges/happy/client/testing/happy_test_service.h"
#include "net/https_session.h"
#include "support/clock.h"
#include "support/tests/async_test_support.h"

namespace varn::happy {

inline void PrintTo(const HappyError& error, std::ostream* out) { *out << error.what(); }

namespace happy_client_test_support {

inline support::Bytes pattern(std::size_t size, std::uint8_t start) {
  support::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(start + i * 13);
  return bytes;
}

support::Task<bool> completed(support::Task<void> task);

struct ServiceFixture {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock =
      std::make_shared<support::ManualClock>(support::Date::fromUnixSeconds(1'800'000'000), support::Instant{});
  testing::HappyTestService service{ioc};
  std::shared_ptr<net::HTTPSession> session = net::HTTPSession::make(ioc.get_executor(), configuration());
  support::Bytes secret = pattern(32, 7);
  std::shared_ptr<HappyClient> client = HappyClient::make(service.origin(), secret, std::nullopt, session, clock);

  // Lets the ended exchanges unwind while the loop still runs (their
  // watchdogs sleep on the manual clock).
  ~ServiceFixture() {
    client.reset();
    session.reset();
    service.closeSockets();
    settle();
  }

  net::HTTPSessionConfiguration configuration() const {
    net::HTTPSessionConfiguration config;
    config.trust = service.trust();
    config.clock = clock;
    return config;
  }

  template <class T>
  T run(support::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      support::testing::runToEnd(ioc, completed(std::move(task)));
    } else {
      return support::testing::runToEnd(ioc, std::move(task));
    }
  }
  // The HappyError a task ends with.
  template <class T>
  HappyError failure(support::Task<T> task) {
    try {
      run(std::move(task));
    } catch (const HappyError& error) {
      return error;
    }
    throw std::logic_error("no HappyError");
  }
  // Runs what is ready, reads the kernel has data for included.
  void settle() {
    for (int quiet = 0; quiet < 3;) quiet = support::testing::pump(ioc) == 0 ? quiet + 1 : 0;
  }
  bool until(const std::function<bool()>& condition);
  void login() { run(client->authenticate()); }
};

}  // namespace happy_client_test_support
}  // namespace varn::happy
