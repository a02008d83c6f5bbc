/*
 * Turns text keys into display text in the user's language, from a string catalogue (JSON) or,
 * where that cannot be read, from compiled property lists, one folder per language. Both sources
 * fill the same two tables: flat texts and plural forms, each by key and then by language.
 * `Localizer::State` loads them at the first lookup that needs them, keeps them, and derives a
 * third table holding one text per key for the present choice of languages. Lookups fall from the
 * wanted language to the fallback language and last to the key itself, so a caller gets text even
 * when nothing loads. The caches and the language override share one mutex, which the public
 * methods take and the methods of `State` expect to be held.
 */
#include "support/json_library.h"
#include "ui/theme/l10n.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "support/json_fwd.h"
#include "ui/theme/resource_bundle.h"

namespace varn::ui {

namespace {

// With `is_transparent` here and `std::equal_to<>` in the maps, `find` takes a `string_view` as it
// is. Without either of the two, each lookup would have to build a `std::string` first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using ByLanguage = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
using FlatTable = std::unordered_map<std::string, ByLanguage, TextHash, std::equal_to<>>;
// Both forms are needed: the readers store an entry only when they found `one` and `other`, so
// code that holds a `PluralForms` need not check for a lacking form.
struct PluralForms {
  std::string one;
  std::string other;
};
using PluralByLanguage = std::unordered_map<std::string, PluralForms, TextHash, std::equal_to<>>;
using PluralTable = std::unordered_map<std::string, PluralByLanguage, TextHash, std::equal_to<>>;
using ResolvedTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The whole file or none: a file that cannot be sized or opened, or is larger than the limit,
// gives none. An empty file gives an empty string, which callers must tell from none.
std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxLocalisationFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after its size was taken reads short; it is refused here rather than passed
  // on with a tail of zero bytes.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

// Null both for a value that is no object and for an absent name, so lookups can be chained
// without type checks. The pointer goes into `object` and holds only while that document lives
// unchanged.
const support::Json* member(const support::Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The string at object.a.b, or none.
std::optional<std::string> stringAt(const support::Json& object, const char* a, const char* b) {
  const support::Json* first = member(object, a);
  if (!first) return std::nullopt;
  const support::Json* second = member(*first, b);
  if (!second || !second->is_string()) return std::nullopt;
  return second->get<std::string>();
}

struct Tables {
  FlatTable flat;
  PluralTable plural;
};

// The catalogue; none when the file, the parse or its top-level shape fails.
std::optional<Tables> tablesFromCatalogueBytes(std::string_view bytes) {
  // Checked here as well as in `readFile`, because `catalogueKeys` hands in bytes that did not
  // come through it.
  if (bytes.size() > kMaxLocalisationFileBytes) return std::nullopt;
  support::Json document;
  try {
    // A parse error becomes none, which lets `rawTable` go on to the compiled tables instead of
    // passing an exception to whoever asked for a text.
    document = support::parseJson(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const support::Json* strings = member(document, "strings");
  if (!strings || !strings->is_object()) return std::nullopt;
  Tables tables;
  for (const auto& [key, entry] : strings->items()) {
    const support::Json* localizations = member(entry, "localizations");
    if (!localizations || !localizations->is_object()) continue;
    // One localization that is no object drops the whole entry, its well-formed languages too. The
    // check runs before `tables.flat[key]` below, which would otherwise already have made the key.
    const bool wellFormed = std::all_of(localizations->begin(), localizations->end(),
                                        [](const support::Json& l) { return l.is_object(); });
    if (!wellFormed) continue;
    // Makes the key even when no language below gives a text. Such a key is still listed by
    // `allKeys` and resolves to itself.
    ByLanguage& flat = tables.flat[key];
    for (const auto& [language, localization] : localizations->items()) {
      std::optional<std::string> one;
      std::optional<std::string> other;
      if (const support::Json* variations = member(localization, "variations")) {
        if (const support::Json* plural = member(*variations, "plural"); plural && plural->is_object()) {
          if (const support::Json* o = member(*plural, "one")) one = stringAt(*o, "stringUnit", "value");
          if (const support::Json* o = member(*plural, "other")) other = stringAt(*o, "stringUnit", "value");
        }
      }
      // A lone form is not stored as a plural, though a lone `other` still serves as the flat text
      // below.
      if (one && other) tables.plural[key][language] = PluralForms{*one, *other};
      // A plain text wins over the plural's `other` as the flat text. A language with only the
      // forms "%lld file" and "%lld files" gets "%lld files" here, so lookups without a count find
      // something to show.
      if (auto text = stringAt(localization, "stringUnit", "value")) {
        flat[language] = std::move(*text);
      } else if (other) {
        flat[language] = *other;
      }
    }
  }
  return tables;
}

// `plist_t` is a `void*`, hence the `unique_ptr<void>` below. Freeing the root frees the whole
// tree, so nodes taken from it must not outlive it or be freed on their own.
struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

// Null when the file is absent, empty or does not parse. The parser takes a 32-bit length, so the
// size limit kept by `readFile` must stay within that range for the cast to hold.
Plist readPlist(const std::filesystem::path& path) {
  const auto bytes = readFile(path);
  if (!bytes || bytes->empty()) return nullptr;
  plist_t node = nullptr;
  plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &node);
  return Plist(node);
}

// None for a null node or one of another type, so the result of a dictionary lookup can be passed
// in unchecked. libplist hands out an allocated copy, which is freed here once it is in `text`.
std::optional<std::string> plistString(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (!value) return std::nullopt;
  std::string text(value);
  std::free(value);
  return text;
}

// Every key and value of a dictionary node, in its own order.
template <class Visit>
void forEachEntry(plist_t dictionary, Visit&& visit) {
  // A null dictionary is visited as an empty one, which lets callers pass on what `readPlist` gave
  // for an absent file.
  if (!dictionary || plist_get_node_type(dictionary) != PLIST_DICT) return;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(dictionary, &iterator);
  if (!iterator) return;
  while (true) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, iterator, &key, &value);
    // libplist marks the end with a null key. Each key is an allocated copy to be freed, while the
    // value still belongs to the dictionary: `visit` may read it but must not free it.
    if (!key) break;
    std::string name(key);
    std::free(key);
    visit(name, value);
  }
  std::free(iterator);
}

std::vector<std::pair<std::string, std::filesystem::path>> localisationFolders(const std::filesystem::path& bundle) {
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
  std::error_code error;
  for (std::filesystem::directory_iterator it(bundle, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    // The suffix is 6 characters long: "de.lproj" has 8 and gives "de", while a folder named just
    // ".lproj" has no language and is passed. The name is kept as spelt, and lookups compare it
    // exactly, so it must match what `normalizedLanguage` returns, as "zh-Hant" does. A bundle
    // that cannot be opened gives an empty list.
    if (name.size() > 6 && name.ends_with(".lproj") && it->is_directory(error)) {
      folders.emplace_back(name.substr(0, name.size() - 6), it->path());
    }
  }
  return folders;
}

std::optional<Tables> tablesFromCatalogue(const std::filesystem::path& bundle) {
  const auto bytes = readFile(bundle / "Localizable.xcstrings");
  if (!bytes) return std::nullopt;
  return tablesFromCatalogueBytes(*bytes);
}

// The compiled tables; none when no localisation has a readable dictionary.
std::optional<Tables> tablesFromCompiledStrings(const std::filesystem::path& bundle) {
  Tables tables;
  bool found = false;
  const auto folders = localisationFolders(bundle);
  for (const auto& [language, folder] : folders) {
    Plist strings = readPlist(folder / "Localizable.strings");
    if (!strings || plist_get_node_type(strings.get()) != PLIST_DICT) continue;
    // The pairs wait in a list until the whole file is seen, because a single value that is no
    // string rejects that language's file. Writing straight into the tables would leave half of it
    // behind.
    bool allStrings = true;
    std::vector<std::pair<std::string, std::string>> pairs;
    forEachEntry(strings.get(), [&](const std::string& key, plist_t value) {
      auto text = plistString(value);
      if (!text) allStrings = false;
      else pairs.emplace_back(key, std::move(*text));
    });
    if (!allStrings) continue;
    // Only a readable `Localizable.strings` counts as found; plural files alone do not make a
    // table.
    found = true;
    for (auto& [key, text] : pairs) tables.flat[key][language] = std::move(text);
  }
  if (!found) return std::nullopt;
  // A second pass, after the flat texts of all folders are in: `other` becomes a flat text only
  // where the language has none for the key, so the plain text wins as it does in the catalogue.
  for (const auto& entry : folders) {
    // (named, not a structured binding: the lambda below captures it)
    const std::string& language = entry.first;
    Plist dictionary = readPlist(entry.second / "Localizable.stringsdict");
    forEachEntry(dictionary.get(), [&](const std::string& key, plist_t entry) {
      if (plist_get_node_type(entry) != PLIST_DICT) return;
      std::optional<PluralForms> forms;
      forEachEntry(entry, [&](const std::string&, plist_t rule) {
        // Values that are no dictionary are passed, and the first plural rule with both forms is
        // the one kept; later rules of the same key are ignored.
        if (forms || plist_get_node_type(rule) != PLIST_DICT) return;
        // A missing type gives none, which is unequal to the literal, so such a rule is passed
        // too.
        if (plistString(plist_dict_get_item(rule, "NSStringFormatSpecTypeKey")) != "NSStringPluralRuleType") return;
        auto one = plistString(plist_dict_get_item(rule, "one"));
        auto other = plistString(plist_dict_get_item(rule, "other"));
        if (one && other) forms = PluralForms{std::move(*one), std::move(*other)};
      });
      if (!forms) return;
      tables.plural[key][language] = *forms;
      ByLanguage& flat = tables.flat[key];
      if (!flat.contains(language)) flat[language] = forms->other;
    });
  }
  return tables;
}

// Languages with a flat text but no plural forms get one = other = that text,
// for every key that has plural forms somewhere.
std::optional<PluralTable> mirrorFlatLocales(PluralTable plural, const FlatTable& flat) {
  for (auto& [key, forms] : plural) {
    auto it = flat.find(key);
    if (it == flat.end()) continue;
    for (const auto& [language, text] : it->second) {
      // Without this, a language that has one text for all counts would be answered with English
      // forms, since `pluralText` looks for English as soon as the language has no forms of its
      // own. Forms that exist are left alone.
      if (!forms.contains(language)) forms[language] = PluralForms{text, text};
    }
  }
  if (plural.empty()) return std::nullopt;
  return plural;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes `unsigned char` because `std::tolower` is undefined for negative values,
  // which a plain `char` can hold in non-ASCII text.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

const std::string* find(const ByLanguage& texts, std::string_view language) {
  auto it = texts.find(language);
  return it == texts.end() ? nullptr : &it->second;
}

}  // namespace

// None means the bytes are no readable catalogue; an empty set means a readable one without usable
// entries. The flat table is enough to list, as each key with plural forms was entered there
// first.
std::optional<std::set<std::string>> catalogueKeys(std::string_view bytes) {
  auto tables = tablesFromCatalogueBytes(bytes);
  if (!tables) return std::nullopt;
  std::set<std::string> keys;
  for (const auto& [key, texts] : tables->flat) keys.insert(key);
  return keys;
}

// Reduces a language tag to the spelling the tables are searched by: "zh-TW" gives "zh-Hant",
// "zh-CN" gives "zh-Hans", "en-US" gives "en". The traditional prefixes must be tried before the
// plain "zh", which would match them all. Other tags give their first non-empty part in its own
// case; a tag without one, such as "-" or an empty one, comes back as it is.
std::string normalizedLanguage(std::string_view tag) {
  const std::string folded = lower(tag);
  for (std::string_view prefix : {"zh-hant", "zh-tw", "zh-hk", "zh-mo"}) {
    if (folded.starts_with(prefix)) return "zh-Hant";
  }
  if (folded.starts_with("zh")) return "zh-Hans";
  if (folded.starts_with("ja")) return "ja";
  std::string_view rest = tag;
  while (!rest.empty()) {
    const auto dash = rest.find('-');
    const std::string_view part = rest.substr(0, dash);
    if (!part.empty()) return std::string(part);
    if (dash == std::string_view::npos) break;
    rest = rest.substr(dash + 1);
  }
  return std::string(tag);
}

// `LANGUAGE` may list several locales in order of preference; only when it names none does the
// first non-empty one of the other variables count. "de_AT:fr" gives "de-AT" and "fr". The result
// may be empty, and lookups then use the fallback language.
std::vector<std::string> systemPreferredLanguages() {
  auto environment = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
  };
  std::vector<std::string> locales;
  std::string list = environment("LANGUAGE");
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (auto entry = rest.substr(0, colon); !entry.empty()) locales.emplace_back(entry);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (locales.empty()) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (auto value = environment(name); !value.empty()) {
        locales.push_back(value);
        break;
      }
    }
  }
  std::vector<std::string> tags;
  for (std::string locale : locales) {
    // Cut before the comparison, so that "C.UTF-8" is recognised as "C" and dropped. "en_GB.UTF-8"
    // becomes "en_GB" here and "en-GB" below.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") continue;
    std::replace(locale.begin(), locale.end(), '_', '-');
    tags.push_back(std::move(locale));
  }
  return tags;
}

