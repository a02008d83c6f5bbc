#pragma once
// Private to markdown/: the Unicode properties its line and token tests use.

#include <string_view>

namespace varn::markdown {

// The scalar has a Unicode numeric type (decimal digits, other digits and
// numerals, numbers written with ideographs).
bool hasNumericType(char32_t scalar);
// The scalar has the Unicode alphabetic property.
bool isAlphabetic(char32_t scalar);

}  // namespace varn::markdown
