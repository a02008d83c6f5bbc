/*
 * Cuts a line of code into coloured tokens, and turns a fence language into a title and a block
 * into rows. `tokenize` looks for a line comment first; if there is one, the line becomes code and
 * comment and nothing else is coloured. Otherwise it cuts out the quoted strings and passes every
 * piece through `splitKeywordsAndNumbers`, which colours inside the plain ones only. No state
 * outlives a call, so lines can be coloured in any order.
 */
#include "markdown/code_line_tokens.h"

#include <array>
#include <utility>

#include "markdown/unicode_classes.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::markdown {

namespace CodeLine {

namespace {

// The size must match the entries: a larger one would leave empty views at the end. Words reach
// `isKeyword` as runs of letters and underscores, so an entry with a digit in it would never be
// matched from `splitKeywordsAndNumbers`.
constexpr std::array<std::string_view, 38> kKeywords = {
    "func",   "var",     "let",    "if",        "else",     "for",  "while", "return", "class",  "struct",
    "enum",   "switch",  "case",   "import",    "public",   "private", "static", "await", "async", "throw",
    "throws", "try",     "guard",  "defer",     "extension", "protocol", "in",   "nil",   "true",  "false",
    "self",   "const",   "fn",     "pub",       "use",      "match", "impl",  "def"};

// A whole grapheme is classed by its first scalar, so an "e" followed by a combining accent counts
// as the letter "e". Bytes that do not decode give U+FFFD instead of failing.
char32_t firstScalar(std::string_view character) {
  const auto scalar = support::decodeUtf8Scalar(character, 0);
  return scalar ? scalar->scalar : U'\uFFFD';
}

}  // namespace

bool isKeyword(std::string_view word) {
  for (const std::string_view keyword : kKeywords) {
    if (keyword == word) return true;
  }
  return false;
}

// These names are kept apart from the aliases in `languageTitle`: a language added there gets no
// comment colouring until it is added here too.
std::optional<std::string_view> commentPrefix(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  static constexpr std::array<std::string_view, 11> slashes = {
      "swift", "rust", "c", "cpp", "java", "kotlin", "go", "typescript", "javascript", "ts", "js"};
  static constexpr std::array<std::string_view, 7> hashes = {"python", "bash", "sh", "ruby", "yaml", "yml", "toml"};
  for (const std::string_view name : slashes) {
    if (*language == name) return "//";
  }
  for (const std::string_view name : hashes) {
    if (*language == name) return "#";
  }
  if (*language == "sql") return "--";
  return std::nullopt;
}

// Only double quotes switch the string state. In `a = "//" // b` the marker at byte 5 is passed
// over and 9 is returned; after a quote that is never closed, no marker is found.
std::optional<std::size_t> commentStart(std::string_view line, std::string_view prefix) {
  bool inString = false;
  const std::vector<std::size_t> bounds = support::graphemeBoundaries(line);
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::size_t at = bounds[k];
    if (line.substr(at, bounds[k + 1] - at) == "\"") {
      inString = !inString;
      continue;
    }
    if (!inString && line.substr(at).starts_with(prefix)) return at;
  }
  return std::nullopt;
}

// `let x1 = 42` gives "let" as keyword, " " and "x" plain, "1" number, " = " plain, then "4" and
// "2" as two number tokens.
std::vector<CodeToken> splitKeywordsAndNumbers(const CodeToken& token) {
  if (token.color != CodeToken::Color::plain) return {token};
  std::vector<CodeToken> out;
  std::string word;
  std::string pending;
  const auto emitPending = [&] {
    if (pending.empty()) return;
    out.push_back(CodeToken{std::move(pending), CodeToken::Color::plain});
    pending.clear();
  };
  // Whenever both buffers hold text, `pending` is the earlier of the two, so it has to go out
  // before the word to keep the line's order.
  const auto emitWord = [&] {
    if (word.empty()) return;
    emitPending();
    const CodeToken::Color color = isKeyword(word) ? CodeToken::Color::keyword : CodeToken::Color::plain;
    out.push_back(CodeToken{std::move(word), color});
    word.clear();
  };
  for (const std::string_view character : support::graphemes(token.text)) {
    const char32_t scalar = firstScalar(character);
    if (scalar == U'_' || isAlphabetic(scalar)) {
      word.append(character);
      continue;
    }
    // Any character that is not a letter or underscore ends the word, before it is itself put
    // anywhere.
    emitWord();
    if (hasNumericType(scalar)) {
      emitPending();
      out.push_back(CodeToken{std::string(character), CodeToken::Color::number});
    } else {
      pending.append(character);
    }
  }
  emitWord();
  emitPending();
  return out;
}

// Neighbours of the same colour stay separate tokens; nothing is joined.
std::vector<CodeToken> merge(std::vector<CodeToken> tokens) {
  std::erase_if(tokens, [](const CodeToken& token) { return token.text.empty(); });
  return tokens;
}

