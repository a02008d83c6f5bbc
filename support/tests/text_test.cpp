#include "support/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace varn::support {
namespace text_test {

const std::string kComposedE = "\xC3\xA9";     // é U+00E9
const std::string kDecomposedE = "e\xCC\x81";  // e + U+0301
const std::string kHangulSyllable = "\xEA\xB0\x80";               // 가 U+AC00
const std::string kHangulJamo = "\xE1\x84\x80\xE1\x85\xA1";       // ᄀ U+1100 + ᅡ U+1161

TEST(CanonicalText, EquivalentFormsAreEqualAndHashAlike) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"caf" + kComposedE, "caf" + kDecomposedE, true},
      {kHangulSyllable, kHangulJamo, true},
      {"A\xCC\x8A", "\xE2\x84\xAB", true},  // A + ring above vs Angstrom sign: both NFC Å
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"Abc", "abc", false},                 // no case folding
      {" abc", "abc", false},                // no trimming
      {"e\xCC\x81", "e", false},
      {"a\xFF", "a\xEF\xBF\xBD", true},      // invalid byte reads as U+FFFD
      {"a\xFF", "a\xFE", true},
      {"a\xFF", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(canonicalEquals(c.a, c.b), c.equal);
    EXPECT_EQ(canonicalEquals(c.b, c.a), c.equal);
    EXPECT_EQ(canonicalCompare(c.a, c.b) == 0, c.equal);
    if (c.equal) {
      EXPECT_EQ(canonicalHash(c.a), canonicalHash(c.b));
    }
  }
}

TEST(CanonicalText, NfcFormsAndCheck) {
  EXPECT_EQ(toNfc("caf" + kDecomposedE), "caf" + kComposedE);
  EXPECT_EQ(toNfc(kHangulJamo), kHangulSyllable);
  EXPECT_EQ(toNfc("plain"), "plain");
  EXPECT_EQ(toNfc("x\xC0y"), "x\xEF\xBF\xBDy");
  EXPECT_TRUE(isNfc("caf" + kComposedE));
  EXPECT_FALSE(isNfc("caf" + kDecomposedE));
  EXPECT_FALSE(isNfc("\xFF"));
  EXPECT_TRUE(isNfc(""));
}

TEST(CanonicalText, OrdersByScalarValuesOfNfc) {
  // Scalar order, not UTF-16 order: U+FF5E sorts before U+1F600 although its
  // UTF-16 unit is higher than the lead surrogate D83D.
  EXPECT_TRUE(canonicalCompare("\xEF\xBD\x9E", "\xF0\x9F\x98\x80") < 0);
  EXPECT_TRUE(canonicalCompare("Z", "a") < 0);
  EXPECT_TRUE(canonicalCompare("ab", "abc") < 0);
  EXPECT_TRUE(canonicalCompare("\xC3\xA9", "z") > 0);
  // Decomposed é compares as U+00E9, so after "ez" and before "ê".
  EXPECT_TRUE(canonicalCompare(kDecomposedE, "ez") > 0);
  EXPECT_TRUE(canonicalCompare(kDecomposedE, "\xC3\xAA") < 0);  // ê U+00EA
}

