#pragma once
// Readers of what the relay and the machine manifest answer during
// deregistration; each bounded and never throwing (none for anything that is
// not its kind).

#include <optional>
#include <string>
#include <string_view>

namespace varn::app {

inline constexpr std::size_t kMaxRelayAnswerBytes = 64 * 1024;

// The "nonce" text of a challenge answer: a JSON object whose member "nonce"
// is non-empty text.
std::optional<std::string> challengeNonce(std::string_view body);
// The "machineID" text of a machine manifest (a JSON object), when non-empty.
std::optional<std::string> machineIDFromManifest(std::string_view text);

}  // namespace varn::app
