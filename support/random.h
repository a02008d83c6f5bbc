#pragma once
// Randomness, injectable so tests can be repeatable.
//
// `systemRandom()` reads the kernel's generator (getrandom) and is safe to use
// from any thread. `SeededRandom` is a deterministic generator for tests only:
// never use it for keys or nonces.

#include <cstdint>
#include <memory>
#include <span>

namespace varn::support {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;

  std::uint64_t nextU64();
  // Uniform in [0, bound); bound must be > 0.
  std::uint64_t uniform(std::uint64_t bound);
  // Uniform in [0, 1).
  double unitDouble();
};

// The process-wide kernel generator. Thread-safe.
RandomSource& systemRandom();

// Deterministic (splitmix64) generator for tests. Not thread-safe.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  void fill(std::span<std::uint8_t> out) override;

 private:
  std::uint64_t state_;
};

}  // namespace varn::support