// Every pair of these texts compares and equals as their NFC forms do. They
// differ first at an ASCII byte that a combining mark, a conjoining jamo, an
// invalid byte or a truncated sequence follows; after a prefix that holds
// non-ASCII or invalid bytes; inside and past an eight-byte block; or one
// text ends where the other goes on with ASCII or with a mark.
TEST(CanonicalText, OrderAndEqualityMatchTheNfcFormsForEveryPair) {
  const std::string texts[] = {
      "",
      "a",
      "b",
      "e",
      "f",
      kDecomposedE,
      kComposedE,
      "ez",
      "e\xCC\x81z",
      "e\xCC\x81\xCC\xA3",  // acute and dot below: reordered, then composed
      "e\xCC\xA3\xCC\x81",
      "e\xFF",
      "e\xC3",  // truncated
      "e\xC3z",
      "\xC3z",
      "\xC3y",
      "\xC3\xA9",
      "\xE1\x84\x80",  // a leading jamo alone
      kHangulJamo,
      kHangulSyllable,
      kHangulSyllable + "a",
      kHangulSyllable + "b",
      "0123456",
      "01234567",
      "012345678",
      "0123456e",
      "0123456" + kDecomposedE,
      "01234567" + kDecomposedE,
      "01234567e\xCC\x81x",
      "01234567ex",
      "01234567" + kComposedE + "x",
      "0123456789abcdef-0123",
      "0123456789abcdef-0124",
      "0123456789abcdef-012" + kDecomposedE,
      "0123456789abcdef-012f",
      "0123456789abcdeg",
      "caf" + kDecomposedE + "-1",
      "caf" + kComposedE + "-1",
      "caf" + kComposedE + "-2",
      "caf\xFF-1",
      "caf\xFE-2",
      "A\xCC\x8A",
      "\xE2\x84\xAB",  // Angstrom sign
      "\xC3\x85",      // Å
  };
  const auto sign = [](auto order) { return order < 0 ? -1 : order > 0 ? 1 : 0; };
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      SCOPED_TRACE(a + " | " + b);
      const std::string nfcA = toNfc(a);
      const std::string nfcB = toNfc(b);
      EXPECT_EQ(sign(canonicalCompare(a, b)), sign(nfcA.compare(nfcB)));
      EXPECT_EQ(canonicalEquals(a, b), nfcA == nfcB);
    }
  }
}

TEST(CanonicalText, FunctorsMakeCanonicalKeys) {
  std::unordered_map<std::string, int, CanonicalHash, CanonicalEqual> hashed;
  hashed["caf" + kComposedE] = 1;
  hashed["caf" + kDecomposedE] = 2;
  EXPECT_EQ(hashed.size(), 1u);
  EXPECT_EQ(hashed.at("caf" + kComposedE), 2);

  std::map<std::string, int, CanonicalLess> ordered{{kHangulSyllable, 1}, {"b", 2}};
  EXPECT_EQ(ordered.count(kHangulJamo), 1u);
  EXPECT_EQ(ordered.find(std::string_view(kHangulJamo))->second, 1);
}

TEST(CharacterClasses, ByGeneralCategory) {
  struct Case {
    char32_t scalar;
    bool whitespace, newline, control, letter, digit, alphanumeric, punctuation, symbol;
  } cases[] = {
      {U' ', true, false, false, false, false, false, false, false},
      {U'\t', true, false, true, false, false, false, false, false},
      {U'\u00A0', true, false, false, false, false, false, false, false},  // NBSP, Zs
      {U'\u3000', true, false, false, false, false, false, false, false},  // ideographic space
      {U'\n', false, true, true, false, false, false, false, false},
      {U'\u2028', false, true, false, false, false, false, false, false},  // Zl
      {U'\u0085', false, true, true, false, false, false, false, false},
      {U'\u200B', false, false, true, false, false, false, false, false},  // zero width space, Cf
      {U'a', false, false, false, true, false, true, false, false},
      {U'\u0301', false, false, false, true, false, true, false, false},  // combining mark
      {U'7', false, false, false, false, true, true, false, false},
      {U'\u0663', false, false, false, false, true, true, false, false},  // Arabic-Indic three
      {U'\u00BD', false, false, false, false, false, true, false, false},  // ½, No
      {U'-', false, false, false, false, false, false, true, false},
      {U'$', false, false, false, false, false, false, false, true},
      {U'\U0001F600', false, false, false, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.scalar));
    EXPECT_EQ(isWhitespace(c.scalar), c.whitespace);
    EXPECT_EQ(isNewline(c.scalar), c.newline);
    EXPECT_EQ(isWhitespaceOrNewline(c.scalar), c.whitespace || c.newline);
    EXPECT_EQ(isControl(c.scalar), c.control);
    EXPECT_EQ(isLetter(c.scalar), c.letter);
    EXPECT_EQ(isDecimalDigit(c.scalar), c.digit);
    EXPECT_EQ(isAlphanumeric(c.scalar), c.alphanumeric);
    EXPECT_EQ(isPunctuation(c.scalar), c.punctuation);
    EXPECT_EQ(isSymbol(c.scalar), c.symbol);
  }
  EXPECT_TRUE(isUppercase(U'\u01C5'));  // Dž, titlecase
  EXPECT_TRUE(isLowercase(U'\u00DF'));
  EXPECT_FALSE(isLowercase(U'A'));
}

