/*
 * Draws random bytes from libsodium, initialising it through ensureSodium before the generator is
 * used.
 */
#include "crypto/random_bytes.h"

#include <sodium.h>

#include <stdexcept>

#include "crypto/sodium_init.h"

namespace varn::crypto {
namespace detail {

void ensureSodium() {
  // A function-local static is initialised exactly once, thread-safely.
  static const bool ready = [] {
    // A result of 1 means already initialised, not failure. A throw leaves the static unset, so
    // the next call tries again.
    if (sodium_init() < 0) throw std::runtime_error("libsodium initialisation failed");
    return true;
  }();
  (void)ready;
}

void fillRandom(std::uint8_t* out, std::size_t count) {
  ensureSodium();
  if (count > 0) randombytes_buf(out, count);
}

}  // namespace detail

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  detail::fillRandom(out.data(), count);
  return out;
}

}  // namespace varn::crypto
