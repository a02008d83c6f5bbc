/*
 * Searches paths by bringing both sides to the same folded form and comparing bytes. The
 * constructor folds the paths and matching folds the query with the same language flag; different
 * flags would make the two incomparable. The folded list runs parallel to the paths, so an index
 * found in one is valid in the other.
 */
#include "diff/workspace_file_filter.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "support/utf8.h"

namespace varn::diff {

namespace {

bool isAsciiText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const icu::Normalizer2& nfd() {
  // Initialized once, even with concurrent first calls; if it throws, the next call tries again.
  // ICU owns the instance, so it must not be deleted.
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU NFD data");
    return n;
  }();
  return *instance;
}

}  // namespace

bool WorkspaceFileFilter::foldsTurkic(std::string_view languageTag) {
  const std::string_view language = languageTag.substr(0, languageTag.find_first_of("-_"));
  return language == "tr" || language == "az";
}

std::string WorkspaceFileFilter::fold(std::string_view text, bool turkic) {
  // For ASCII, default folding only lowers A to Z and there are no marks to strip. Turkic text
  // must take the long way, because there "I" folds to the dotless letter, which is not ASCII.
  if (isAsciiText(text) && !turkic) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long to fold");
  const std::string valid = support::sanitizeUtf8(text);
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  unicode.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
  UErrorCode status = U_ZERO_ERROR;
  // Decomposition splits "é" into "e" and a combining accent, so that the loop below can drop the
  // accent.
  const icu::UnicodeString decomposed = nfd().normalize(unicode, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFD");
  icu::UnicodeString stripped;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 scalar = decomposed.char32At(i);
    if (u_charType(scalar) != U_NON_SPACING_MARK) stripped.append(scalar);
    // Advances by one or two UTF-16 units, so a surrogate pair is handled as one character.
    i += U16_LENGTH(scalar);
  }
  std::string out;
  stripped.toUTF8String(out);
  return out;
}

WorkspaceFileFilter::WorkspaceFileFilter(std::vector<std::string> paths, std::string_view languageTag)
    : paths_(std::move(paths)), turkic_(foldsTurkic(languageTag)) {
  folded_.reserve(paths_.size());
  for (const std::string& path : paths_) folded_.push_back(fold(path, turkic_));
}

std::vector<std::size_t> WorkspaceFileFilter::matching(std::string_view query) const {
  std::vector<std::size_t> shown;
  if (query.empty()) {
    shown.resize(paths_.size());
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = i;
    return shown;
  }
  // A query made only of combining marks folds to an empty needle, which is found in every path.
  const std::string needle = fold(query, turkic_);
  for (std::size_t i = 0; i < folded_.size(); ++i) {
    if (folded_[i].find(needle) != std::string::npos) shown.push_back(i);
  }
  return shown;
}

}  // namespace varn::diff
