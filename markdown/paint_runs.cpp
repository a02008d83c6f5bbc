/*
 * Turns the HTML of a single paragraph or heading into a flat list of styled runs, and answers the
 * questions about addresses and paths that the painting needs. One cursor moves forward over the
 * source: the block's opening tag fixes the closing tag to look for, then the inline reader calls
 * itself for nested elements and hands the enclosing style down by copy. A refusal at some depth
 * travels up through the callers as no value, so a partly read block never comes out. A filter on
 * top keeps the result only if some run needs special drawing, and it shares the address checks
 * with the reader.
 */
#include "markdown/paint_runs.h"

#include <map>
#include <utility>

#include "markdown/html_entities.h"
#include "support/text.h"
#include "support/url.h"
#include "support/utf8.h"

namespace varn::markdown::AgentClosedMarkdown {

namespace {

struct Tag {
  std::string name;  // lower-cased
  bool isClosing = false;
  bool selfClosing = false;
  std::map<std::string, std::string> attributes;
};

// What the elements around a piece of text add to it. Each nested element changes its own copy, so
// the style of the text after its closing tag is untouched.
struct Style {
  bool strong = false;
  bool emphasis = false;
  bool strike = false;
  std::optional<std::string> url;
};

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Adds one code span as one or two runs under the enclosing style. An empty span adds nothing.
void appendCode(std::string_view code, const Style& style, std::vector<PaintRun>& runs) {
  if (code.empty()) return;
  const auto make = [&](std::string text, PaintRun::Kind kind) {
    PaintRun run;
    run.text = std::move(text);
    run.kind = kind;
    run.url = style.url;
    run.strong = style.strong;
    run.emphasis = style.emphasis;
    run.strike = style.strike;
    return run;
  };
  // For "src/ui/main.cpp" this adds "src/ui/" as the directory and "main.cpp" as the file name;
  // "main.cpp" alone has no "/" and stays whole.
  if (auto split = pathSplit(code)) {
    runs.push_back(make(std::move(split->directory), PaintRun::Kind::codeDirectory));
    if (!split->basename.empty()) runs.push_back(make(std::move(split->basename), PaintRun::Kind::codeBasename));
    return;
  }
  runs.push_back(make(std::string(code), PaintRun::Kind::codeWhole));
}

class HTMLPaintParser {
 public:
  explicit HTMLPaintParser(std::string_view source) : source_(source) {}

  // Reads one block from start to end. White space around it is accepted, but text or a second
  // element after it makes the whole read fail.
  std::optional<std::vector<PaintRun>> parseDocument() {
    skipWhitespace();
    const auto tag = readTag();
    if (!tag || tag->isClosing) return std::nullopt;
    const std::string& name = tag->name;
    const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
    if (name != "p" && !heading) return std::nullopt;
    // The closing tag is built from the lower-cased name and compared byte for byte, so a block
    // closed with "</P>" is refused.
    auto runs = parseInlines("</" + name + ">", Style{}, 0);
    if (!runs) return std::nullopt;
    skipWhitespace();
    if (position_ != source_.size()) return std::nullopt;  // exactly one block element
    return runs;
  }

 private:
  std::string_view rest() const { return source_.substr(position_); }
  std::optional<char> peek() const {
    return position_ < source_.size() ? std::optional<char>(source_[position_]) : std::nullopt;
  }
  // Stops at the end of the source. This keeps position_ at or below the size, which rest()
  // depends on because substr throws for a start beyond it.
  void advance(std::size_t count) { position_ = std::min(source_.size(), position_ + count); }
  void skipWhitespace() {
    while (const auto c = peek()) {
      if (*c != ' ' && *c != '\n' && *c != '\r' && *c != '\t') break;
      advance(1);
    }
  }
  void skipAttributeSpace() {
    while (const auto c = peek()) {
      if (*c != ' ' && *c != '\n' && *c != '\t') break;
      advance(1);
    }
  }

