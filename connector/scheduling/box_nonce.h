#pragma once
// The nonce of the sealed box a device request came in: its first 12 bytes
// (a sealed payload's nonce), or none when unknown. A replay of the box
// carries the same one, a request sent again comes in a new box. A value of
// its own size, so that carrying it from the frame to the command's journal
// key takes no heap block; read as the same bytes it was made from.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "support/bytes.h"

namespace varn::connector {

class BoxNonce {
 public:
  static constexpr std::size_t size = 12;

  BoxNonce() = default;  // unknown
  // The nonce `bytes` hold: none for no bytes; anything but `size` bytes is
  // a caller's fault (std::invalid_argument).
  explicit BoxNonce(support::ByteView bytes) {
    if (bytes.empty()) return;
    if (bytes.size() != size) throw std::invalid_argument("a box nonce is 12 bytes");
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    known_ = true;
  }

  bool known() const noexcept { return known_; }
  // Its bytes; empty when unknown.
  support::ByteView view() const noexcept { return {bytes_.data(), known_ ? size : 0}; }
  operator support::ByteView() const noexcept { return view(); }

  friend bool operator==(const BoxNonce&, const BoxNonce&) = default;

 private:
  std::array<std::uint8_t, size> bytes_{};
  bool known_ = false;
};

}  // namespace varn::connector
