#pragma once
// The pause a listener takes after a failed accept, shared by every listener
// of the tree (the peer relay, the LAN relay). An accept fails at once while
// the process is out of descriptors (EMFILE, ENFILE) or memory, and the
// connection stays in the backlog, so a listener that tried again at once
// would spin on a core. The pause starts at 10 ms, doubles while accepts keep
// failing, stays at 1 s, and starts over after an accept succeeds.
//
// Thread-safety: a value, used by one accept loop.

#include <algorithm>
#include <chrono>

namespace varn::support {

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds firstPause{10};
  static constexpr std::chrono::milliseconds longestPause{1'000};

  // The pause to take after a failed accept; the next one is twice as long.
  std::chrono::milliseconds afterFailure() {
    const auto pause = next_;
    next_ = std::min(next_ * 2, longestPause);
    return pause;
  }
  // An accept succeeded: the next failure pauses for the first pause again.
  void afterSuccess() { next_ = firstPause; }

 private:
  std::chrono::milliseconds next_ = firstPause;
};

}  // namespace varn::support
