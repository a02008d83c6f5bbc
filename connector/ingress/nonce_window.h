#pragma once
// The nonces of the boxes accepted under one session key: at most
// `capacity`, oldest forgotten first. They sit in a ring in the order they
// came, found through an open-addressed table of ring positions that is never
// more than half full; the table doubles as the ring fills (up to twice the
// capacity) and is rebuilt from the ring's contiguous entries, so that no
// box pays for a walk over thousands of scattered nodes (a node set's rehash
// did that, at the 257th, 541st and 1109th box of a key). Once the window is
// full, a box's nonce takes the place of the oldest: nothing is allocated.
// Only boxes that opened under the key reach it, so only a holder of the key
// could choose nonces that collide in the table.
//
// Not thread-safe: the replay window's lock guards it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varn::connector {

class NonceWindow {
 public:
  static constexpr std::size_t nonceBytes = 12;
  using Nonce = std::array<std::uint8_t, nonceBytes>;
  static constexpr std::size_t maxCapacity = 32767;

  // `capacity` from 1 to `maxCapacity`.
  explicit NonceWindow(std::size_t capacity);

  // Remembers `nonce`; false when it is already there (nothing changes then).
  bool admit(const Nonce& nonce);
  std::size_t size() const { return ring_.size(); }

 private:
  std::size_t home(const Nonce& nonce) const;
  bool contains(const Nonce& nonce) const;
  void insert(std::size_t position);
  void erase(std::size_t position);
  void grow();

  std::size_t capacity_;
  std::vector<Nonce> ring_;  // in the order admitted, from `oldest_` once full
  std::size_t oldest_ = 0;
  // 0 for an empty slot, else a ring position + 1; a power of two in size.
  std::vector<std::uint16_t> slots_;
};

}  // namespace varn::connector
