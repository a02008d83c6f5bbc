#pragma once
// Agent text that reports a failed request instead of prose: the marker
// "[System Error]", white space, then a JSON error envelope to the end of
// the text. Such a text is drawn as an error card, never as prose, and never
// counts as reply text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varn::renderer {

struct AgentSystemError {
  // The envelope after the marker and its white space is read only up to
  // this many UTF-8 bytes (this many included).
  static constexpr std::size_t kMaxEnvelopeBytes = 16384;
  // A code is 1 to this many ASCII letters, digits or underscores.
  static constexpr std::size_t kMaxCodeBytes = 64;

  std::optional<std::int64_t> status;  // HTTP status, within 400 to 599
  std::optional<std::string> code;     // machine code of the error

  // The error a text reports, or no value for ordinary text. At least one of
  // the two fields is present in every answer. The envelope is
  // {"type":"error","status"?:int,"error":{"code"?:str,"type"?:str}}: the
  // error's "code" when acceptable, else its "type" when acceptable, gives
  // `code`; a wrong JSON type of any of these keys refuses the whole text.
  static std::optional<AgentSystemError> decode(std::string_view text);

  friend bool operator==(const AgentSystemError&, const AgentSystemError&);
};

}  // namespace varn::renderer
