// libFuzzer target: the relay's challenge answer.
#include <cstdint>
#include <string_view>

#include "app/shell/relay_answers.h"

// Hands arbitrary bytes to challengeNonce as text and ignores the answer: only a crash or
// sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)varn::app::challengeNonce(text);
  return 0;
}
