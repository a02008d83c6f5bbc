/*
 * Turns inline Markdown into runs of text that carry style flags and a link destination. One pass
 * cuts the text into tokens and tries each "]" against the stack of open brackets as it comes. A
 * link or image that closes settles the emphasis inside it at once; the remaining delimiters wait
 * for a last pass over the whole text. Styles and links are stored as ranges of token indices, so
 * tokens are only ever appended, never removed or reordered. At the end the ranges are laid over
 * the tokens, and neighbours that look alike are joined.
 */
#include "markdown/inline_markdown.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "markdown/html_entities.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::markdown {

namespace {

// `bracket` is a "[" or "![" that shows as written unless a link or image closes on it.
// `closeBracket` exists only for a "]" that did close one; any other "]" is plain text.
enum class TokenKind { text, delimiter, code, bracket, closeBracket };

struct Token {
  TokenKind kind = TokenKind::text;
  std::string text;  // literal text, code content, or a delimiter run's characters
  char delimiter = 0;
  std::size_t original = 0;   // the run's length
  std::size_t remaining = 0;  // its characters not used by a match
  bool canOpen = false;
  bool canClose = false;
  std::optional<std::string> autolink;  // an autolink's destination
};

enum class Style { emphasis, strong, strikethrough };

struct StyleRange {
  std::size_t from;  // tokens strictly between from and to carry the style
  std::size_t to;
  Style style;
};

// Both ends are bracket tokens and lie outside the range: the opener and the `closeBracket` token.
struct LinkRange {
  std::size_t from;
  std::size_t to;
  std::optional<std::string> url;  // none for an image's text
};

// Refers to its token by index, as `tokens_` may reallocate while it grows. `removed` only takes
// the run out of the matching; the characters it has left still show.
struct Delimiter {
  std::size_t token;
  bool removed = false;
};

// `delimitersBelow` is also the index of the first delimiter after the bracket, which is where the
// emphasis pass for the link's text starts.
struct Bracket {
  std::size_t token;
  bool image;
  bool active = true;
  std::size_t delimitersBelow;  // the delimiters before the bracket
};

// The four ASCII ranges around the digits and letters. A backslash escapes exactly these
// characters.
bool isAsciiPunctuation(char32_t c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
// ASCII symbols such as "$" and "+" count as punctuation here, whatever class Unicode gives them.
bool isPunctuationScalar(char32_t c) { return isAsciiPunctuation(c) || support::isPunctuation(c); }
bool isSpaceScalar(char32_t c) { return support::isWhitespace(c) || c == '\n' || c == '\r' || c == '\f'; }

// The scalar before `at` (a line start counts as white space).
char32_t scalarBefore(std::string_view text, std::size_t at) {
  if (at == 0) return U' ';
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  // The scalar must end exactly at `at`; stray or cut-off bytes give U+FFFD instead of a
  // neighbour's value.
  const auto scalar = support::decodeUtf8Scalar(text, start);
  return scalar && start + scalar->length == at ? scalar->scalar : U'\uFFFD';
}
// The end of the text counts as white space, so a run of "*" there can close but not open.
char32_t scalarAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return U' ';
  const auto scalar = support::decodeUtf8Scalar(text, at);
  return scalar ? scalar->scalar : U'\uFFFD';
}

// Serves for one call of `run`, since the tokens and ranges pile up in its members. It only views
// the text, which must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The order matters: the last emphasis pass needs all delimiters, and `runs` needs the final
  // `remaining` counts.
  std::vector<InlineRun> run() {
    tokenize();
    processEmphasis(0);
    return runs();
  }

 private:
  void appendText(std::string_view piece) {
    // An autolink is a text token too, but its text must stay its own: anything appended would
    // become part of the link.
    if (tokens_.empty() || tokens_.back().kind != TokenKind::text || tokens_.back().autolink) {
      tokens_.push_back(Token{});
    }
    tokens_.back().text.append(piece);
  }