// The two providers are set in the constructor and then only called, with the mutex held. It is
// not recursive, so a provider must not call back into the same `Localizer`. `resolvedCache`
// depends on the languages as they were when it was built, and only `setLanguageOverride` drops
// it.
struct Localizer::State {
  BundleProvider bundle;
  LanguagesProvider languages;
  std::mutex mutex;  // guards everything below
  std::optional<FlatTable> rawCache;
  std::optional<PluralTable> pluralCache;
  std::optional<ResolvedTable> resolvedCache;
  std::optional<std::string> overrideStorage;
  std::size_t loads = 0;

  // With the mutex held.
  const FlatTable* rawTable() {
    if (rawCache) return &*rawCache;
    const std::filesystem::path path = bundle ? bundle() : std::filesystem::path();
    // A failed load is not remembered: each later lookup tries again until one succeeds.
    if (path.empty()) return nullptr;
    std::optional<Tables> tables = tablesFromCatalogue(path);
    // The compiled tables stand in for the catalogue as a whole; the two are not merged.
    if (!tables) tables = tablesFromCompiledStrings(path);
    if (!tables) return nullptr;
    ++loads;
    // Must come before the flat table is moved out on the next line, because the mirroring reads
    // it.
    pluralCache = mirrorFlatLocales(std::move(tables->plural), tables->flat);
    rawCache = std::move(tables->flat);
    return &*rawCache;
  }