  // Reads from just after an opening tag up to and including `closer`, and returns the runs in
  // between. The block itself is depth 0, so 32 elements nested inside each other are read and a
  // 33rd is refused.
  std::optional<std::vector<PaintRun>> parseInlines(const std::string& closer, const Style& style, std::size_t depth) {
    if (depth > kMaxNesting) return std::nullopt;  // the fallback draws it, without recursion
    std::vector<PaintRun> runs;
    for (;;) {
      if (position_ >= source_.size()) return std::nullopt;  // an unclosed element
      if (rest().starts_with("</")) {
        // Elements must close in the order they opened: in "<em><strong>x</em>" the inner call
        // expects "</strong>", meets "</em>" and gives up.
        if (!rest().starts_with(closer)) return std::nullopt;
        advance(closer.size());
        return runs;
      }
      if (source_[position_] != '<') {
        std::size_t end = source_.find('<', position_);
        if (end == std::string_view::npos) end = source_.size();
        // The piece is cut at the next "<" before it is decoded, so an "&lt;" in the text becomes
        // a plain character and is never read as a tag.
        std::string text = decodeHTML(source_.substr(position_, end - position_));
        position_ = end;
        std::string cleaned;
        cleaned.reserve(text.size());
        // A line feed in the source is only a soft break and becomes a space, while a carriage
        // return is dropped: "a\r\nb" reads as "a b". A real line break comes from br alone.
        for (const char c : text) {
          if (c == '\n') {
            cleaned.push_back(' ');
          } else if (c != '\r') {
            cleaned.push_back(c);
          }
        }
        if (!cleaned.empty()) {
          PaintRun run;
          run.text = std::move(cleaned);
          run.kind = style.url ? PaintRun::Kind::link : PaintRun::Kind::body;
          run.url = style.url;
          run.strong = style.strong;
          run.emphasis = style.emphasis;
          run.strike = style.strike;
          runs.push_back(std::move(run));
        }
        continue;
      }
      const auto tag = readTag();
      if (!tag) return std::nullopt;
      if (tag->name == "br") {
        PaintRun run;
        run.text = "\n";
        run.url = style.url;
        run.strong = style.strong;
        run.emphasis = style.emphasis;
        run.strike = style.strike;
        runs.push_back(std::move(run));
        // The line feed written after the tag would otherwise turn into a space at the start of
        // the next line.
        if (peek() == '\n') advance(1);
      } else if (tag->name == "code") {
        const std::size_t end = source_.find("</code>", position_);
        if (end == std::string_view::npos) return std::nullopt;
        // Tags inside a code span are its text.
        appendCode(decodeHTML(source_.substr(position_, end - position_)), style, runs);
        position_ = end + std::string_view("</code>").size();
      } else if (tag->name == "a") {
        Style inner = style;
        const auto href = tag->attributes.find("href");
        // An inner anchor replaces the address of an outer one, and an anchor without href clears
        // it.
        inner.url = href == tag->attributes.end() ? std::nullopt : std::optional<std::string>(href->second);
        auto content = parseInlines("</a>", inner, depth + 1);
        if (!content) return std::nullopt;
        bool hasLink = false;
        for (PaintRun& run : *content) {
          // Line breaks come back as body, and so does the text of an anchor without href. Code
          // runs keep their kind, since they are drawn as code inside a link too.
          if (run.kind == PaintRun::Kind::body) run.kind = PaintRun::Kind::link;
          hasLink = hasLink || run.kind == PaintRun::Kind::link;
        }
        // The mark goes on the first run whatever its kind, provided the anchor holds some link
        // text. An anchor with nothing but a code span in it gets no mark.
        if (hasLink && isWebDestination(inner.url) && !content->empty()) content->front().beginsWebLink = true;
        runs.insert(runs.end(), std::make_move_iterator(content->begin()), std::make_move_iterator(content->end()));
      } else if (tag->name == "em" || tag->name == "strong" || tag->name == "del") {
        Style inner = style;
        if (tag->name == "em") inner.emphasis = true;
        if (tag->name == "strong") inner.strong = true;
        if (tag->name == "del") inner.strike = true;
        auto content = parseInlines("</" + tag->name + ">", inner, depth + 1);
        if (!content) return std::nullopt;
        runs.insert(runs.end(), std::make_move_iterator(content->begin()), std::make_move_iterator(content->end()));
      } else {
        return std::nullopt;  // outside the subset (p, span, img, headings inside a block)
      }
    }
  }

  // Reads a tag at the cursor, with its attributes. On failure the cursor stays where it stopped,
  // which is enough because both callers then abandon the block.
  std::optional<Tag> readTag() {
    if (peek() != '<') return std::nullopt;
    advance(1);
    Tag tag;
    if (peek() == '/') {
      advance(1);
      tag.isClosing = true;
    }
    while (const auto c = peek()) {
      if (!isLetterOrDigit(*c)) break;
      tag.name.push_back(lower(*c));
      advance(1);
    }
    if (tag.name.empty()) return std::nullopt;
    while (position_ < source_.size()) {
      skipAttributeSpace();
      if (rest().starts_with("/>")) {
        advance(2);
        tag.selfClosing = true;
        return tag;
      }
      if (peek() == '>') {
        advance(1);
        return tag;
      }
      std::string name;
      while (const auto c = peek()) {
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || *c == '-' || *c == ':')) break;
        name.push_back(lower(*c));
        advance(1);
      }
      // Besides refusing stray characters, this guarantees that the loop ends: each turn either
      // returns or consumes at least one byte.
      if (name.empty()) return std::nullopt;
      skipAttributeSpace();
      if (peek() == '=') {
        advance(1);
        skipAttributeSpace();
        // Values are stored decoded, so "&amp;" in an address becomes "&". A repeated attribute
        // keeps its last value, and a name without "=" is not stored.
        tag.attributes[name] = decodeHTML(readAttributeValue());
      }
    }
    // The text ends inside the tag: the block then lacks its closing tag and
    // is refused by the caller either way.
    return tag;
  }

