#pragma once
// Reads a child process's output pipe until it says `marker`, for tests that
// start a real server and wait for it to listen.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace varn::support::testing {

// Appends what `fd` gives to `output` until it holds `marker` (true), the
// pipe ends, or `timeout` passes (false).
inline bool waitForOutput(int fd, std::string& output, std::string_view marker, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (output.find(marker) != std::string::npos) return true;
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 200) != 1) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  return false;
}

}  // namespace varn::support::testing
