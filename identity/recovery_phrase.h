#pragma once
// The recovery phrase: a 32-byte secret written as base32 groups that a person
// can copy, "ABCDE-FGHIJ-...-XY" (eleven groups, 5 characters each but the
// last of 2; 62 characters), and read back.
//
// Stateless and thread-safe. The phrase is the secret itself: never log it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace varn::identity {

struct RecoveryPhrase {
  static constexpr std::size_t kSecretBytes = 32;
  static constexpr std::size_t kGroupCharacters = 5;
  // A phrase is 62 characters; typed text far longer than that is not one.
  static constexpr std::size_t kMaxInputBytes = 4096;

  // The phrase of a 32-byte secret; the empty text for any other length.
  static std::string format(support::ByteView secret);

  // The secret of a phrase: hyphens removed, white space and newlines trimmed,
  // base32 read in either letter case passing over every character outside
  // the alphabet. No value unless that gives exactly 32 bytes (or the text is
  // over kMaxInputBytes).
  static std::optional<support::Bytes> parse(std::string_view text);

  RecoveryPhrase() = delete;
};

}  // namespace varn::identity
