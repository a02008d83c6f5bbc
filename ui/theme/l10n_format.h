#pragma once
// The checked formatter of localised texts. A text from the tables is data: a
// wrong or tampered entry must not decide how arguments are read. So the
// printf-style conversions of a text are parsed here and each is checked
// against the argument it would take before anything is written; a text whose
// conversions do not fit its arguments is refused (no value), and the caller
// falls back. Nothing here calls printf on a text from the tables.
//
// Understood: "%%"; "%@" (any argument, written as text: a string as is, a
// number in decimal); "%s" (a string); "%d", "%i", "%u" with the length
// modifiers "h", "hh", "l", "ll", "q", "z", "t", "j" (an integer); "%x", "%X",
// "%o" (an integer); "%f", "%F", "%e", "%E", "%g", "%G" (a number); flags
// "-+ 0#", a width, a precision ".N" (not "*"); positions "%2$@" (all
// conversions of a text positional, or none). More arguments than
// conversions are allowed (a plural "one" form may leave out the count);
// fewer are not. Anything else (an unknown conversion, "%n", a width from an
// argument, a lone "%" at the end) refuses the text. Pure functions;
// thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace varn::ui {

using L10nArgument = std::variant<std::int64_t, double, std::string>;

// The text with its conversions filled from `arguments`, or none when they do
// not fit.
std::optional<std::string> formatChecked(std::string_view format, std::span<const L10nArgument> arguments);

// Whether the text has a conversion at all ("%%" counts as none).
bool hasConversions(std::string_view format);

// Texts longer than this are refused (a cap on what one entry may expand to).
inline constexpr std::size_t kMaxFormattedBytes = 64 * 1024;

}  // namespace varn::ui
