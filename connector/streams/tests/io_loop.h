#pragma once
// The hand-driven io_context of these tests: polling what is ready, and
// running real I/O (the test relay) until a condition holds, bounded by 20 s
// of wall time so that a hang fails instead of blocking.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace io_loop {

inline void poll(boost::asio::io_context& ioc) {
  for (int i = 0; i < 200; ++i) {
    ioc.restart();
    if (ioc.poll() == 0) return;
  }
}

inline void waitFor(boost::asio::io_context& ioc, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(done());
}

}  // namespace io_loop
