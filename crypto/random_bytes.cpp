#include "crypto/random_bytes.h"

#include <sodium.h>

#include <stdexcept>

#include "crypto/sodium_init.h"

namespace varn::crypto {
namespace detail {

void ensureSodium() {
  // A function-local static is initialised exactly once, thread-safely.
  static const bool ready = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium initialisation failed");
    return true;
  }();
  (void)ready;
}

}  // namespace detail

Bytes randomBytes(std::size_t count) {
  detail::ensureSodium();
  Bytes out(count);
  if (count > 0) randombytes_buf(out.data(), count);
  return out;
}

}  // namespace varn::crypto
