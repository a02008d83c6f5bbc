#pragma once
// Small helpers shared by the sources that call OpenSSL; never included by a
// public header.

#include <cstdint>

#include "crypto/crypto_error.h"
#include "support/bytes.h"
#include "support/error.h"

namespace varn::crypto::detail {

// OpenSSL wants readable pointers even for empty inputs.
inline const std::uint8_t* readablePointer(support::ByteView bytes) {
  static const std::uint8_t none[1] = {0};
  return bytes.empty() ? none : bytes.data();
}

[[noreturn]] inline void libraryFailure(const char* call) {
  support::raise(PlatformCryptoError::underlyingFailure, call);
}

}  // namespace varn::crypto::detail