TEST(Trimming, WholeScalarsByClass) {
  struct Case {
    std::string text, both, whitespace, newlines;
  } cases[] = {
      {"  a b\t", "a b", "a b", "  a b\t"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "x", "\xC2\xA0x\xE3\x80\x80"},          // NBSP, U+3000
      {"\xE2\x80\xA8x\r\n", "x", "\xE2\x80\xA8x\r\n", "x"},                  // U+2028, CRLF
      {"\n \tx y \n", "x y", "\n \tx y \n", " \tx y "},
      {" \n\xE2\x80\xA9 ", "", "\n\xE2\x80\xA9", " \n\xE2\x80\xA9 "},
      {"", "", "", ""},
      {" \xFF ", "\xFF", "\xFF", " \xFF "},            // invalid byte is not space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // ZWSP is no space
      {" \xC3\xA9", "\xC3\xA9", "\xC3\xA9", " \xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.both);
    EXPECT_EQ(trimWhitespace(c.text), c.whitespace);
    EXPECT_EQ(trimNewlines(c.text), c.newlines);
    EXPECT_EQ(isBlank(c.text), c.both.empty());
  }
}

TEST(Graphemes, CountsPrefixesAndSuffixes) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 👨‍👩‍👧
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";                                            // 🇩🇪
  const std::string marked = "a\xCC\x81\xCC\xA3";                                                        // a + two marks
  const std::string text = family + flag + marked + "\r\n" + "x";
  EXPECT_EQ(graphemeCount(text), 5u);
  EXPECT_EQ(graphemePrefix(text, 1), family);
  EXPECT_EQ(graphemePrefix(text, 3), family + flag + marked);
  EXPECT_EQ(graphemePrefix(text, 9), text);
  EXPECT_EQ(graphemePrefix(text, 0), "");
  EXPECT_EQ(graphemeSuffix(text, 2), "\r\nx");
  EXPECT_EQ(graphemeSuffix(text, 4), flag + marked + "\r\nx");
  EXPECT_EQ(graphemeSuffix(text, 9), text);
  EXPECT_EQ(graphemes(text), (std::vector<std::string_view>{family, flag, marked, "\r\n", "x"}));
  EXPECT_EQ(graphemeBoundaries(""), std::vector<std::size_t>{0});
  EXPECT_EQ(graphemeCount(""), 0u);

  // An invalid byte is one U+FFFD, which a combining mark then joins.
  EXPECT_EQ(graphemeBoundaries("a\xFF\xCC\x81" "b\xE2\x82" "c"), (std::vector<std::size_t>{0, 1, 4, 5, 7, 8}));

  // ASCII takes its own path; CR LF is still one character.
  EXPECT_EQ(graphemeCount("a\r\nb\n\r"), 5u);
  EXPECT_EQ(graphemeBoundaries("a\r\nb"), (std::vector<std::size_t>{0, 1, 3, 4}));
  EXPECT_EQ(graphemePrefix("a\r\nb", 2), "a\r\n");
  EXPECT_EQ(graphemeSuffix("a\r\nb", 2), "\r\nb");
}

TEST(Graphemes, TruncatesToBytesOnBoundaries) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // 👨‍👩, 11 bytes
  struct Case {
    std::string text;
    std::size_t maxBytes;
    std::string expected;
  } cases[] = {
      {"ab" + family + "c", 100, "ab" + family + "c"},
      {"ab" + family + "c", 13, "ab" + family},
      {"ab" + family + "c", 12, "ab"},  // never splits the ZWJ sequence
      {"ab" + family + "c", 3, "ab"},
      {"ab" + family + "c", 0, ""},
      {"a\r\nb", 2, "a"},
      {"a\r\nb", 3, "a\r\n"},
      {"e\xCC\x81x", 2, ""},
      {"e\xCC\x81x", 3, "e\xCC\x81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxBytes);
    EXPECT_EQ(truncateToBytesOnGraphemes(c.text, c.maxBytes), c.expected);
  }
}

