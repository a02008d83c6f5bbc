/*
 * Answers substring questions by folding both the text and the query to a common form and
 * searching the folded bytes. Two of the three tests take their folds from the workspace file
 * filter, and their query classes keep the folded query so that one query can run over many texts.
 * The case-only test and the composed form go through ICU instead, by way of UTF-16 and back to
 * UTF-8. An empty query is answered before any text is folded.
 */
#include "ui/conversation/text_containment.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

#include "diff/workspace_file_filter.h"
#include "support/utf8.h"

namespace varn::ui::conversation {

namespace {

const icu::Normalizer2& nfc() {
  // Looked up once, on first use; ICU owns the normalizer, so it is never deleted. A throw leaves
  // the static uninitialised, and the next call tries again.
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU NFC data");
    return n;
  }();
  return *instance;
}

icu::UnicodeString unicodeOf(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long to fold");
  const std::string valid = support::sanitizeUtf8(text);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
}

std::string composed(const icu::UnicodeString& unicode) {
  // ICU functions do nothing when handed a status that already failed, so it has to start at zero.
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = nfc().normalize(unicode, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFC");
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// Case folded, then composed, so that precomposed and decomposed accents
// compare equal while an accent still differs from its bare letter.
std::string foldCaseOnly(std::string_view text, bool turkic) {
  icu::UnicodeString unicode = unicodeOf(text);
  // With the Turkic option "I" folds to "ı", otherwise to "i"; a query "i" therefore finds "I"
  // only without it.
  unicode.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
  return composed(unicode);
}

}  // namespace

bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view query) {
  if (query.empty()) return true;
  return IgnoringCaseAndDiacriticsQuery(query).foundIn(text);
}

IgnoringCaseAndDiacriticsQuery::IgnoringCaseAndDiacriticsQuery(std::string_view query)
    : folded_(diff::WorkspaceFileFilter::fold(query)) {}

bool IgnoringCaseAndDiacriticsQuery::foundIn(std::string_view text) const {
  if (folded_.empty()) return true;
  return diff::WorkspaceFileFilter::fold(text).find(folded_) != std::string::npos;
}

bool IgnoringCaseAndDiacriticsQuery::foundInFolded(std::string_view folded) const {
  // An empty query needs no check here: find returns 0 for it, which is not npos.
  return folded.find(folded_) != std::string_view::npos;
}

std::string IgnoringCaseAndDiacriticsQuery::fold(std::string_view text) { return diff::WorkspaceFileFilter::fold(text); }

// `folded_` is folded with `turkic_`, which holds because the class declares `turkic_` first.
LocalizedStandardQuery::LocalizedStandardQuery(std::string_view query, std::string_view languageTag)
    : turkic_(diff::WorkspaceFileFilter::foldsTurkic(languageTag)),
      folded_(diff::WorkspaceFileFilter::fold(query, turkic_)) {}

bool LocalizedStandardQuery::foundIn(std::string_view text) const {
  if (folded_.empty()) return true;
  return diff::WorkspaceFileFilter::fold(text, turkic_).find(folded_) != std::string::npos;
}

bool LocalizedStandardQuery::foundInFolded(std::string_view folded) const {
  return folded_.empty() || folded.find(folded_) != std::string_view::npos;
}

std::string LocalizedStandardQuery::fold(std::string_view text, std::string_view languageTag) {
  return diff::WorkspaceFileFilter::fold(text, diff::WorkspaceFileFilter::foldsTurkic(languageTag));
}

bool localizedStandardContains(std::string_view text, std::string_view query, std::string_view languageTag) {
  if (query.empty()) return true;
  return LocalizedStandardQuery(query, languageTag).foundIn(text);
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view query, std::string_view languageTag) {
  if (query.empty()) return true;
  const bool turkic = diff::WorkspaceFileFilter::foldsTurkic(languageTag);
  // Both sides need the same `turkic` flag, or equal letters could fold apart. A byte match cannot
  // begin inside a character, since UTF-8 lead and continuation bytes differ.
  return foldCaseOnly(text, turkic).find(foldCaseOnly(query, turkic)) != std::string::npos;
}

// Without the cast, a signed char would make bytes from 0x80 up negative and let them pass as
// ASCII.
std::string composedText(std::string_view text) {
  // ASCII is its own composed form.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(text);
  }
  return composed(unicodeOf(text));
}

}  // namespace varn::ui::conversation