  void tokenize() {
    std::size_t at = 0;
    while (at < text_.size()) {
      const char c = text_[at];
      if (c == '\\') {
        if (at + 1 < text_.size() && text_[at + 1] == '\n') {  // a hard line break
          appendText("\n");
          at += 2;
        } else if (at + 1 < text_.size() && isAsciiPunctuation(static_cast<unsigned char>(text_[at + 1]))) {
          // Escaped characters go in as text and so never reach the branches that would read them
          // as syntax.
          appendText(text_.substr(at + 1, 1));
          at += 2;
        } else {
          appendText("\\");
          ++at;
        }
      } else if (c == '`') {
        at = codeSpan(at);
      } else if (c == '*' || c == '_' || c == '~') {
        at = delimiterRun(at);
      } else if (c == '[') {
        openBracket(at, false);
        at += 1;
      } else if (c == '!' && at + 1 < text_.size() && text_[at + 1] == '[') {
        openBracket(at, true);
        at += 2;
      } else if (c == ']') {
        at = closeBracket(at);
      } else if (c == '<') {
        at = autolink(at);
      } else if (c == '&') {
        at = entity(at);
      } else {
        // Starts one past `at`, so a "!" without "[" is taken as text and the loop always
        // advances. The set must hold every character the branches above test for; one missing
        // here would be swallowed in the middle of plain text.
        std::size_t end = at + 1;
        while (end < text_.size() && std::string_view("\\`*_~[]!<&").find(text_[end]) == std::string_view::npos) ++end;
        appendText(text_.substr(at, end - at));
        at = end;
      }
    }
  }

  std::size_t codeSpan(std::size_t at) {
    std::size_t run = 0;
    while (at + run < text_.size() && text_[at + run] == '`') ++run;
    std::size_t search = at + run;
    while (search < text_.size()) {
      const std::size_t open = text_.find('`', search);
      if (open == std::string_view::npos) break;
      std::size_t closing = 0;
      while (open + closing < text_.size() && text_[open + closing] == '`') ++closing;
      // Only a run of the same length closes the span. Other runs are skipped whole, so two
      // backticks never match inside three.
      if (closing == run) {
        std::string content(text_.substr(at + run, open - at - run));
        std::replace(content.begin(), content.end(), '\n', ' ');
        const bool onlySpaces = content.find_first_not_of(' ') == std::string::npos;
        // One space goes from each end, which lets content begin or end with a backtick: "`` `a`
        // ``" shows "`a`". Content of spaces alone is kept.
        if (!onlySpaces && content.size() >= 2 && content.front() == ' ' && content.back() == ' ') {
          content = content.substr(1, content.size() - 2);
        }
        Token token;
        token.kind = TokenKind::code;
        token.text = std::move(content);
        tokens_.push_back(std::move(token));
        return open + closing;
      }
      search = open + closing;
    }
    appendText(text_.substr(at, run));  // no closing run: literal backticks
    return at + run;
  }

  std::size_t delimiterRun(std::size_t at) {
    const char c = text_[at];
    std::size_t run = 0;
    while (at + run < text_.size() && text_[at + run] == c) ++run;
    if (c == '~' && run > 2) {  // strikethrough takes one or two tildes
      appendText(text_.substr(at, run));
      return at + run;
    }
    // The neighbours come from the source text, not from the tokens, so a run behind "&nbsp;" sees
    // the ";" before it.
    const char32_t before = scalarBefore(text_, at);
    const char32_t after = scalarAt(text_, at + run);
    // Left-flanking means the run leans on the text after it, right-flanking on the text before
    // it. In "a*b" it is both, in "a * b" neither.
    const bool leftFlanking =
        !isSpaceScalar(after) && (!isPunctuationScalar(after) || isSpaceScalar(before) || isPunctuationScalar(before));
    const bool rightFlanking =
        !isSpaceScalar(before) && (!isPunctuationScalar(before) || isSpaceScalar(after) || isPunctuationScalar(after));
    Token token;
    token.kind = TokenKind::delimiter;
    token.text = std::string(text_.substr(at, run));
    token.delimiter = c;
    token.original = run;
    token.remaining = run;
    // Underscores inside a word do nothing: in "a_b" the run flanks both ways with no punctuation
    // beside it, so it can neither open nor close. A "*" in the same place can do both.
    if (c == '_') {
      token.canOpen = leftFlanking && (!rightFlanking || isPunctuationScalar(before));
      token.canClose = rightFlanking && (!leftFlanking || isPunctuationScalar(after));
    } else {
      token.canOpen = leftFlanking;
      token.canClose = rightFlanking;
    }
    tokens_.push_back(std::move(token));
    delimiters_.push_back(Delimiter{tokens_.size() - 1});
    return at + run;
  }

  void openBracket(std::size_t, bool image) {
    Token token;
    token.kind = TokenKind::bracket;
    token.text = image ? "![" : "[";
    tokens_.push_back(std::move(token));
    brackets_.push_back(Bracket{tokens_.size() - 1, image, true, delimiters_.size()});
  }

