/*
 * Turns an attempt number into a delay: zero from one planner, a capped power of two times a
 * hashed jitter from the other.
 */
#include "net/reconnect_planner.h"

#include <algorithm>
#include <cmath>

namespace varn::net {

double FixedImmediatePlanner::nextDelay(std::int64_t) const { return 0; }

JitteredBackoffPlanner::JitteredBackoffPlanner(double base, int cap, std::uint64_t seed)
    : base_(base), cap_(std::min(cap, maxCap)), seed_(seed) {}

double JitteredBackoffPlanner::nextDelay(std::int64_t attempt) const {
  const std::int64_t a = attempt > 0 ? attempt : 0;
  // The minimum is taken in 64 bits before narrowing, so a huge attempt cannot wrap; with cap 5,
  // attempt 9 gives exponent 5 and factor 32.
  const int exponent = static_cast<int>(std::min<std::int64_t>(a, cap_));
  const double factor = std::ldexp(1.0, exponent);  // exact up to 2^63

  // The first output of a SplitMix64 generator seeded with seed + a.
  std::uint64_t z = seed_ + static_cast<std::uint64_t>(a) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  const std::uint64_t u = (z ^ (z >> 31)) >> 11;  // 53 bits
  const double fraction = static_cast<double>(u) / 9007199254740992.0;  // 2^53
  const double jitter = 0.8 + 0.4 * fraction;
  return (base_ * factor) * jitter;
}

}  // namespace varn::net