  // An override stands alone and is used exactly as given, so it must be spelt as the tables spell
  // it. The system's tags are normalised; "en-US" and "en-GB" then give "en" twice, which only
  // repeats a failed search.
  std::vector<std::string> candidates() {
    if (overrideStorage) return {*overrideStorage};
    std::vector<std::string> list;
    for (const auto& tag : languages ? languages() : std::vector<std::string>{}) {
      list.push_back(normalizedLanguage(tag));
    }
    return list;
  }

  // Settles the fallbacks once for all keys, so that a later lookup is a single search. With the
  // preference "fr", "de", a key that has only German and English texts gets the German one. Null
  // while no table loads, and then nothing is cached.
  const ResolvedTable* resolvedTable() {
    if (resolvedCache) return &*resolvedCache;
    const FlatTable* flat = rawTable();
    if (!flat) return nullptr;
    const auto preference = candidates();
    ResolvedTable resolved;
    resolved.reserve(flat->size());
    for (const auto& [key, texts] : *flat) {
      const std::string* text = nullptr;
      for (const auto& language : preference) {
        if ((text = find(texts, language))) break;
      }
      if (!text) text = find(texts, kFallbackLanguage);
      // A key without a usable text is stored as its own text.
      resolved.emplace(key, text ? *text : key);
    }
    resolvedCache = std::move(resolved);
    return &*resolvedCache;
  }