  std::size_t closeBracket(std::size_t at) {
    if (brackets_.empty()) {
      appendText("]");
      return at + 1;
    }
    // Popped even when no link comes of it: a "]" uses up its "[" either way, and both then show
    // as text.
    const Bracket opener = brackets_.back();
    brackets_.pop_back();
    // Links below a link were deactivated by it: every "[" under the mark.
    const bool active = opener.active && (opener.image || brackets_.size() >= inactiveBelow_);
    // Lowers the mark to the stack's height, so that a "[" pushed later at this place is active
    // again.
    inactiveBelow_ = std::min(inactiveBelow_, brackets_.size());
    if (!active) {
      appendText("]");
      return at + 1;
    }
    std::optional<std::string> destination;
    // A tail never ends at position 0, which leaves 0 free to mean failure. The bracket token is
    // untouched so far and keeps showing its "[".
    const std::size_t end = inlineLinkTail(at + 1, destination);
    if (end == 0) {
      appendText("]");
      return at + 1;
    }
    Token token;
    token.kind = TokenKind::closeBracket;
    tokens_.push_back(std::move(token));
    const std::size_t close = tokens_.size() - 1;
    // Runs before the link is recorded and only from its own delimiters on, so emphasis can't
    // cross its edge: in "*[a*](b)" neither "*" finds a partner and both show.
    processEmphasis(opener.delimitersBelow);
    links_.push_back(LinkRange{opener.token, close, opener.image ? std::nullopt : destination});
    tokens_[opener.token].text.clear();  // the brackets show nothing
    // In "[a [b](c) d](e)" the inner link closes with one bracket left, so the mark becomes 1. The
    // outer "[" has place 0, below the mark, and its "]" shows as text. Images skip this, so a
    // link may hold an image.
    if (!opener.image) inactiveBelow_ = brackets_.size();  // no link inside a link
    return end;
  }

  // "(", a destination and an optional title, ")": the position after ")"
  // and the destination; 0 when the text there is no such tail.
  std::size_t inlineLinkTail(std::size_t at, std::optional<std::string>& destination) {
    if (at >= text_.size() || text_[at] != '(') return 0;
    std::size_t i = skipSpaces(at + 1);
    std::string url;
    if (i < text_.size() && text_[i] == '<') {
      std::size_t j = i + 1;
      // The form in angle brackets may hold spaces and unbalanced parentheses, but no line feed.
      while (j < text_.size() && text_[j] != '>' && text_[j] != '<' && text_[j] != '\n') {
        if (text_[j] == '\\' && j + 1 < text_.size() && isAsciiPunctuation(static_cast<unsigned char>(text_[j + 1]))) {
          url.push_back(text_[j + 1]);
          j += 2;
          continue;
        }
        url.push_back(text_[j]);
        ++j;
      }
      if (j >= text_.size() || text_[j] != '>') return 0;
      i = j + 1;
    } else {
      int depth = 0;
      std::size_t j = i;
      // Parentheses must balance: "(b(c))" gives "b(c)", as the last ")" comes at depth 0 and ends
      // the destination. White space and control characters end it too, and "()" gives an empty
      // one that still makes a link.
      while (j < text_.size()) {
        const auto byte = static_cast<unsigned char>(text_[j]);
        if (byte <= 0x20 || byte == 0x7F) break;
        if (text_[j] == '\\' && j + 1 < text_.size() && isAsciiPunctuation(static_cast<unsigned char>(text_[j + 1]))) {
          url.push_back(text_[j + 1]);
          j += 2;
          continue;
        }
        if (text_[j] == '(') {
          if (++depth > 32) return 0;
        } else if (text_[j] == ')') {
          if (depth == 0) break;
          --depth;
        }
        url.push_back(text_[j]);
        ++j;
      }
      if (depth != 0) return 0;
      i = j;
    }
    const std::size_t beforeTitle = i;
    i = skipSpaces(i);
    // A title needs white space before it. It is checked for its end but its text is dropped.
    if (i < text_.size() && i > beforeTitle && (text_[i] == '"' || text_[i] == '\'' || text_[i] == '(')) {
      const char close = text_[i] == '(' ? ')' : text_[i];
      std::size_t j = i + 1;
      while (j < text_.size() && text_[j] != close) {
        // Steps over the escaped character, so an escaped quote doesn't end the title.
        if (text_[j] == '\\' && j + 1 < text_.size()) ++j;
        ++j;
      }
      if (j >= text_.size()) return 0;
      i = skipSpaces(j + 1);
    }
    if (i >= text_.size() || text_[i] != ')') return 0;
    destination = decodeHTML(url);
    return i + 1;
  }

  std::size_t skipSpaces(std::size_t at) const {
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n')) ++at;
    return at;
  }

