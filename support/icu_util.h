#pragma once
// Internal to support/: small helpers shared by the ICU-backed sources. Not for
// other libraries (it pulls in ICU headers).

#include <unicode/stringpiece.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <climits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varn::support {

// ICU indexes text with 32-bit signed offsets.
inline void checkIcuLength(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long for ICU");
}

inline icu::StringPiece icuPiece(std::string_view text) {
  checkIcuLength(text);
  return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

// An ICU failure that no input can cause (missing data, exhausted memory).
inline void checkIcu(UErrorCode status, const char* what) {
  if (U_SUCCESS(status)) return;
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  throw std::runtime_error(std::string("ICU ") + what + ": " + u_errorName(status));
}

inline icu::UnicodeString toIcu(std::string_view text) { return icu::UnicodeString::fromUTF8(icuPiece(text)); }

inline std::string fromIcu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace varn::support
