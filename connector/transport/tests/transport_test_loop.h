#pragma once
// What the transport tests share: the connection-leg toolkit's hand-driven
// loop and log capture (net/tests), and a bounded wait for the tests that run
// real sockets.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>

#include "net/tests/net_test_support.h"

namespace varn::connector::testing {

using net::testing::LogCapture;
using net::testing::Loop;
using namespace std::chrono_literals;

// Runs `ioc` (on the calling thread) until `done` holds or `limit` of wall
// time passed; false on the time limit. Catches hangs only.
bool runUntil(boost::asio::io_context& ioc, const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace varn::connector::testing
