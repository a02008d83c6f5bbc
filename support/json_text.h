#pragma once
// Pieces of JSON text written without a Json value, for the few hot replies
// whose whole text is known in advance: a string literal exactly as
// writeJson (support/json_fwd.h) writes one.

#include <string>
#include <string_view>

namespace varn::support {

// Appends `text` as a JSON string literal, quotes included, as the compact
// style writes it: escaped and, if it is not valid UTF-8, with U+FFFD in
// place of the invalid bytes.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace varn::support
