#pragma once
// Internal to the crypto library: libsodium's one-time initialisation.

namespace varn::crypto::detail {

// Runs sodium_init() once per process, on first use, from whichever thread
// gets there first; later calls cost one atomic load. Throws
// std::runtime_error when libsodium cannot initialise (no usable random source).
void ensureSodium();

}  // namespace varn::crypto::detail
