#pragma once
// Random bytes from libsodium's generator (the kernel's, on Linux).
//
// Thread-safe; shared by the whole process.

#include <cstddef>

#include "support/bytes.h"

namespace varn::crypto {

using support::Bytes;
using support::ByteView;

// `count` fresh random bytes; a count of 0 gives an empty string. Never fails
// (a process whose kernel generator does not work cannot make keys and gets a
// std::runtime_error from libsodium's one-time initialisation).
Bytes randomBytes(std::size_t count);

}  // namespace varn::crypto
