#pragma once
// Internal to the identity library: how the stores pick and order the names
// they list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/date.h"

namespace varn::identity::detail {

// True when `text` begins with `prefix` character by character (grapheme
// clusters), canonically equivalent characters counting as equal; letter case
// matters and the empty prefix begins every text.
bool hasCanonicalPrefix(std::string_view text, std::string_view prefix);

struct DatedName {
  std::string name;
  std::optional<support::Date> date;
};

// The names, newest date first; names without a date count as the distant
// past; equal dates in ascending canonical order of the names.
std::vector<std::string> namesNewestFirst(std::vector<DatedName> entries);

}  // namespace varn::identity::detail
