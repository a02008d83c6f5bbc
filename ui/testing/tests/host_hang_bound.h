#pragma once
// How long a test waits for the views host before it calls it hung. A bound
// that catches a hang only: alone under the sanitizers the host starts and
// draws a screen in about twenty seconds, and on a loaded machine (the stress
// run, a two-core CI) several times that. CTest's own limit per case (900 s)
// stays above it.
#include <chrono>

namespace views_host_test {

inline constexpr std::chrono::seconds hostHangBound{600};
inline constexpr int hostHangBoundMs = static_cast<int>(std::chrono::milliseconds(hostHangBound).count());

}  // namespace views_host_test
