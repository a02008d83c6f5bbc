/*
 * Looks each scalar up in ICU's property data and turns the answer into a bool, keeping no state.
 */
#include "markdown/unicode_classes.h"

#include <unicode/uchar.h>

namespace varn::markdown {

bool hasNumericType(char32_t scalar) {
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isAlphabetic(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC); }

}  // namespace varn::markdown
