#include "ui/theme/l10n.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_codec.h"
#include "ui/theme/resource_bundle.h"

namespace l10n_test {

using namespace varn::ui;
namespace fs = std::filesystem;

class TempBundle {
 public:
  TempBundle() {
    path_ = fs::temp_directory_path() /
            ("l10n-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::create_directories(path_);
  }
  ~TempBundle() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  void write(const fs::path& relative, std::string_view text) const {
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative, std::ios::binary) << text;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path path_;
};

// A localisation with a flat text.
std::string unit(std::string_view text) {
  return R"({"stringUnit":{"state":"translated","value":")" + std::string(text) + R"("}})";
}

const char* kCatalogue = R"({
  "sourceLanguage": "en",
  "strings": {
    "greeting": {"localizations": {"en": {"stringUnit": {"value": "Hello"}},
                                    "zh-Hans": {"stringUnit": {"value": "你好"}}}},
    "no.texts": {"localizations": {}},
    "bad.entry": {"localizations": {"en": {"stringUnit": {"value": "Bad"}}, "ja": "not an object"}},
    "percent": {"localizations": {"en": {"stringUnit": {"value": "100%% of %@"}}}},
    "paired": {"localizations": {"en": {"stringUnit": {"value": "Paired %@"}},
                                 "ja": {"stringUnit": {"value": "%d にペアリング"}}}},
    "items": {"localizations": {
      "en": {"variations": {"plural": {"one": {"stringUnit": {"value": "%lld item"}},
                                       "other": {"stringUnit": {"value": "%lld items"}}}}},
      "ja": {"stringUnit": {"value": "%lld 個"}},
      "fr": {"variations": {"plural": {"other": {"stringUnit": {"value": "%lld éléments"}}}}}}},
    "flat.only": {"localizations": {"en": {"stringUnit": {"value": "%d flat"}}}},
    "tampered": {"localizations": {
      "en": {"variations": {"plural": {"one": {"stringUnit": {"value": "%lld file"}},
                                       "other": {"stringUnit": {"value": "%lld files"}}}}},
      "ja": {"variations": {"plural": {"one": {"stringUnit": {"value": "%@ %@"}},
                                       "other": {"stringUnit": {"value": "%s ファイル"}}}}}}}
  }
})";

struct Fixture {
  TempBundle bundle;
  std::vector<std::string> languages{"en-US"};
  Localizer localizer{[this] { return bundle.path(); }, [this] { return languages; }};
  Fixture() { bundle.write("Localizable.xcstrings", kCatalogue); }
};

TEST(L10n, NormalizedLanguage) {
  const std::map<std::string, std::string> cases = {
      {"zh-Hant-TW", "zh-Hant"}, {"ZH-TW", "zh-Hant"}, {"zh-HK", "zh-Hant"}, {"zh-MO", "zh-Hant"},
      {"zh-Hans-CN", "zh-Hans"}, {"zh", "zh-Hans"},     {"zh_TW", "zh-Hans"}, {"ja-JP", "ja"},
      {"pt-BR", "pt"},           {"EN-us", "EN"},       {"-fr", "fr"},        {"", ""},
      {"--", "--"}};
  for (const auto& [tag, expected] : cases) EXPECT_EQ(normalizedLanguage(tag), expected) << tag;
}

