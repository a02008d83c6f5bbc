#pragma once
// The lookup of user-visible texts by key ("needs_you.acknowledge",
// "companion.pairing.validity").
//
// The texts live in the UI resource bundle: the catalogue "Localizable.xcstrings"
// (JSON: {"strings": {key: {"localizations": {lang: {"stringUnit": {"value"},
// "variations": {"plural": {"one"|"other": {"stringUnit": {"value"}}}}}}}}}), or,
// when there is none, per-language compiled tables "<lang>.lproj/Localizable.strings"
// and ".stringsdict" (property lists, XML or binary). The tables are read once
// per process; a failed read is not remembered, so the next lookup tries again.
//
// The language in effect is the override when one is set (used exactly as
// stored: "zh-CN" matches no table), else the system's preferred languages
// (on Linux: $LANGUAGE, then $LC_ALL, $LC_MESSAGES, $LANG, as POSIX locale
// names turned into language tags), each through `normalizedLanguage`. A
// missing text falls back to "en", then to the key itself.
//
// Formatting: a text with arguments is filled by the checked formatter
// (ui/theme/l10n_format.h). A text whose conversions do not fit the arguments (a
// wrong or tampered entry) is not used: the key's "en" text is tried with the
// same arguments, and when that does not fit either the key itself is the
// answer. Without arguments a text is returned unchanged ("%%" stays doubled).
//
// `Localizer` is one set of tables and caches; `TolmL10n` is the process's
// one, over the module's bundle. Every operation is thread-safe: one mutex
// guards the caches and the override, held for one whole lookup (the first
// lookup reads the files while holding it); formatting of `string` with
// arguments runs after it is released.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme/l10n_format.h"

namespace varn::ui {

inline constexpr std::string_view kFallbackLanguage = "en";
// A catalogue or compiled table larger than this is not read.
inline constexpr std::uintmax_t kMaxLocalisationFileBytes = 16 * 1024 * 1024;

// The table language of a system language tag: zh-Hant, zh-TW, zh-HK and
// zh-MO (any case) give "zh-Hant"; other "zh…" "zh-Hans"; "ja…" "ja";
// otherwise the first non-empty part before "-", in its own case.
std::string normalizedLanguage(std::string_view tag);

// The preferred languages of this Linux session as language tags, from
// $LANGUAGE (colon list), else the first of $LC_ALL, $LC_MESSAGES, $LANG;
// "C" and "POSIX" are left out; "pt_BR.UTF-8@euro" becomes "pt-BR".
std::vector<std::string> systemPreferredLanguages();

// The keys a catalogue's bytes hold, or none when the bytes are no catalogue
// (for tools, and the catalogue's fuzzer).
std::optional<std::set<std::string>> catalogueKeys(std::string_view bytes);

class Localizer {
 public:
  using BundleProvider = std::function<std::filesystem::path()>;  // empty path: none
  using LanguagesProvider = std::function<std::vector<std::string>()>;

  Localizer(BundleProvider bundle, LanguagesProvider preferredLanguages);
  ~Localizer();
  Localizer(const Localizer&) = delete;
  Localizer& operator=(const Localizer&) = delete;

  // The resolved text of the key, unformatted.
  std::string string(std::string_view key);
  // The resolved text filled with `arguments` (see the fallback above). A
  // key with plural forms is a counted text: its form is chosen as `plural`
  // chooses it, by the first integer argument, and filled with all of them.
  std::string string(std::string_view key, std::span<const L10nArgument> arguments);
  // The plural-aware text for the current language: the override, else the
  // first preferred language, else "en".
  std::string plural(std::string_view key, std::int64_t count);
  // The plural-aware text for a language: its forms, else "en"'s; "one" for
  // a count of 1, "other" otherwise, filled with the count; else the flat
  // text (unformatted); else the key.
  std::string value(std::string_view key, std::string_view language, std::int64_t count);
  // The flat text in a language, else in "en", else the key; never formatted.
  std::string value(std::string_view key, std::string_view language);

  std::optional<std::string> languageOverride();
  // The user's language: the override, else the first preferred language
  // (as `normalizedLanguage` gives it), else "en".
  std::string language() { return pluralLanguage(); }
  // Drops the resolved table only; the flat and plural tables stay.
  void setLanguageOverride(std::optional<std::string> language);

  std::set<std::string> allKeys();
  // Loads the tables and builds the resolved table now.
  void prepareForDisplay();

  // How many times the tables were read from disk (for tests of caching).
  std::size_t tableLoads();

 private:
  // The language plural forms are chosen in: the override, else the first
  // preferred language, else "en".
  std::string pluralLanguage();
  struct State;
  std::unique_ptr<State> state_;
};

// The process's lookup over the module's bundle and the session's languages.
class TolmL10n {
 public:
  static Localizer& shared();

  static std::string string(std::string_view key) { return shared().string(key); }
  static std::string string(std::string_view key, std::initializer_list<L10nArgument> arguments) {
    return shared().string(key, std::span<const L10nArgument>(arguments.begin(), arguments.size()));
  }
  static std::string plural(std::string_view key, std::int64_t count) { return shared().plural(key, count); }
  static std::optional<std::string> languageOverride() { return shared().languageOverride(); }
  static std::string language() { return shared().language(); }
  static void setLanguageOverride(std::optional<std::string> language) {
    shared().setLanguageOverride(std::move(language));
  }
  static void prepareForDisplay() { shared().prepareForDisplay(); }
};

// The texts of the needs-you queue of the conversation views.
namespace needs_you_copy {
std::string empty();
std::string acknowledge();
std::string position(std::int64_t index, std::int64_t count);
std::string openConversation();
std::string previous();
std::string next();
std::string noOtherItems();
std::string dismissKeyboard();
}  // namespace needs_you_copy

}  // namespace varn::ui
