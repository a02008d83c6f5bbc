#pragma once
// The few HTML character references that cmark-gfm writes in the HTML of one
// block, and that inline Markdown text may carry: "&amp;", "&lt;", "&gt;",
// "&quot;", "&apos;", "&nbsp;" and numeric references.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varn::markdown {

// The longest name read between "&" and ";".
inline constexpr std::size_t kMaxEntityName = 15;

// The character a reference names ("amp", "#x41", "#65"), in UTF-8; no value
// for an unknown name, a value past U+10FFFF or a surrogate. Only a
// lower-case "x" selects base 16.
std::optional<std::string> htmlEntity(std::string_view name);

// Every known reference replaced once ("&amp;lt;" gives "&lt;"); an unknown
// or overlong one stays as written.
std::string decodeHTML(std::string_view text);

}  // namespace varn::markdown