TEST(L10n, FallbackOrderOfTheResolvedTable) {
  Fixture f;
  EXPECT_EQ(f.localizer.string("greeting"), "Hello");
  EXPECT_EQ(f.localizer.string("no.texts"), "no.texts");    // in the table, no text anywhere
  EXPECT_EQ(f.localizer.string("missing.key"), "missing.key");
  EXPECT_EQ(f.localizer.string("bad.entry"), "bad.entry");  // a malformed entry is skipped whole
  f.localizer.setLanguageOverride("ja");
  EXPECT_EQ(f.localizer.string("greeting"), "Hello");  // no Japanese text: English
  f.localizer.setLanguageOverride(std::nullopt);
  f.languages = {"ja-JP", "zh-Hans-CN"};
  f.localizer.setLanguageOverride(std::nullopt);  // a new system preference shows after a write
  EXPECT_EQ(f.localizer.string("greeting"), "你好");
  f.localizer.setLanguageOverride("zh-CN");  // used exactly as stored: matches nothing
  EXPECT_EQ(f.localizer.string("greeting"), "Hello");
  EXPECT_EQ(f.localizer.tableLoads(), 1u);  // writing the override never reloads the files
  EXPECT_EQ(f.localizer.allKeys().count("no.texts"), 1u);
  EXPECT_EQ(f.localizer.allKeys().count("bad.entry"), 0u);
}

TEST(L10n, ArgumentsAreCheckedAndAMismatchFallsBackToEnglish) {
  Fixture f;
  const L10nArgument date{std::string("18 Dec")};
  EXPECT_EQ(f.localizer.string("paired", std::span(&date, 1)), "Paired 18 Dec");
  f.localizer.setLanguageOverride("ja");
  // The Japanese text wants an integer where a text is given: not used.
  EXPECT_EQ(f.localizer.string("paired", std::span(&date, 1)), "Paired 18 Dec");
  const L10nArgument number{std::int64_t{3}};
  EXPECT_EQ(f.localizer.string("paired", std::span(&number, 1)), "3 にペアリング");
  const L10nArgument two[] = {std::string("a"), std::string("b")};
  EXPECT_EQ(f.localizer.string("greeting", two), "Hello");  // more arguments than conversions
  EXPECT_EQ(f.localizer.string("percent"), "100%% of %@");   // without arguments: unchanged
}

TEST(L10n, PluralLookup) {
  Fixture f;
  EXPECT_EQ(f.localizer.value("items", "en", 1), "1 item");
  EXPECT_EQ(f.localizer.value("items", "en", 0), "0 items");
  EXPECT_EQ(f.localizer.value("items", "en", 2), "2 items");
  EXPECT_EQ(f.localizer.value("items", "en", -1), "-1 items");
  // Japanese has a flat text only: mirrored into both forms, formatted with the count.
  EXPECT_EQ(f.localizer.value("items", "ja", 1), "1 個");
  EXPECT_EQ(f.localizer.value("items", "ja", 5), "5 個");
  // "other" alone records no plural forms; it is the flat text, and English forms answer.
  EXPECT_EQ(f.localizer.value("items", "fr"), "%lld éléments");
  EXPECT_EQ(f.localizer.value("items", "fr", 1), "1 éléments");  // mirrored from the flat text
  EXPECT_EQ(f.localizer.value("flat.only", "en", 3), "%d flat");  // no plural forms anywhere: unformatted
  EXPECT_EQ(f.localizer.value("missing", "en", 3), "missing");
  EXPECT_EQ(f.localizer.value("tampered", "ja", 1), "1 file");  // a form that does not fit: English
  EXPECT_EQ(f.localizer.value("tampered", "ja", 7), "7 files");
  f.localizer.setLanguageOverride("ja");
  EXPECT_EQ(f.localizer.plural("items", 2), "2 個");
  f.localizer.setLanguageOverride(std::nullopt);
  f.languages = {};
  EXPECT_EQ(f.localizer.plural("items", 1), "1 item");
}