  // "<scheme:...>" or "<address@host>".
  std::size_t autolink(std::size_t at) {
    const std::size_t close = text_.find('>', at + 1);
    if (close != std::string_view::npos) {
      // The inside is taken raw: backslashes and "&" have no meaning in an autolink.
      const std::string_view inside = text_.substr(at + 1, close - at - 1);
      if (const auto url = autolinkDestination(inside)) {
        Token token;
        token.text = std::string(inside);
        token.autolink = url;
        tokens_.push_back(std::move(token));
        return close + 1;
      }
    }
    appendText("<");
    return at + 1;
  }

  static std::optional<std::string> autolinkDestination(std::string_view inside) {
    if (inside.empty()) return std::nullopt;
    for (const char c : inside) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || c == '<' || c == '>') return std::nullopt;
    }
    const std::size_t colon = inside.find(':');
    // A scheme has 2 to 32 characters, so "a:b" is none.
    if (colon != std::string_view::npos && colon >= 2 && colon <= 32) {
      const std::string_view scheme = inside.substr(0, colon);
      const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
      bool valid = letter(scheme.front());
      for (const char c : scheme) {
        valid = valid && (letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-');
      }
      if (valid) return std::string(inside);
    }
    const std::size_t atSign = inside.find('@');
    if (atSign != std::string_view::npos && atSign > 0 && atSign + 1 < inside.size() &&
        inside.find('@', atSign + 1) == std::string_view::npos && inside.find('\\') == std::string_view::npos &&
        inside.substr(atSign + 1).find('.') != std::string_view::npos) {
      return "mailto:" + std::string(inside);
    }
    return std::nullopt;
  }

  std::size_t entity(std::size_t at) {
    const std::size_t semicolon = text_.find(';', at + 1);
    // The "&" is counted in, which leaves at most `kMaxEntityName` bytes for the name.
    if (semicolon != std::string_view::npos && semicolon - at <= kMaxEntityName + 1) {
      if (const auto decoded = htmlEntity(text_.substr(at + 1, semicolon - at - 1))) {
        // The decoded character is text, never syntax: "&#42;a&#42;" shows "*a*" without emphasis.
        appendText(*decoded);
        return semicolon + 1;
      }
    }
    appendText("&");
    return at + 1;
  }

  // CommonMark's emphasis pass over the delimiters from `bottom` on; what it
  // leaves unmatched stays as literal text.
  void processEmphasis(std::size_t bottom) {
    // The lowest opener still worth looking at, per character, whether the
    // closer can open, and its run length modulo 3.
    std::map<std::tuple<char, bool, std::size_t>, std::size_t> openersBottom;
    std::size_t c = bottom;
    while (c < delimiters_.size()) {
      // The references into `tokens_` hold through the pass, as it adds no token.
      Token& closer = tokens_[delimiters_[c].token];
      if (delimiters_[c].removed || !closer.canClose || closer.remaining == 0) {
        ++c;
        continue;
      }
      const auto key = std::make_tuple(closer.delimiter, closer.canOpen, closer.original % 3);
      std::size_t lower = bottom;
      if (const auto found = openersBottom.find(key); found != openersBottom.end()) lower = std::max(lower, found->second);
      std::optional<std::size_t> opener;
      // Searches from the nearest delimiter down, so the innermost opener wins.
      for (std::size_t o = c; o-- > lower;) {
        if (delimiters_[o].removed) continue;
        const Token& candidate = tokens_[delimiters_[o].token];
        if (candidate.delimiter != closer.delimiter || !candidate.canOpen || candidate.remaining == 0) continue;
        if (closer.delimiter == '~') {
          // Tildes match only at equal length: "~~a~" has no strikethrough.
          if (candidate.remaining != closer.remaining) continue;
        } else {
          // When either run could both open and close, lengths that add up to a multiple of 3
          // don't match unless both are multiples themselves. In "*a**b*" the "**" therefore can't
          // close the first "*" (1 + 2 = 3); the last "*" does, and the "**" shows as text.
          const bool both = closer.canOpen || candidate.canClose;
          const std::size_t sum = candidate.original + closer.original;
          if (both && sum % 3 == 0 && !(candidate.original % 3 == 0 && closer.original % 3 == 0)) continue;
        }
        opener = o;
        break;
      }
      if (!opener) {
        // Later closers with this key would fail on the same openers, so their search stops here.
        // The delimiter at `c` itself stays in reach, since it may be an opener.
        openersBottom[key] = c;
        if (!closer.canOpen) delimiters_[c].removed = true;
        ++c;
        continue;
      }
      Token& open = tokens_[delimiters_[*opener].token];
      std::size_t use = 0;
      Style style = Style::emphasis;
      if (closer.delimiter == '~') {
        use = closer.remaining;
        style = Style::strikethrough;
      } else if (open.remaining >= 2 && closer.remaining >= 2) {
        // Strong goes first: "***a***" takes 2 from each side, then the same closer comes round
        // again with 1 left and adds emphasis.
        use = 2;
        style = Style::strong;
      } else {
        use = 1;
      }
      styles_.push_back(StyleRange{delimiters_[*opener].token, delimiters_[c].token, style});
      open.remaining -= use;
      closer.remaining -= use;
      // Delimiters between the two can't match any more, or their range would cross this one.
      for (std::size_t between = *opener + 1; between < c; ++between) delimiters_[between].removed = true;
      if (open.remaining == 0) delimiters_[*opener].removed = true;
      if (closer.remaining == 0) {
        delimiters_[c].removed = true;
        ++c;
      }
    }
    // What is left inside a link must not pair with delimiters after it once the outer pass runs.
    for (std::size_t d = bottom; d < delimiters_.size(); ++d) delimiters_[d].removed = true;
  }

  std::vector<InlineRun> runs() const {
    const std::size_t n = tokens_.size();
    std::vector<int> emphasis(n + 1, 0);
    std::vector<int> strong(n + 1, 0);
    std::vector<int> strike(n + 1, 0);
    for (const StyleRange& range : styles_) {
      // Each range is marked as a step up behind its opener and a step down at its closer, and the
      // loop over the tokens sums the steps. A range from 0 to 2 thus styles token 1 alone.
      std::vector<int>& counts =
          range.style == Style::emphasis ? emphasis : range.style == Style::strong ? strong : strike;
      counts[range.from + 1] += 1;
      counts[range.to] -= 1;
    }
    std::vector<const std::string*> link(n, nullptr);
    for (const LinkRange& range : links_) {
      if (!range.url) continue;
      // Points into `links_`, which doesn't change while this runs.
      for (std::size_t t = range.from + 1; t < range.to; ++t) link[t] = &*range.url;
    }
    std::vector<InlineRun> out;
    int em = 0;
    int st = 0;
    int del = 0;
    for (std::size_t t = 0; t < n; ++t) {
      em += emphasis[t];
      st += strong[t];
      del += strike[t];
      const Token& token = tokens_[t];
      std::string piece;
      switch (token.kind) {
        case TokenKind::text:
        case TokenKind::code:
        case TokenKind::bracket:
          piece = token.text;
          break;
        case TokenKind::delimiter:
          // The characters no match used: the opener keeps its leftmost, the
          // closer its rightmost, and either way they show as written.
          piece = std::string(token.remaining, token.delimiter);
          break;
        case TokenKind::closeBracket:
          break;
      }
      // Fully used delimiters, link brackets and closing tokens have nothing to show. Dropping
      // them here lets the text on both sides join.
      if (piece.empty()) continue;
      InlineRun run;
      run.text = std::move(piece);
      // Counts rather than flags, because ranges nest: in "*a *b* c*" the count goes 1, 2, 1, and
      // the inner closer doesn't end the outer emphasis.
      run.emphasis = em > 0;
      run.strong = st > 0;
      run.strikethrough = del > 0;
      run.code = token.kind == TokenKind::code;
      if (token.autolink) {
        run.link = token.autolink;
      } else if (link[t]) {
        run.link = *link[t];
      }
      if (!out.empty()) {
        InlineRun& last = out.back();
        // Text cut into several tokens becomes one run again: "[a]" without a tail is the tokens
        // "[" and "a]" but a single run.
        if (last.emphasis == run.emphasis && last.strong == run.strong && last.strikethrough == run.strikethrough &&
            last.code == run.code && last.link == run.link) {
          last.text += run.text;
          continue;
        }
      }
      out.push_back(std::move(run));
    }
    return out;
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  std::vector<Delimiter> delimiters_;
  std::vector<Bracket> brackets_;
  std::size_t inactiveBelow_ = 0;  // "[" openers at stack places below this are inactive
  std::vector<StyleRange> styles_;
  std::vector<LinkRange> links_;
};

}  // namespace

namespace InlineMarkdown {

std::vector<InlineRun> parse(std::string_view text) {
  if (!support::isValidUtf8(text)) {
    // The repaired copy needs a name, since the parser only views it and must be able to read it
    // until `run` returns.
    const std::string valid = support::sanitizeUtf8(text);
    return Parser(valid).run();
  }
  return Parser(text).run();
}

std::string plainText(const std::vector<InlineRun>& runs) {
  std::string out;
  for (const InlineRun& run : runs) out += run.text;
  return out;
}

}  // namespace InlineMarkdown

}  // namespace varn::markdown
