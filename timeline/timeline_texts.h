#pragma once
// How the timeline's rules get the few texts they compose themselves (a step
// header's summary): the view layer answers a localisation key and its
// arguments from the localisation tables, so that these rules stay free of
// the toolkit and tests answer from a table of their own.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varn::timeline {

using TextArgument = std::variant<std::int64_t, std::string>;
// The text of `key` in the current language, filled printf-style with
// `arguments` in order.
using TextLookup = std::function<std::string(std::string_view key, const std::vector<TextArgument>& arguments)>;

}  // namespace varn::timeline
