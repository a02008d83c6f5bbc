#include "connector/ingress/nonce_window.h"

#include <cstring>
#include <stdexcept>

namespace varn::connector {

namespace {

constexpr std::size_t kFirstSlots = 32;

}  // namespace

NonceWindow::NonceWindow(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0 || capacity > maxCapacity) throw std::invalid_argument("nonce window capacity out of range");
}

// The nonce's bytes mixed into a slot (the table's size is a power of two).
std::size_t NonceWindow::home(const Nonce& nonce) const {
  std::uint64_t low = 0;
  std::uint32_t high = 0;
  std::memcpy(&low, nonce.data(), sizeof low);
  std::memcpy(&high, nonce.data() + sizeof low, sizeof high);
  std::uint64_t h = low * 0x9E3779B97F4A7C15ull;
  h ^= (static_cast<std::uint64_t>(high) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

bool NonceWindow::contains(const Nonce& nonce) const {
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(nonce); slots_[i] != 0; i = (i + 1) & mask) {
    if (ring_[slots_[i] - 1u] == nonce) return true;
  }
  return false;
}

void NonceWindow::insert(std::size_t position) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(ring_[position]);
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = static_cast<std::uint16_t>(position + 1);
}

// Frees the slot of the ring's `position` and moves later entries of its run
// back into the gap, so that every entry stays reachable from its home slot.
void NonceWindow::erase(std::size_t position) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = home(ring_[position]);
  while (slots_[hole] != position + 1) hole = (hole + 1) & mask;
  for (std::size_t i = (hole + 1) & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const std::size_t from = home(ring_[slots_[i] - 1u]);
    // The entry may fill the hole when its home is not between the hole and it.
    if (((i - from) & mask) >= ((i - hole) & mask)) {
      slots_[hole] = slots_[i];
      hole = i;
    }
  }
  slots_[hole] = 0;
}

void NonceWindow::grow() {
  slots_.assign(slots_.empty() ? kFirstSlots : slots_.size() * 2, 0);
  for (std::size_t position = 0; position < ring_.size(); ++position) insert(position);
}

bool NonceWindow::admit(const Nonce& nonce) {
  if (contains(nonce)) return false;
  if (ring_.size() < capacity_) {
    if ((ring_.size() + 1) * 2 > slots_.size()) grow();
    ring_.push_back(nonce);
    insert(ring_.size() - 1);
    return true;
  }
  erase(oldest_);
  ring_[oldest_] = nonce;
  insert(oldest_);
  oldest_ = (oldest_ + 1) % capacity_;
  return true;
}

}  // namespace varn::connector
