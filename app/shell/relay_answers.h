#pragma once
// The reader of the relay's challenge answer during deregistration; bounded
// and never throwing (none for anything that is not a challenge answer). The
// machine manifest is connector/keys' MachineIdentityStore.

#include <optional>
#include <string>
#include <string_view>

namespace varn::app {

inline constexpr std::size_t kMaxRelayAnswerBytes = 64 * 1024;

// The "nonce" text of a challenge answer: a JSON object whose member "nonce"
// is non-empty text.
std::optional<std::string> challengeNonce(std::string_view body);

}  // namespace varn::app
