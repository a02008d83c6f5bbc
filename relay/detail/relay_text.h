#pragma once
// Small text rules the relay client's channels share.

#include <optional>
#include <string>
#include <string_view>

#include "support/uuid.h"

namespace varn::relay::detail {

// The 36-character hyphenated form in lower case, as ids travel in paths,
// headers and authenticated data.
std::string lowerUuid(const support::Uuid& id);

// Path segment check for a connector or device id: non-empty, and only
// ASCII letters, digits, "_" and "-".
bool isSegment(std::string_view text);

// A decimal integer in [min, max] with no sign (except a leading "-" when
// min is negative), no spaces and no other characters.
std::optional<long long> parseDecimal(std::string_view text, long long min, long long max);
std::optional<unsigned long long> parseUnsignedDecimal(std::string_view text);

}  // namespace varn::relay::detail
