#pragma once
// The hand-driven io_context of these tests: polling what is ready, and
// running real I/O (the test relay) until a condition holds. Each wait is one
// step of a case (a request sent, a reply read), bounded only to catch a hang:
// a step takes well under a second alone under the sanitizers, and a loaded
// machine may stretch it many times over.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace io_loop {

inline constexpr std::chrono::seconds hangBound{120};

inline void poll(boost::asio::io_context& ioc) {
  for (int i = 0; i < 200; ++i) {
    ioc.restart();
    if (ioc.poll() == 0) return;
  }
}

inline void waitFor(boost::asio::io_context& ioc, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + hangBound;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(done()) << "a step did not end in " << hangBound.count() << " s";
}

}  // namespace io_loop
