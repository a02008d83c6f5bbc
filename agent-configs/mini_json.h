#pragma once
// Reading a JSON settings file of an agent tool, and picking usable strings out
// of it.
//
// `object(text)` parses standard JSON only (no comments, no trailing commas)
// and answers the top-level object; a text over 262,144 bytes, a parse error
// or a top level that is not an object answers no value. The parser's message
// is dropped unseen: these files hold API keys, and a message may quote them.
//
// `product(value)` answers a string worth using: a JSON string that is not
// empty and holds no U+FFFD, unchanged (not trimmed). Anything else, and a
// missing value (nullptr), answers no value.
//
// Pure and thread-safe; never throws (except std::bad_alloc).

#include <optional>
#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace varn::agent_configs {

struct MiniJSON {
  // The largest text `object` parses, in bytes.
  static constexpr std::size_t maxTextBytes = 262'144;

  static std::optional<support::Json> object(std::string_view text);
  static std::optional<std::string> product(const support::Json* value);
};

}  // namespace varn::agent_configs
