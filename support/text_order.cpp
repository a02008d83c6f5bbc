// Names found and ordered as the user's locale does: ICU's collator for the
// default locale, at secondary strength (letter case ignored, accents
// counted) with numeric ordering of digit runs; one collator per thread.
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <string_view>
#include <stdexcept>

#include "support/icu_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::support {
namespace {

icu::Collator& nameCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The C and POSIX locales read as "en_US_POSIX", whose rules order by
    // case: they take the root order instead.
    const icu::Locale& locale = icu::Locale::getDefault();
    const bool posix = std::string_view(locale.getVariant()) == "POSIX";
    std::unique_ptr<icu::Collator> made(
        icu::Collator::createInstance(posix ? icu::Locale::getRoot() : locale, status));
    if (U_FAILURE(status) || !made) {
      status = U_ZERO_ERROR;
      made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    checkIcu(status, "collator");
    made->setStrength(icu::Collator::SECONDARY);
    made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    made->setAttribute(UCOL_CASE_LEVEL, UCOL_OFF, status);
    checkIcu(status, "numeric collation");
    return made;
  }();
  return *collator;
}

icu::UnicodeString icuText(std::string_view text) {
  if (isValidUtf8(text)) return toIcu(text);
  return toIcu(sanitizeUtf8(text));
}

}  // namespace

bool containsIgnoringCase(std::string_view text, std::string_view query) {
  if (query.empty()) return true;
  return caseFolded(text).find(caseFolded(query)) != std::string::npos;
}

std::string localizedNameSortKey(std::string_view text) {
  const icu::UnicodeString source = icuText(text);
  icu::Collator& collator = nameCollator();
  std::string key(static_cast<std::size_t>(source.length()) * 4 + 16, '\0');
  for (;;) {
    const int32_t needed = collator.getSortKey(source, reinterpret_cast<uint8_t*>(key.data()),
                                               static_cast<int32_t>(key.size()));
    if (needed <= 0) throw std::runtime_error("ICU sort key failed");
    if (static_cast<std::size_t>(needed) <= key.size()) {
      key.resize(static_cast<std::size_t>(needed) - 1);  // without the terminating zero
      return key;
    }
    key.assign(static_cast<std::size_t>(needed), '\0');
  }
}

std::weak_ordering localizedNameCompare(std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = nameCollator().compare(icuText(a), icuText(b), status);
  checkIcu(status, "collation");
  if (result == UCOL_LESS) return std::weak_ordering::less;
  if (result == UCOL_GREATER) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

}  // namespace varn::support
