/*
 * Converts between a secret and its hyphenated base32 text, checking the byte count in both
 * directions so that a secret of another size is neither written nor accepted.
 */
#include "identity/recovery_phrase.h"

#include "crypto/text_encodings.h"
#include "support/text.h"

namespace varn::identity {

std::string RecoveryPhrase::format(support::ByteView secret) {
  if (secret.size() != kSecretBytes) return {};
  const std::string encoded = crypto::base32Encode(secret);
  std::string phrase;
  for (std::size_t i = 0; i < encoded.size(); i += kGroupCharacters) {
    if (i > 0) phrase.push_back('-');
    // append stops at the end of the text: 52 characters give ten groups of 5, then the last 2 at
    // i = 50.
    phrase.append(encoded, i, kGroupCharacters);
  }
  return phrase;
}

std::optional<support::Bytes> RecoveryPhrase::parse(std::string_view text) {
  if (text.size() > kMaxInputBytes) return std::nullopt;
  std::string joined;
  joined.reserve(text.size());
  for (const char c : text) {
    if (c != '-') joined.push_back(c);
  }
  std::optional<support::Bytes> secret = crypto::base32Decode(support::trimWhitespaceAndNewlines(joined));
  if (!secret || secret->size() != kSecretBytes) return std::nullopt;
  return secret;
}

}  // namespace varn::identity