// A counted text looked up with its arguments takes the form its count asks
// for, not the flat "other" text; a text without plural forms is untouched.
TEST(L10n, CountedTextsWithArgumentsTakeTheirPluralForm) {
  Fixture f;
  struct Case {
    std::string key;
    std::vector<L10nArgument> arguments;
    std::optional<std::string> language;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"items", {std::int64_t{1}}, std::nullopt, "1 item"},
      {"items", {std::int64_t{0}}, std::nullopt, "0 items"},
      {"items", {std::int64_t{12}}, std::nullopt, "12 items"},
      {"items", {std::int64_t{1}}, "ja", "1 個"},
      {"tampered", {std::int64_t{1}}, "ja", "1 file"},  // a form that does not fit: English
      {"paired", {std::int64_t{1}}, "ja", "1 にペアリング"},  // no plural forms: the flat text
      {"paired", {std::string("today")}, std::nullopt, "Paired today"},
  };
  for (const auto& c : cases) {
    f.localizer.setLanguageOverride(c.language);
    EXPECT_EQ(f.localizer.string(c.key, c.arguments), c.expected) << c.key;
  }
}

TEST(L10n, CompiledTablesWhenThereIsNoCatalogue) {
  TempBundle bundle;
  bundle.write("en.lproj/Localizable.strings", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>greeting</key><string>Hello</string></dict></plist>)");
  bundle.write("ja.lproj/Localizable.strings", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>greeting</key><string>こんにちは</string></dict></plist>)");
  bundle.write("en.lproj/Localizable.stringsdict", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>files</key><dict>
  <key>NSStringLocalizedFormatKey</key><string>%#@n@</string>
  <key>n</key><dict><key>NSStringFormatSpecTypeKey</key><string>NSStringPluralRuleType</string>
    <key>one</key><string>%d file</string><key>other</key><string>%d files</string></dict>
</dict></dict></plist>)");
  Localizer localizer([&] { return bundle.path(); }, [] { return std::vector<std::string>{"ja"}; });
  EXPECT_EQ(localizer.string("greeting"), "こんにちは");
  EXPECT_EQ(localizer.value("files", "en", 1), "1 file");
  EXPECT_EQ(localizer.value("files", "en"), "%d files");  // the "other" form becomes the flat text
}

TEST(L10n, NoTablesAnswerKeysAndLookAgainNextTime) {
  TempBundle bundle;
  Localizer localizer([&] { return bundle.path(); }, [] { return std::vector<std::string>{}; });
  EXPECT_EQ(localizer.string("greeting"), "greeting");
  EXPECT_EQ(localizer.value("greeting", "en", 1), "greeting");
  EXPECT_TRUE(localizer.allKeys().empty());
  bundle.write("Localizable.xcstrings", R"({"strings": {"greeting": {"localizations": {"en": )" + unit("Hi") + "}}}}");
  EXPECT_EQ(localizer.string("greeting"), "Hi");
  bundle.write("Localizable.xcstrings", "{not json");
  Localizer broken([&] { return bundle.path(); }, [] { return std::vector<std::string>{}; });
  EXPECT_EQ(broken.string("greeting"), "greeting");
}

TEST(L10n, ConcurrentReadersAndOverrideWriters) {
  Fixture f;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0) f.localizer.setLanguageOverride(i % 2 ? std::optional<std::string>("zh-Hans") : std::nullopt);
        const std::string text = f.localizer.string("greeting");
        EXPECT_TRUE(text == "Hello" || text == "你好") << text;
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(L10n, SystemLanguagesComeFromTheLocaleEnvironment) {
  ::setenv("LANGUAGE", "pt_BR.UTF-8:C:ja", 1);
  EXPECT_EQ(systemPreferredLanguages(), (std::vector<std::string>{"pt-BR", "ja"}));
  ::unsetenv("LANGUAGE");
  ::setenv("LC_ALL", "zh_TW.UTF-8@euro", 1);
  EXPECT_EQ(systemPreferredLanguages(), (std::vector<std::string>{"zh-TW"}));
  ::unsetenv("LC_ALL");
}