  std::string resolvedValue(std::string_view key) {
    const ResolvedTable* resolved = resolvedTable();
    if (!resolved) return std::string(key);  // no table: the platform's lookup has no text either
    auto it = resolved->find(key);
    return it == resolved->end() ? std::string(key) : it->second;
  }

  std::optional<std::string> englishText(std::string_view key) {
    const FlatTable* flat = rawTable();
    if (!flat) return std::nullopt;
    auto it = flat->find(key);
    if (it == flat->end()) return std::nullopt;
    const std::string* text = find(it->second, kFallbackLanguage);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }

  // Does not load anything: `rawTable` must have run before, or every key seems to have no plural
  // forms. The pointer goes into `pluralCache`.
  const PluralForms* pluralForms(std::string_view key, std::string_view language) {
    if (!pluralCache) return nullptr;
    auto it = pluralCache->find(key);
    if (it == pluralCache->end()) return nullptr;
    auto forms = it->second.find(language);
    return forms == it->second.end() ? nullptr : &forms->second;
  }

  // The form for `count` filled with `arguments`: the language's forms, else
  // English's; a form that does not fit the arguments gives English's, else
  // the key. None when the key has no plural forms at all.
  std::optional<std::string> pluralText(std::string_view key, std::string_view language, std::int64_t count,
                                        std::span<const L10nArgument> arguments) {
    rawTable();  // loads the tables and their plural forms
    const auto pick = [count](const PluralForms& forms) -> const std::string& {
      // Only exactly 1 takes `one`; 0 and negative counts take `other`.
      return count == 1 ? forms.one : forms.other;
    };
    const PluralForms* forms = pluralForms(key, language);
    if (!forms) forms = pluralForms(key, kFallbackLanguage);
    if (!forms) return std::nullopt;
    if (auto formatted = formatChecked(pick(*forms), arguments)) return formatted;
    if (const PluralForms* english = pluralForms(key, kFallbackLanguage)) {
      if (auto formatted = formatChecked(pick(*english), arguments)) return formatted;
    }
    // The key, not none: none tells the callers that the key is not a plural at all and sends them
    // on to the flat texts.
    return std::string(key);
  }
};

