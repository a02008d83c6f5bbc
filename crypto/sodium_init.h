#pragma once
// Internal to the crypto library: libsodium's one-time initialisation.

#include <cstddef>
#include <cstdint>

namespace varn::crypto::detail {

// Runs sodium_init() once per process, on first use, from whichever thread
// gets there first; later calls cost one atomic load. Throws
// std::runtime_error when libsodium cannot initialise (no usable random source).
void ensureSodium();

// Fills `out` with `count` fresh random bytes (libsodium's generator).
void fillRandom(std::uint8_t* out, std::size_t count);

}  // namespace varn::crypto::detail