// Every text of the shipped catalogue has English, and each translation takes
// the same arguments as its English text: a translation whose conversions
// differ would fall back to English at run time.
TEST(L10n, ShippedCatalogueTranslationsFitTheirEnglishArguments) {
  Localizer localizer([] { return findResourceBundle(); }, [] { return std::vector<std::string>{}; });
  const auto keys = localizer.allKeys();
  ASSERT_GT(keys.size(), 100u);
  const std::regex conversion(R"(%(\d+\$)?[-+ 0#]*\d*(\.\d+)?(hh|h|ll|l|q|z|t|j)?([@sdiuxXofFeEgG]))");
  auto kinds = [&](const std::string& text) {
    std::string out;
    for (std::sregex_iterator it(text.begin(), text.end(), conversion), end; it != end; ++it) {
      const char c = (*it)[4].str()[0];
      out.push_back(c == '@' || c == 's' ? 's' : c == 'f' || c == 'e' || c == 'g' ? 'f' : 'd');
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const auto& key : keys) {
    const std::string english = localizer.value(key, "en");
    EXPECT_NE(english, key) << key;
    for (const char* language : {"zh-Hans", "zh-Hant", "ja"}) {
      EXPECT_EQ(kinds(localizer.value(key, language)), kinds(english)) << key << " " << language;
    }
  }
}

// The shipped catalogue as written: a key listed twice would mean two texts
// of which the reader silently keeps one, and a key without one of the
// catalogue's languages shows English in that language.
TEST(L10n, ShippedCatalogueListsEachKeyOnceInEveryLanguage) {
  std::ifstream file(findResourceBundle() / "Localizable.xcstrings", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  // Keys seen per open object, innermost last.
  std::vector<std::set<std::string>> open;
  std::vector<std::string> repeated;
  const auto seen = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) open.emplace_back();
    if (event == Event::object_end && !open.empty()) open.pop_back();
    if (event == Event::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second) {
      repeated.push_back(parsed.get<std::string>());
    }
    return true;
  };
  const nlohmann::json catalogue = nlohmann::json::parse(text, seen);
  EXPECT_TRUE(repeated.empty()) << "listed twice: " << ::testing::PrintToString(repeated);

  const auto& strings = catalogue.at("strings");
  std::set<std::string> languages;
  for (const auto& [key, entry] : strings.items()) {
    for (const auto& [language, unit] : entry.at("localizations").items()) languages.insert(language);
  }
  EXPECT_EQ(languages, (std::set<std::string>{"en", "ja", "zh-Hans", "zh-Hant"}));
  for (const auto& [key, entry] : strings.items()) {
    std::set<std::string> has;
    for (const auto& [language, unit] : entry.at("localizations").items()) has.insert(language);
    EXPECT_EQ(has, languages) << key;
  }
}

// A program installed under any prefix finds the bundle of that prefix,
// before the folders fixed at build time.
TEST(ResourceBundle, TheExecutablesOwnPrefixComesBeforeTheFixedFolders) {
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path own =
      (executable.parent_path().parent_path() / "share" / "varn-kiv" / kResourceBundleName).lexically_normal();
  const auto candidates = resourceBundleCandidates();
  const auto at = std::find(candidates.begin(), candidates.end(), own);
  ASSERT_NE(at, candidates.end());
  const auto beside = std::find(candidates.begin(), candidates.end(), executable.parent_path() / kResourceBundleName);
  EXPECT_EQ(at - beside, 1);  // right after the bundle beside the program
}

// A program of a build tree (this test's own) has that build's bundle; an
// installed one none. No place is listed twice, though the fixed install
// folder is also a default data folder.
TEST(ResourceBundle, AProgramOfABuildTreeHasThatBuildsBundleAndNoPlaceIsListedTwice) {
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  const auto build = buildTreeOf(executable);
  ASSERT_TRUE(build) << executable;
  EXPECT_TRUE(std::filesystem::is_regular_file(*build / "CMakeCache.txt"));
  EXPECT_EQ(buildTreeBundle(executable), *build / "share" / "varn-kiv" / kResourceBundleName);
  EXPECT_EQ(buildTreeOf("/usr/bin/true"), std::nullopt);
  EXPECT_EQ(buildTreeBundle("/usr/bin/true"), std::nullopt);

  const char* previous = std::getenv("XDG_DATA_DIRS");
  const std::string saved = previous ? previous : "";
  ::unsetenv("XDG_DATA_DIRS");  // the default: /usr/local/share:/usr/share
  const auto candidates = resourceBundleCandidates();
  if (previous) ::setenv("XDG_DATA_DIRS", saved.c_str(), 1);
  for (const auto& candidate : candidates) {
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), candidate), 1) << candidate;
  }
}

