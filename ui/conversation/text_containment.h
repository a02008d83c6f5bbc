#pragma once
// The substring tests the views' filters use. Each list states which one it
// follows, and they differ on purpose:
//
// - `containsIgnoringCaseAndDiacritics`: the same in every language ("RED"
//   finds "Rédaction", "I" finds "ı" nowhere); for lists whose result must
//   not change with the user's language.
// - `localizedStandardContains`: case and diacritics ignored as the user's
//   language folds them (in Turkish "İ" finds "i" and "I" finds "ı").
// - `localizedCaseInsensitiveContains`: case ignored as the user's language
//   folds it, accents kept ("e" does not find "é"); texts that differ only in
//   how an accented letter is encoded still match.
//
// An empty query is contained in every text. Texts are UTF-8; invalid bytes
// read as U+FFFD. `languageTag` is a BCP 47 tag ("tr", "de-CH"), empty for
// none.

#include <cstddef>
#include <string>
#include <string_view>

namespace varn::ui::conversation {

bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view query);

// `containsIgnoringCaseAndDiacritics` of one query in many texts, the query
// folded once. `foundInFolded` takes a text already through `fold`, for a
// caller that keeps the folded texts; folding is per character, so the fold
// of two texts joined is the two folds joined.
class IgnoringCaseAndDiacriticsQuery {
 public:
  explicit IgnoringCaseAndDiacriticsQuery(std::string_view query);
  bool foundIn(std::string_view text) const;
  bool foundInFolded(std::string_view folded) const;
  static std::string fold(std::string_view text);

 private:
  std::string folded_;
};

// `localizedStandardContains` of one query in many texts, the query folded
// once. `foundInFolded` takes a text already through `fold` for the same
// language, for a caller that keeps the folded texts.
class LocalizedStandardQuery {
 public:
  LocalizedStandardQuery(std::string_view query, std::string_view languageTag);
  bool foundIn(std::string_view text) const;
  bool foundInFolded(std::string_view folded) const;
  static std::string fold(std::string_view text, std::string_view languageTag);

 private:
  bool turkic_ = false;
  std::string folded_;
};
bool localizedStandardContains(std::string_view text, std::string_view query, std::string_view languageTag);
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view query, std::string_view languageTag);

// Where `query` is first found in `text` from `from` on, when the text
// holds the first `known` bytes of the query at `from` (where a query that
// this one types on was found): there only the rest is compared, byte by
// byte, as a query typed on a letter at a time mostly stays where the one
// before it was found.
inline std::size_t findTypedOn(std::string_view text, std::string_view query, std::size_t from, std::size_t known) {
  if (from <= text.size() && text.size() - from >= query.size()) {
    std::size_t i = known;
    while (i < query.size() && text[from + i] == query[i]) ++i;
    if (i >= query.size()) return from;
    return text.find(query, from + 1);
  }
  return std::string_view::npos;
}

// The text in Unicode's composed form (NFC): two texts that differ only in
// how their accents are encoded become equal.
std::string composedText(std::string_view text);

}  // namespace varn::ui::conversation