std::vector<CodeToken> tokenize(std::string_view line, const std::optional<std::string>& language) {
  if (const auto prefix = commentPrefix(language)) {
    if (const auto start = commentStart(line, *prefix)) {
      // The code before a comment gets no colours of its own.
      return merge({CodeToken{std::string(line.substr(0, *start)), CodeToken::Color::plain},
                    CodeToken{std::string(line.substr(*start)), CodeToken::Color::comment}});
    }
  }
  std::vector<CodeToken> tokens;
  std::string pending;
  const std::vector<std::size_t> bounds = support::graphemeBoundaries(line);
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::string_view character = line.substr(bounds[k], bounds[k + 1] - bounds[k]);
    if (character != "\"" && character != "'") {
      pending.append(character);
      continue;
    }
    // `std::exchange` leaves `pending` empty, ready for the text after the string.
    if (!pending.empty()) tokens.push_back(CodeToken{std::exchange(pending, {}), CodeToken::Color::plain});
    std::optional<std::size_t> closing;
    // Only the same quote character closes a string, so the apostrophe in `"it's"` is part of its
    // text.
    for (std::size_t j = k + 1; j + 1 < bounds.size(); ++j) {
      if (line.substr(bounds[j], bounds[j + 1] - bounds[j]) == character) {
        closing = j;
        break;
      }
    }
    // The rest of the line goes through keyword colouring like other code: in `don't return` the
    // apostrophe finds no partner and "return" is still a keyword.
    if (!closing) {
      pending.append(line.substr(bounds[k]));  // an open string stays code
      break;
    }
    tokens.push_back(CodeToken{std::string(line.substr(bounds[k], bounds[*closing + 1] - bounds[k])),
                               CodeToken::Color::string});
    // The loop's own increment then steps past the closing quote.
    k = *closing;
  }
  if (!pending.empty()) tokens.push_back(CodeToken{std::move(pending), CodeToken::Color::plain});
  std::vector<CodeToken> split;
  for (const CodeToken& token : tokens) {
    for (CodeToken& piece : splitKeywordsAndNumbers(token)) split.push_back(std::move(piece));
  }
  return merge(std::move(split));
}

}  // namespace CodeLine

namespace CodeBlockText {

std::string languageTitle(const std::optional<std::string>& language) {
  if (!language) return "Code";
  struct Row {
    // Shorter alias lists leave empty views in the spare slots. The search skips them, as an empty
    // language would otherwise match the first row with a spare slot.
    std::array<std::string_view, 4> aliases;
    std::string_view title;
  };
  static constexpr std::array<Row, 19> kRows = {{
      {{"text", "plain text", "plaintext", "txt"}, "Plain text"},
      {{"python", "py"}, "Python"},
      {{"swift"}, "Swift"},
      {{"javascript", "js"}, "JavaScript"},
      {{"typescript", "ts"}, "TypeScript"},
      {{"json"}, "JSON"},
      {{"yaml", "yml"}, "YAML"},
      {{"sql"}, "SQL"},
      {{"html"}, "HTML"},
      {{"css"}, "CSS"},
      {{"c"}, "C"},
      {{"cpp", "c++"}, "C++"},
      {{"csharp", "cs"}, "C#"},
      {{"bash", "sh", "shell"}, "Shell"},
      {{"rust"}, "Rust"},
      {{"go"}, "Go"},
      {{"java"}, "Java"},
      {{"kotlin"}, "Kotlin"},
      {{"ruby"}, "Ruby"},
  }};
  const std::string lowered = support::toLowercase(*language);
  for (const Row& row : kRows) {
    for (const std::string_view alias : row.aliases) {
      if (!alias.empty() && alias == lowered) return std::string(row.title);
    }
  }
  // The language keeps its own letter case here; the lowered copy serves the comparison only.
  return *language;
}

std::vector<std::string> lines(std::string_view code, bool plainText) {
  std::string text(code);
  if (plainText) {
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Only a carriage return directly before a line feed is dropped; one standing alone stays in
      // its row.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      normalised.push_back(text[i]);
    }
    text = std::move(normalised);
  }
  std::vector<std::string> rows;
  for (const std::string_view line : support::splitOn(text, '\n')) rows.emplace_back(line);
  // "a\nb\n" splits into "a", "b" and an empty row, which is removed here. The size check keeps at
  // least one row.
  if (plainText && code.ends_with("\n") && rows.size() > 1) rows.pop_back();
  return rows;
}

// Compares with the title text, so that row's title in `languageTitle` and this literal must
// change together.
bool hasPlainRows(const std::optional<std::string>& language) { return languageTitle(language) == "Plain text"; }

}  // namespace CodeBlockText

}  // namespace varn::markdown