// Nothing is read here. Either provider may be empty: without a bundle lookups return their keys,
// without languages they use the fallback language.
Localizer::Localizer(BundleProvider bundle, LanguagesProvider preferredLanguages)
    : state_(std::make_unique<State>()) {
  state_->bundle = std::move(bundle);
  state_->languages = std::move(preferredLanguages);
}

Localizer::~Localizer() = default;

std::string Localizer::string(std::string_view key) {
  std::lock_guard lock(state_->mutex);
  return state_->resolvedValue(key);
}

std::string Localizer::string(std::string_view key, std::span<const L10nArgument> arguments) {
  // A counted text takes its form by its count: the first integer argument.
  for (const L10nArgument& argument : arguments) {
    const auto* count = std::get_if<std::int64_t>(&argument);
    if (!count) continue;
    // `pluralLanguage` takes the mutex itself, so it has to run before the lock on the next line;
    // the other way round the thread would lock a mutex it already holds.
    const std::string language = pluralLanguage();
    std::lock_guard lock(state_->mutex);
    if (auto text = state_->pluralText(key, language, *count, arguments)) return *text;
    // Only the first integer decides. When the key has no plural forms the flat text below is
    // used, and further integers are not tried.
    break;
  }
  std::string text;
  {
    std::lock_guard lock(state_->mutex);
    text = state_->resolvedValue(key);
  }
  // Without arguments the text is returned unformatted, percent signs and all.
  if (arguments.empty()) return text;
  // Formatting runs without the lock, on a copy of the text. A text that does not fit the
  // arguments gives way to English's, and that to the key.
  if (auto formatted = formatChecked(text, arguments)) return *formatted;
  std::optional<std::string> english;
  {
    std::lock_guard lock(state_->mutex);
    english = state_->englishText(key);
  }
  if (english) {
    if (auto formatted = formatChecked(*english, arguments)) return *formatted;
  }
  return std::string(key);
}

// Looks only at the first preferred language, where `candidates` goes through them all. With "fr",
// "de" a counted text is sought in French and then in English, not in German.
std::string Localizer::pluralLanguage() {
  std::lock_guard lock(state_->mutex);
  if (state_->overrideStorage) return *state_->overrideStorage;
  const auto tags = state_->languages ? state_->languages() : std::vector<std::string>{};
  return tags.empty() ? std::string(kFallbackLanguage) : normalizedLanguage(tags.front());
}