  std::string readAttributeValue() {
    const auto quote = peek();
    if (quote == '"' || quote == '\'') {
      advance(1);
      std::size_t end = source_.find(*quote, position_);
      // Without a closing quote the value takes the rest of the source, and the step over the
      // quote below then stays at the end.
      if (end == std::string_view::npos) end = source_.size();
      std::string value(source_.substr(position_, end - position_));
      position_ = end;
      advance(1);
      return value;
    }
    const std::size_t start = position_;
    while (const auto c = peek()) {
      if (*c == ' ' || *c == '>' || *c == '/') break;
      advance(1);
    }
    return std::string(source_.substr(start, position_ - start));
  }

  std::string_view source_;
  std::size_t position_ = 0;
};

std::optional<support::Url> parsed(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  return support::Url::parse(*url);
}

}  // namespace

std::optional<std::vector<PaintRun>> paintRuns(std::string_view html) {
  // The search runs over the raw HTML, where cmark writes a "<" typed in prose or code as "&lt;",
  // so a code span that shows "<pre" does not trip it.
  if (html.find("<pre") != std::string_view::npos || html.find("<img") != std::string_view::npos ||
      html.find("<!--") != std::string_view::npos) {
    return std::nullopt;
  }
  return HTMLPaintParser(html).parseDocument();
}

std::optional<std::vector<PaintRun>> paintedRuns(std::string_view html) {
  // Ordinary paragraphs cost two substring searches.
  if (html.find("<code>") == std::string_view::npos && html.find("<a ") == std::string_view::npos) {
    return std::nullopt;
  }
  auto runs = paintRuns(html);
  if (!runs) return std::nullopt;
  // One run that needs special drawing is enough to return the whole list, because the caller then
  // draws the complete block from it.
  for (const PaintRun& run : *runs) {
    if (run.kind == PaintRun::Kind::codeDirectory || run.beginsWebLink || isAnnotationLink(run.url)) return runs;
  }
  return std::nullopt;
}

bool parsesAsURL(const std::optional<std::string>& url) { return parsed(url).has_value(); }

bool isWebDestination(const std::optional<std::string>& url) {
  const auto value = parsed(url);
  return value && value->host && !value->host->empty() && (value->scheme == "http" || value->scheme == "https");
}

bool isAnnotationLink(const std::optional<std::string>& url) {
  // The parse comes first because it also fails for a missing address, so *url is read only when
  // there is one. The prefix is tested on the text as written, which makes it sensitive to letter
  // case.
  return parsed(url) && std::string_view(*url).starts_with("varn-annotation:");
}

bool needsSpaceBeforeAnnotation(std::string_view textSoFar) {
  if (textSoFar.empty()) return false;
  // Steps back over UTF-8 continuation bytes to the start of the last character. For U+300C, the
  // bytes E3 80 8C, that is two steps from 8C to E3.
  std::size_t start = textSoFar.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(textSoFar[start]) & 0xC0) == 0x80) --start;
  const auto last = support::decodeUtf8Scalar(textSoFar, start);
  if (!last) return true;
  const char32_t c = last->scalar;
  if (support::isWhitespaceOrNewline(c)) return false;
  return !(c == U'(' || c == U'[' || c == U'{' || c == U'\uFF08' || c == U'\u3010' || c == U'\u300C' ||
           c == U'\u300E');
}

// The two parts joined give the text back: "/etc" splits into "/" and "etc". A lone "/" is refused
// because nothing follows its last slash.
std::optional<PathSplit> pathSplit(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return std::nullopt;
  bool space = false;
  support::forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
    space = space || support::isWhitespaceOrNewline(scalar);
  });
  if (space) return std::nullopt;
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == text.size()) return std::nullopt;
  return PathSplit{std::string(text.substr(0, slash + 1)), std::string(text.substr(slash + 1))};
}

}  // namespace varn::markdown::AgentClosedMarkdown
