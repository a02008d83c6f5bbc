#pragma once
// Words that read as other words: where a command, a path, a file name or a
// host mixes scripts, or is drawn like a plain-ASCII word without being one
// ("сurl" with a Cyrillic "с", "ехаmple", a Cyrillic "сасе"), the letters
// that make it so, for a view to draw them as what they are.
//
// A word is a run of ASCII letters and digits and of other scalars, cut at
// every other ASCII byte (space, punctuation, controls), at white space and
// line breaks, at controls and format characters (general category Cc, Cf)
// and at invalid bytes: the pieces a shell or a path reader sees, so that
// `~/cache`, `https://example.com/i` and `./build` give `cache`, `example`,
// `com`, `build`. Non-ASCII punctuation stays in its word, and so do the
// invisible format characters of a text that draws them as nothing
// (`InvisibleFormat::drawnAsNothing`).
//
// A word reads as another when ICU's spoof checker finds that it
//
// - mixes scripts beyond its highly restrictive level (Latin with Han and
//   Japanese kana, with Han and Bopomofo or with Hangul pass; Latin with
//   Cyrillic or Greek, or Cyrillic with Greek, do not), or mixes digits of
//   two number systems (`mixesScripts`);
// - or is drawn like a plain-ASCII word: each scalar's skeleton (as ICU's
//   confusable data draws it), else its NFKC case fold (a full-width "ｃ",
//   "８"), else the letter it is a small capital of ("ᴄ", "ʀ") is ASCII, a
//   letter or digit among them, while the word is not ASCII
//   (`imitatesAscii`; a word of one script, even one other than Latin, may
//   imitate one: a Cyrillic "сор", a lone "а"). A word drawn like ASCII
//   punctuation alone ("…") imitates no word.
//
// A word of one script that imitates nothing (a Cyrillic file name, "café",
// "東京タワー") is no look-alike. Of a look-alike, the scalars outside its
// main script are marked: the main script is the one most of its letters are
// of (Latin on a tie), Latin for a word drawn like an ASCII one. Under Latin
// every non-ASCII scalar outside Latin or drawn like ASCII is marked
// ("сurl": "с"; "сасе": all four; "example․com": the one dot leader); under
// another script each letter outside it ("oтчёт" with a Latin "o": the
// "o"). Of digits of two systems, those not the word's own are marked too
// (ASCII ones are a Latin word's own, else the most frequent). Scalars of
// Common and Inherited script (punctuation, combining marks) belong to every
// script. Every look-alike has at least one marked scalar.
//
// Prose a user approves (`LookAlikes::mixedScripts`) marks only the words
// that mix scripts: in Russian or Greek prose many words of one script are
// drawn like ASCII ones ("с", "соберу", "να") and read as what they are.
// A word of a token (a text between blanks) that reads as a host, an
// address or a path (`readsAsName`) is a command's word there too:
// "аррӏе.com" in Cyrillic letters is marked wherever it stands.
//
// Cost: linear in the text, a few table look-ups a scalar. ICU's checker
// judges a mixed word by one scalar of each distinct script set and one
// digit of each number system (which it judges as it would the whole word),
// each such verdict kept by the thread in a small table for the texts after
// it; what each scalar is drawn like is asked of ICU once a process. Thread-safe: any thread, at the same
// time. Invalid UTF-8 separates words and is never an error.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn::support {

enum class LookAlike {
  none,
  mixesScripts,   // scripts no one writes in one word, or digits of two number systems
  imitatesAscii,  // drawn like a plain-ASCII word, without being one
};

// Which look-alikes a text marks.
enum class LookAlikes {
  all,           // a command, a path, a name, a host, code: both kinds
  mixedScripts,  // prose a user approves (a plan): its words of one script read as they are, in any language
};

// What a text draws of its invisible format characters (support/text.h:
// `isInvisibleFormat`, the other default-ignorables): marks (a command, a
// path, code), where each cuts the word it stands in as every format
// character does; or nothing (text to read, which marks only the bidi
// controls), where a word runs on through them, so that "с" + U+200B +
// "url", drawn as "сurl", is judged as the one word it reads as.
enum class InvisibleFormat {
  marked,
  drawnAsNothing,
};

// The scalar ends a word (it is no part of any word).
bool separatesWords(char32_t scalar);
// A letter drawn as a blank (U+2800, U+3164, U+FFA0, U+115F, U+1160).
bool isBlankLetter(char32_t scalar);
// Whether a token (a text between blanks) reads as a host, an address or a
// path, what encloses it or ends a sentence after it aside: it holds "://",
// "/", "\\" or "@", or it is labels joined by dots (or what IDNA or ICU's
// confusable data takes for one), a port after them, the last label of two
// scalars or more with a letter among them ("аррӏе.com", "example.com:80";
// not "т.е.", "v1.2", "e.g.").
bool readsAsName(std::string_view token);
// The host part of that: labels joined by dots, with no port ("аррӏе.com",
// "(example.com)."; not "example.com:80", "т.е.").
bool readsAsHostName(std::string_view token);

// The verdict on `word` (a text without separators: one word of a text).
LookAlike lookAlike(std::string_view word);

// A look-alike word's marked scalars, by their byte offsets in `word`;
// none for a word that reads as itself.
std::vector<std::size_t> lookAlikeLetters(std::string_view word);

// The marked scalars of a whole text, found word by word as far as a reader
// asks: `marks(at)` tells whether the scalar starting at byte `at` is one,
// judging the words up to that one only, so a reader that stops early (a cut
// preview) pays for what it read. The offsets asked never decrease.
class LookAlikeLetters {
 public:
  explicit LookAlikeLetters(std::string_view text, LookAlikes which = LookAlikes::all,
                            InvisibleFormat invisible = InvisibleFormat::marked);
  bool marks(std::size_t at);

 private:
  bool nextWord();
  bool inName(std::size_t at);

  std::string_view text_;
  LookAlikes which_;
  InvisibleFormat invisible_;
  std::size_t wordBegin_ = 0;
  std::size_t wordEnd_ = 0;
  std::vector<std::size_t> marked_;  // of the current word, in the text
  std::size_t next_ = 0;             // the first of `marked_` not passed
  std::size_t tokenEnd_ = 0;         // the end of the token `tokenIsName_` tells of
  bool tokenIsName_ = false;
};

}  // namespace varn::support
