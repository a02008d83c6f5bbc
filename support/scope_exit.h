#pragma once
// Runs an action when its scope ends, unless released first: the clean-up a
// step owes on every way out, an exception included.
//
//   bool& pumping = lane.pumping;
//   support::ScopeExit clear([&] { pumping = false; });
//   ...
//   clear.release();   // the normal way out cleared it already

#include <utility>

namespace varn::support {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F action) : action_(std::move(action)) {}
  ~ScopeExit() {
    if (armed_) action_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // The action will not run.
  void release() noexcept { armed_ = false; }

 private:
  F action_;
  bool armed_ = true;
};

}  // namespace varn::support
