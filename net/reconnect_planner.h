#pragma once
// How long to wait before the next reconnect attempt of a leg.
//
// `FixedImmediatePlanner` answers 0 every time. `JitteredBackoffPlanner`
// doubles `base` per attempt up to the exponent `cap` and spreads the result
// with a jitter in [0.8, 1.2) drawn reproducibly from `seed` and the attempt:
// the same planner and attempt always give the same delay, planners with
// different seeds spread apart. The cap bounds the exponent, not the delay
// (base 1, cap 5: 25.6 to 38.4 seconds from attempt 5 on).
//
// Values without state; thread-safe.

#include <cstdint>

namespace varn::net {

class ReconnectPlanner {
 public:
  virtual ~ReconnectPlanner() = default;
  // The delay before attempt `attempt`, in seconds.
  virtual double nextDelay(std::int64_t attempt) const = 0;
};

class FixedImmediatePlanner final : public ReconnectPlanner {
 public:
  FixedImmediatePlanner() = default;
  double nextDelay(std::int64_t attempt) const override;
};

class JitteredBackoffPlanner final : public ReconnectPlanner {
 public:
  static constexpr int maxCap = 63;

  // A cap above 63 is stored as 63. The cap must not be negative.
  JitteredBackoffPlanner(double base, int cap, std::uint64_t seed);

  // (base × 2^min(a, cap)) × jitter(seed, a), with a = max(attempt, 0).
  double nextDelay(std::int64_t attempt) const override;

  double base() const { return base_; }
  int cap() const { return cap_; }
  std::uint64_t seed() const { return seed_; }

 private:
  double base_;
  int cap_;
  std::uint64_t seed_;
};

}  // namespace varn::net