TEST(CaseMapping, FullMappingInRootLocale) {
  struct Case {
    std::string text, lower, upper;
  } cases[] = {
      {"Hello, World", "hello, world", "HELLO, WORLD"},
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                            // İ lowers to i + dot above
      {"\xE1\xBA\x9E", "\xC3\x9F", "\xE1\xBA\x9E"},                     // ẞ
      {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},              // ß uppers to SS
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", "\xCE\xA3\xCE\x91\xCE\xA3"},  // ΣΑΣ → σας
      {"I", "i", "I"},                                                   // no Turkish dotless ı
      {"A\xFF", "a\xEF\xBF\xBD", "A\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(toLowercase(c.text), c.lower);
    EXPECT_EQ(toUppercase(c.text), c.upper);
  }
}

TEST(CaseFolding, TextsThatDifferInCaseFoldAlike) {
  EXPECT_EQ(caseFolded("Deploy-iOS"), "deploy-ios");
  EXPECT_EQ(caseFolded("Stra\xC3\x9F" "e"), caseFolded("STRASSE"));   // ß folds to ss
  EXPECT_EQ(caseFolded("\xCE\xA3\xCE\xB1\xCF\x82"), caseFolded("\xCF\x83\xCE\xB1\xCF\x83"));  // final sigma
  struct Case {
    const char* text;
    const char* query;
    bool contained;
  } cases[] = {
      {"build-ios", "", true},  {"build-ios", "IOS", true},          {"Deploy to phones", "dep", true},
      {"deploy", "dex", false}, {"STRASSE", "stra\xC3\x9F" "e", true}, {"caf\xC3\xA9", "CAF\xC3\x89", true},
      {"cafe", "caf\xC3\xA9", false},  // accents count
  };
  for (const Case& c : cases) EXPECT_EQ(containsIgnoringCase(c.text, c.query), c.contained) << c.text << " / " << c.query;
}

TEST(NameOrder, CaseIgnoredDigitRunsByValue) {
  std::vector<std::string> names = {"deploy", "file10", "Build", "build-ios", "file2", "Zeta", "alpha"};
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return localizedNameCompare(a, b) < 0; });
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Build", "build-ios", "deploy", "file2", "file10", "Zeta"}));
  EXPECT_EQ(localizedNameCompare("Build", "build"), std::weak_ordering::equivalent);
  // Keys order as the comparison does, byte by byte.
  for (const auto& a : names) {
    for (const auto& b : names) {
      const auto byKey = localizedNameSortKey(a) <=> localizedNameSortKey(b);
      const auto direct = localizedNameCompare(a, b);
      EXPECT_EQ(byKey < 0, direct < 0) << a << " " << b;
      EXPECT_EQ(byKey == 0, direct == 0) << a << " " << b;
    }
  }
  EXPECT_NO_THROW(localizedNameSortKey("a\xFF"));  // invalid bytes read as U+FFFD
  EXPECT_EQ(localizedNameSortKey(""), localizedNameSortKey(""));
}

TEST(Splitting, LinesAndSeparators) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(splitLines("a\nb\r\nc\xE2\x80\xA8" "d"), (Parts{"a", "b", "", "c", "d"}));
  EXPECT_EQ(splitLines(""), (Parts{""}));
  EXPECT_EQ(splitLines("a\n"), (Parts{"a", ""}));
  EXPECT_EQ(splitOn("a,,b,", ','), (Parts{"a", "", "b", ""}));
  EXPECT_EQ(splitOn("", ','), (Parts{""}));
  EXPECT_EQ(splitOn("a::b:c", "::"), (Parts{"a", "b:c"}));
  EXPECT_EQ(splitOn("abc", ""), (Parts{"abc"}));
}

}  // namespace text_test
}  // namespace varn::support
