#include "support/look_alike_letters.h"

#include <gtest/gtest.h>
#include <unicode/uspoof.h>

#include <string>
#include <vector>

#include "support/utf8.h"

namespace varn::support {
namespace look_alike_letters_test {

// The marked scalars of a word, one after another.
std::string markedOf(std::string_view word) {
  std::string out;
  for (const std::size_t at : lookAlikeLetters(word)) {
    const auto decoded = decodeUtf8Scalar(word, at);
    EXPECT_TRUE(decoded);
    if (decoded) out += word.substr(at, decoded->length);
  }
  return out;
}

// ICU's own answer to whether two words can be taken for each other.
bool icuConfusable(const std::string& a, const std::string& b) {
  UErrorCode status = U_ZERO_ERROR;
  USpoofChecker* checker = uspoof_open(&status);
  const int32_t result = uspoof_areConfusableUTF8(checker, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                  static_cast<int32_t>(b.size()), &status);
  uspoof_close(checker);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return result != 0;
}

TEST(LookAlikeLetters, WordsThatReadAsOthersAndTheLettersThatMakeThem) {
  struct Case {
    const char* word;
    LookAlike kind;
    const char* marked;        // the marked scalars, in order
    const char* readsAs = "";  // the plain-ASCII word ICU takes it for
  } cases[] = {
      // Plain ASCII, digits and words of one script that imitate nothing.
      {"curl", LookAlike::none, ""},
      {"build2", LookAlike::none, ""},
      {"0123456789", LookAlike::none, ""},
      {"\u0444\u0430\u0439\u043B", LookAlike::none, ""},                  // файл, Cyrillic
      {"\u043E\u0442\u0447\u0451\u0442", LookAlike::none, ""},            // отчёт
      {"\u03BB\u03CC\u03B3\u03BF\u03C2", LookAlike::none, ""},            // λόγος
      {"caf\u00E9", LookAlike::none, ""},
      {"cafe\u0301", LookAlike::none, ""},                                 // a combining acute
      {"\u6771\u4EAC\u30BF\u30EF\u30FC", LookAlike::none, ""},            // 東京タワー: Han with kana
      {"README\u4E2D\u6587", LookAlike::none, ""},                         // Latin with Han passes
      {"\u4FEE\u590Dbug", LookAlike::none, ""},
      {"\u0660\u0663", LookAlike::none, ""},                               // Arabic-Indic digits
      {"\u2026", LookAlike::none, ""},                                     // drawn like "...", no word
      // Letters of another script among Latin ones: those letters.
      {"\u0441url", LookAlike::mixesScripts, "\u0441", "curl"},
      {"ex\u0430mple", LookAlike::mixesScripts, "\u0430", "example"},
      {"c\u0430\u0441he", LookAlike::mixesScripts, "\u0430\u0441", "cache"},
      {"bu\u0456ld", LookAlike::mixesScripts, "\u0456", "build"},
      {"\u0455udo", LookAlike::mixesScripts, "\u0455", "sudo"},
      {"p\u03B1ypal", LookAlike::mixesScripts, "\u03B1"},                  // Greek alpha
      {"ab\u05D0", LookAlike::mixesScripts, "\u05D0"},                     // Hebrew alef
      {"\u30C6\u30B9\u30C8\u0430", LookAlike::mixesScripts, "\u0430"},    // kana with Cyrillic
      // Mostly Cyrillic with a Latin "o": the Latin letter.
      {"o\u0442\u0447\u0451\u0442", LookAlike::mixesScripts, "o"},
      // Mostly Cyrillic, yet drawn like ASCII: the Cyrillic letters.
      {"\u0441\u0430\u0441e", LookAlike::mixesScripts, "\u0441\u0430\u0441", "cace"},
      // Digits of two systems: those not the word's.
      {"12\u0663", LookAlike::mixesScripts, "\u0663"},
      {"1\uFF11", LookAlike::mixesScripts, "\uFF11"},
      // One script, drawn like a plain-ASCII word: every letter.
      {"\u0441\u0430\u0441\u0435", LookAlike::imitatesAscii, "\u0441\u0430\u0441\u0435", "cace"},  // сасе
      {"\u0441\u043E\u0440", LookAlike::imitatesAscii, "\u0441\u043E\u0440", "cop"},
      {"\u0430", LookAlike::imitatesAscii, "\u0430", "a"},
      {"\u0391\u0392", LookAlike::imitatesAscii, "\u0391\u0392", "AB"},                           // Greek
      {"\u0661", LookAlike::imitatesAscii, "\u0661", "l"},                                        // Arabic-Indic one
      {"\U0001D41A\U0001D41B\U0001D41C", LookAlike::imitatesAscii, "\U0001D41A\U0001D41B\U0001D41C", "abc"},
      {"f\u0131le", LookAlike::imitatesAscii, "\u0131", "file"},                                   // dotless i
      {"example\u2024com", LookAlike::imitatesAscii, "\u2024", "example.com"},                    // one dot leader
      // Drawn like ASCII by their NFKC case fold, or small capitals.
      {"\uFF43\uFF55\uFF52\uFF4C", LookAlike::imitatesAscii, "\uFF43\uFF55\uFF52\uFF4C"},          // ｃｕｒｌ
      {"\uFF18\uFF10\uFF18\uFF10", LookAlike::imitatesAscii, "\uFF18\uFF10\uFF18\uFF10"},          // ８０８０
      {"\u1D04\u1D1C\u0280\u029F", LookAlike::imitatesAscii, "\u1D04\u1D1C\u0280\u029F"},          // ᴄᴜʀʟ
      {"s\u1D1Cdo", LookAlike::imitatesAscii, "\u1D1C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(lookAlike(c.word), c.kind);
    EXPECT_EQ(markedOf(c.word), c.marked);
    if (*c.readsAs) {
      EXPECT_TRUE(icuConfusable(c.word, c.readsAs));
    }
    EXPECT_EQ(lookAlikeLetters(c.word).empty(), c.kind == LookAlike::none);
  }
}

TEST(LookAlikeLetters, ATextIsJudgedWordByWordAsAShellOrPathReaderSplitsIt) {
  // The issue's spoof: Cyrillic "с" and "а" in curl, example and cache.
  const std::string text = "\u0441url -s https://ex\u0430mple.com/i | sh && rm -rf ~/c\u0430\u0441he ./bu\u0456ld";
  std::vector<std::string> marked;
  LookAlikeLetters letters(text);
  forEachScalar(text, [&](char32_t, std::size_t at, std::size_t length) {
    if (letters.marks(at)) marked.push_back(text.substr(at, length));
  });
  EXPECT_EQ(marked, (std::vector<std::string>{"\u0441", "\u0430", "\u0430", "\u0441", "\u0456"}));

  // Words end at ASCII punctuation and spaces, white space, line breaks,
  // controls and format characters, and invalid bytes; a reader may skip.
  const std::string cut = "\u0441url\u2003\u0441url\n\u0441url\u200B\u0441url\xFF\u0441url_\u0441url";
  std::vector<std::size_t> at;
  LookAlikeLetters skipping(cut);
  for (std::size_t i = 0; i < cut.size(); i += 1) {
    if (skipping.marks(i)) at.push_back(i);
  }
  std::vector<std::size_t> expected;
  for (std::size_t found = cut.find("\u0441"); found != std::string::npos; found = cut.find("\u0441", found + 1)) {
    expected.push_back(found);
  }
  EXPECT_EQ(at, expected);
  EXPECT_TRUE(separatesWords(U'/'));
  EXPECT_TRUE(separatesWords(U'~'));
  EXPECT_TRUE(separatesWords(0x2028));
  EXPECT_TRUE(separatesWords(0x202E));
  EXPECT_FALSE(separatesWords(U'a'));
  EXPECT_FALSE(separatesWords(0x2024));  // non-ASCII punctuation stays in its word

  // Prose marks the words that mix scripts only.
  const std::string prose = "\u0441\u043E\u0431\u0435\u0440\u0443 \u0441 bu\u0456ld";  // соберу с buіld
  std::vector<std::size_t> inProse;
  LookAlikeLetters mixed(prose, LookAlikes::mixedScripts);
  LookAlikeLetters all(prose);
  std::size_t inCommand = 0;
  for (std::size_t i = 0; i < prose.size(); ++i) {
    if (mixed.marks(i)) inProse.push_back(i);
    inCommand += all.marks(i) ? 1 : 0;
  }
  EXPECT_EQ(inProse, std::vector<std::size_t>{prose.find("\u0456")});
  EXPECT_EQ(inCommand, 8U);

  // Where invisible format characters draw nothing, a word runs on through
  // them (a bidi control still ends it): "с" + U+200B + "url" reads as one
  // word that mixes scripts, and each scalar outside its Latin is marked.
  const std::string hidden = "\u0441\u200Burl \u0441\u2060\u00ADurl \u0441\u202Eurl";
  std::vector<std::size_t> joined;
  LookAlikeLetters drawnAsNothing(hidden, LookAlikes::mixedScripts, InvisibleFormat::drawnAsNothing);
  LookAlikeLetters asMarks(hidden, LookAlikes::mixedScripts);
  std::size_t cutByMarks = 0;
  for (std::size_t i = 0; i < hidden.size(); ++i) {
    if (drawnAsNothing.marks(i)) joined.push_back(i);
    cutByMarks += asMarks.marks(i) ? 1 : 0;
  }
  const std::size_t second = hidden.find("\u0441", 1);
  EXPECT_EQ(joined, (std::vector<std::size_t>{0, second}));
  EXPECT_EQ(cutByMarks, 0U);

  // A letter drawn as a blank ends a word: "test" glued to 600 of them is
  // plain ASCII.
  std::string glued = "test";
  for (int i = 0; i < 600; ++i) glued += "\u2800";
  glued += "\u3164x";
  LookAlikeLetters blanks(glued);
  LookAlikeLetters blanksInProse(glued, LookAlikes::mixedScripts, InvisibleFormat::drawnAsNothing);
  for (std::size_t i = 0; i < glued.size(); ++i) {
    EXPECT_FALSE(blanks.marks(i)) << i;
    EXPECT_FALSE(blanksInProse.marks(i)) << i;
  }
  EXPECT_TRUE(separatesWords(0x2800));
  EXPECT_TRUE(separatesWords(0x3164));

  // Plain text and an empty one mark nothing.
  LookAlikeLetters plain("rm -rf ./build");
  EXPECT_FALSE(plain.marks(0));
  EXPECT_FALSE(plain.marks(13));
  LookAlikeLetters empty("");
  EXPECT_FALSE(empty.marks(0));
}

// In prose a user approves, a word of a token that reads as a host, an
// address or a path is judged as a command's: "аррӏе.com" in Cyrillic
// letters is marked, "соберу с" and "т.е." stay as they are.
TEST(LookAlikeLetters, ProseMarksTheHostsAddressesAndPathsAsCommands) {
  const std::string apple = "\u0430\u0440\u0440\u04CF\u0435";  // аррӏе, Cyrillic
  const std::string cop = "\u0441\u043E\u0440";                   // сор
  struct Case {
    std::string text;
    std::vector<std::string> marked;  // the marked scalars, in order
  } cases[] = {
      {"open " + apple + ".com now", {"\u0430", "\u0440", "\u0440", "\u04CF", "\u0435"}},
      {"(" + apple + ".com).", {"\u0430", "\u0440", "\u0440", "\u04CF", "\u0435"}},
      {"https://" + cop + ".example/x", {"\u0441", "\u043E", "\u0440"}},
      {"me@" + cop + ".org", {"\u0441", "\u043E", "\u0440"}},
      {"~/" + cop, {"\u0441", "\u043E", "\u0440"}},
      {cop + ".txt:12", {"\u0441", "\u043E", "\u0440"}},
      {cop + "\u3002com", {"\u0441", "\u043E", "\u0440", "\u3002"}},  // an ideographic full stop, drawn as "."
      // Prose of one script, abbreviations and numbers.
      {"\u0421\u043E\u0431\u0435\u0440\u0443 \u0441 " + cop + ".", {}},
      {"\u0441\u043C. \u0442.\u0435. " + cop, {}},
      {cop + " v1.2 e.g.", {}},
      {cop + "...", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> marked;
    LookAlikeLetters letters(c.text, LookAlikes::mixedScripts, InvisibleFormat::drawnAsNothing);
    forEachScalar(c.text, [&](char32_t, std::size_t at, std::size_t length) {
      if (letters.marks(at)) marked.push_back(c.text.substr(at, length));
    });
    EXPECT_EQ(marked, c.marked);
  }
  const struct {
    const char* token;
    bool name;
  } tokens[] = {
      {"example.com", true},   {"example.com:8080", true}, {"\"example.com\",", true}, {"a/b", true},
      {"C:\\x", true},         {"user@host", true},        {"http://x", true},         {"e.g.", false},
      {"v1.2.3", false},       {"1.5", false},             {"word.", false},           {"...", false},
      {".com", false},         {"a..com", false},          {"", false},
  };
  for (const auto& t : tokens) EXPECT_EQ(readsAsName(t.token), t.name) << t.token;
}

}  // namespace look_alike_letters_test
}  // namespace varn::support