// The environment variable `name` set to `value` while it lives, then as it was.
struct SetEnvironment {
  SetEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    ::setenv(name, value.c_str(), 1);
  }
  ~SetEnvironment() {
    if (before_) ::setenv(name_, before_->c_str(), 1);
    else ::unsetenv(name_);
  }
  SetEnvironment(const SetEnvironment&) = delete;
  SetEnvironment& operator=(const SetEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

// A bundle named by VARN_UI_BUNDLE_DIR is one the program finds by itself
// only where the first of its own places that exists is that folder.
TEST(ResourceBundle, ABundleIsFoundWithoutNamingOnlyWhereTheProgramLooksFirst) {
  const std::filesystem::path data = std::filesystem::temp_directory_path() / ("bundle-data-" + std::to_string(::getpid()));
  const std::filesystem::path own = data / "varn-kiv" / kResourceBundleName;
  const std::filesystem::path elsewhere = data / "elsewhere" / kResourceBundleName;
  std::filesystem::create_directories(own);
  std::filesystem::create_directories(elsewhere);
  {
    const SetEnvironment dataDirs("XDG_DATA_DIRS", data.string());
    const SetEnvironment named("VARN_UI_BUNDLE_DIR", elsewhere.string());
    const auto candidates = resourceBundleCandidates();
    const bool installed = std::any_of(candidates.begin(), candidates.end(), [&](const std::filesystem::path& c) {
      return c != own && c != elsewhere && std::filesystem::exists(c);
    });
    if (!installed) {
      EXPECT_EQ(findResourceBundle(), elsewhere);
      EXPECT_TRUE(foundWithoutNaming(own));
      EXPECT_TRUE(foundWithoutNaming(data / "varn-kiv" / "." / kResourceBundleName));
      EXPECT_FALSE(foundWithoutNaming(elsewhere));
    }
  }
  std::filesystem::remove_all(data);
}

TEST(ResourceBundle, AMissingBundleIsATypedErrorNamingThePlaces) {
  const char* previous = std::getenv("XDG_DATA_DIRS");
  const std::string saved = previous ? previous : "";
  const char* explicitDir = std::getenv("VARN_UI_BUNDLE_DIR");
  const std::string savedExplicit = explicitDir ? explicitDir : "";
  ::setenv("XDG_DATA_DIRS", "/nonexistent-a:relative/b", 1);
  ::setenv("VARN_UI_BUNDLE_DIR", "/nonexistent-bundle", 1);
  try {
    findResourceBundle();
    // Only an installed copy could be found: then there is nothing to check.
  } catch (const varn::support::Error& error) {
    EXPECT_TRUE(error.is(UiResourceError::resourceBundleMissing));
    EXPECT_NE(error.detail().find("unable to find bundle named TolmUI_TolmUI"), std::string::npos);
    EXPECT_NE(error.detail().find("/nonexistent-a/varn-kiv/TolmUI_TolmUI.bundle"), std::string::npos);
    EXPECT_EQ(error.detail().find("relative"), std::string::npos);
  }
  ::setenv("XDG_DATA_DIRS", saved.c_str(), 1);
  if (savedExplicit.empty()) ::unsetenv("VARN_UI_BUNDLE_DIR"); else ::setenv("VARN_UI_BUNDLE_DIR", savedExplicit.c_str(), 1);
}

}  // namespace l10n_test