std::string Localizer::plural(std::string_view key, std::int64_t count) {
  return value(key, pluralLanguage(), count);
}

// Uses the language given and pays no heed to the override. The count is the one argument of a
// plural form; a key without forms returns its flat text as it stands, with the count not filled
// in.
std::string Localizer::value(std::string_view key, std::string_view language, std::int64_t count) {
  std::lock_guard lock(state_->mutex);
  const FlatTable* flat = state_->rawTable();
  const L10nArgument argument{count};
  if (auto text = state_->pluralText(key, language, count, std::span<const L10nArgument>(&argument, 1))) return *text;
  if (flat) {
    if (auto it = flat->find(key); it != flat->end()) {
      if (const std::string* text = find(it->second, language)) return *text;
      if (const std::string* text = find(it->second, kFallbackLanguage)) return *text;
    }
  }
  return std::string(key);
}

// Reads the raw table, not the resolved one, so the answer does not depend on the override or the
// system's languages. For a key that has only plural forms this is its `other` form, unfilled.
std::string Localizer::value(std::string_view key, std::string_view language) {
  std::lock_guard lock(state_->mutex);
  if (const FlatTable* flat = state_->rawTable()) {
    if (auto it = flat->find(key); it != flat->end()) {
      if (const std::string* text = find(it->second, language)) return *text;
      if (const std::string* text = find(it->second, kFallbackLanguage)) return *text;
    }
  }
  return std::string(key);
}

std::optional<std::string> Localizer::languageOverride() {
  std::lock_guard lock(state_->mutex);
  return state_->overrideStorage;
}

// Only the resolved table is dropped: the raw ones hold every language, so a switch reads no file
// again. None returns to the system's languages.
void Localizer::setLanguageOverride(std::optional<std::string> language) {
  std::lock_guard lock(state_->mutex);
  state_->overrideStorage = std::move(language);
  state_->resolvedCache.reset();
}

std::set<std::string> Localizer::allKeys() {
  std::lock_guard lock(state_->mutex);
  std::set<std::string> keys;
  if (const FlatTable* flat = state_->rawTable()) {
    for (const auto& [key, texts] : *flat) keys.insert(key);
  }
  return keys;
}

// Loads and resolves ahead of time, so that the first text shown does not wait for the files. When
// no table loads this leaves nothing behind, and the next lookup tries again.
void Localizer::prepareForDisplay() {
  std::lock_guard lock(state_->mutex);
  state_->resolvedTable();
}

// Counts successful loads only: 0 until one works and 1 from then on, as nothing drops the raw
// table.
std::size_t Localizer::tableLoads() {
  std::lock_guard lock(state_->mutex);
  return state_->loads;
}

// Made at the first call, which the language makes safe across threads. The environment is read
// when languages are asked for, not when this is made.
Localizer& TolmL10n::shared() {
  static Localizer localizer([] { return moduleBundle(); }, [] { return systemPreferredLanguages(); });
  return localizer;
}

namespace needs_you_copy {
// Each of these looks its text up anew at every call, so a change of the override shows at the
// next call; a string a caller has kept stays in the old language.
std::string empty() { return TolmL10n::string("needs_you.empty"); }
std::string acknowledge() { return TolmL10n::string("needs_you.acknowledge"); }
std::string position(std::int64_t index, std::int64_t count) {
  return TolmL10n::string("needs_you.a11y.position", {index, count});
}
std::string openConversation() { return TolmL10n::string("needs_you.a11y.open_conversation"); }
std::string previous() { return TolmL10n::string("needs_you.a11y.previous"); }
std::string next() { return TolmL10n::string("needs_you.a11y.next"); }
std::string noOtherItems() { return TolmL10n::string("needs_you.no_other_items"); }
std::string dismissKeyboard() { return TolmL10n::string("needs_you.dismiss_keyboard"); }
}  // namespace needs_you_copy

}  // namespace varn::ui
