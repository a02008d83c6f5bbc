/*
 * Rewrites Markdown source so that annotation directives and bare web or mail addresses become
 * inline links, and tells when a link's text names another host than the one it leads to.
 * Positions are byte offsets into UTF-8 text throughout. Both rewrites first collect the protected
 * ranges, which are fences, code spans and existing links, and leave alone what overlaps them.
 * Bare addresses must also pass a second test: the rewritten text is parsed and has to show the
 * same as the input. Where nothing can be linked, the input comes back unchanged.
 */
#include "markdown/prose_links.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "markdown/cmark_tree.h"
#include "support/look_alike_letters.h"
#include "support/regex.h"
#include "support/text.h"
#include "support/url.h"

namespace varn::markdown::AgentClosedMarkdown {

namespace {

using support::ByteRange;

// Ranges asked whether any of them overlaps a range (starts before its end
// and ends after its start),
// each ask in logarithmic time, so that a text of many links and many
// candidates costs no product of the two: by their starts, each with the
// furthest end among it and those before it.
class RangeSet {
 public:
  // For the ranges 0 to 10, 2 to 3 and 12 to 15 the furthest ends are 10, 10 and 15. The second
  // entry keeps the 10, so a long early range is not hidden by a short one that starts later.
  explicit RangeSet(std::vector<ByteRange> ranges) : ranges_(std::move(ranges)) {
    std::sort(ranges_.begin(), ranges_.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    furthest_.reserve(ranges_.size());
    for (const ByteRange& r : ranges_) {
      furthest_.push_back(std::max(furthest_.empty() ? 0 : furthest_.back(), r.offset + r.length));
    }
  }

  bool overlapsAny(const ByteRange& range) const {
    // Those that start before the range ends; any of them that ends after
    // it starts overlaps it.
    const auto before = std::lower_bound(ranges_.begin(), ranges_.end(), range.offset + range.length,
                                         [](const ByteRange& r, std::size_t end) { return r.offset < end; });
    const auto count = static_cast<std::size_t>(before - ranges_.begin());
    // With those ranges, asking about 5 to 7 finds two that start before 7, and their furthest end
    // 10 lies beyond 5, so there is an overlap. Asking about 10 to 12 finds the same two, but 10
    // is not beyond 10: ranges that merely touch do not overlap.
    return count > 0 && furthest_[count - 1] > range.offset;
  }

 private:
  std::vector<ByteRange> ranges_;
  std::vector<std::size_t> furthest_;
};

// Moves a cursor out of the skipped ranges: to the first position at or after
// it that none of them covers.
class Skipper {
 public:
  explicit Skipper(std::vector<ByteRange> ranges) : ranges_(std::move(ranges)) {
    std::sort(ranges_.begin(), ranges_.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  }
  // The cursor passed in must never be smaller than in the call before, since next_ and reach_
  // only move forward. In return a whole scan passes over the ranges once. The answer can be the
  // end of the text, so callers compare it with the size before reading.
  std::size_t skip(std::size_t cursor) {
    for (;;) {
      while (next_ < ranges_.size() && ranges_[next_].offset <= cursor) {
        reach_ = std::max(reach_, ranges_[next_].offset + ranges_[next_].length);
        ++next_;
      }
      if (cursor >= reach_) return cursor;
      // The new position can lie in a further range, hence the loop: with ranges 0 to 5 and 5 to
      // 8, a cursor at 0 moves to 5 and then to 8.
      cursor = reach_;
    }
  }

 private:
  std::vector<ByteRange> ranges_;
  std::size_t next_ = 0;
  std::size_t reach_ = 0;
};

bool isUnicodeWhitespace(char32_t c) { return support::isWhitespaceOrNewline(c); }

bool containsWhitespace(std::string_view text) {
  bool found = false;
  support::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) { found = found || isUnicodeWhitespace(c); });
  return found;
}

// Compiled once, at the first call, and shared afterwards. A null result means the pattern did not
// compile, and the caller then returns its text as it is. The pattern admits no leading zero, so
// index "0" or "07" is not a directive.
const support::Regex* annotationDirective() {
  static const std::optional<support::Regex> pattern =
      support::Regex::compile(R"re(:codex-annotation\{index="([1-9][0-9]*)"\})re");
  return pattern ? &*pattern : nullptr;
}

std::size_t runAt(std::string_view text, std::size_t at, char c) {
  std::size_t run = 0;
  while (at + run < text.size() && text[at + run] == c) ++run;
  return run;
}

// --- the bare-URL detector ---------------------------------------------------

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Only the text is folded to lower case, so `prefix` must be given in lower case. `at` must not
// exceed the size of the text, or the subtraction would wrap around.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A link may start here: at the text's start or after a character that
// cannot be part of a word, a host or a path.
bool atBoundary(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  // Looks back at most four bytes, the longest UTF-8 character, to find where the character before
  // `at` starts. If those bytes do not decode, the place counts as a boundary.
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto scalar = support::decodeUtf8Scalar(text, start);
  if (!scalar) return true;
  const char32_t c = scalar->scalar;
  if (support::isAlphanumeric(c)) return false;
  return c != '@' && c != '.' && c != '/' && c != ':' && c != '-' && c != '_' && c != '%' && c != '+';
}

// Bytes from 0x80 up are parts of non-ASCII characters and are accepted so that a host written in
// another script is found.
bool isHostByte(char c) {
  return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Where an address that starts at `at` ends: up to white space, a control
// character or one of < > " `, without trailing punctuation and unbalanced
// closing parentheses.
std::size_t addressEnd(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size()) {
    const auto scalar = support::decodeUtf8Scalar(text, end);
    if (!scalar) break;
    const char32_t c = scalar->scalar;
    if (isUnicodeWhitespace(c) || support::isControl(c) || c == '<' || c == '>' || c == '"' || c == '`') break;
    end += scalar->length;
  }
  // Trims one character at a time, since removing one can expose another. From "a(b))." the full
  // stop goes first, then one ")" because two close and only one opens, and "a(b)" remains. The
  // trimming can use up everything, in which case the result equals `at`.
  for (;;) {
    if (end == at) return end;
    const char last = text[end - 1];
    if (std::string_view(".,:;!?'*_~").find(last) != std::string_view::npos) {
      --end;
      continue;
    }
    if (last == ')') {
      const std::string_view address = text.substr(at, end - at);
      const auto opens = std::count(address.begin(), address.end(), '(');
      const auto closes = std::count(address.begin(), address.end(), ')');
      if (closes > opens) {
        --end;
        continue;
      }
    }
    return end;
  }
}

// The text as a URL: bytes outside the URL alphabet percent-encoded; no value
// when it still does not parse as an absolute URL with a host or an address.
std::optional<std::string> absoluteURL(std::string_view text) {
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // "%" is not among the allowed characters, so it stays only in front of two hex digits. "%41"
    // is kept as it is, while the sign in "50%" becomes "%25".
    const bool escape = c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(text[i + 2]));
    if (isAsciiAlnum(c) || kAllowed.find(c) != std::string_view::npos || escape) {
      out.push_back(c);
      continue;
    }
    // Encodes byte by byte, so a character of several bytes gives several escapes: U+00E9, the
    // bytes C3 A9, becomes "%C3%A9".
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  const auto url = support::Url::parse(out);
  if (!url) return std::nullopt;
  // A mail address has no host part, so the host is required only for the other schemes.
  if (url->scheme != "mailto" && (!url->host || url->host->empty())) return std::nullopt;
  return out;
}

// Appends the web addresses in text order. The scan goes on behind an accepted address, so the
// ranges never overlap and an address inside another's path or query is not reported.
void detectWebLinks(std::string_view text, std::vector<DetectedLink>& links) {
  std::size_t at = 0;
  while (at < text.size()) {
    const bool http = startsWithIgnoringCase(text, at, "http://") || startsWithIgnoringCase(text, at, "https://");
    const bool www = !http && startsWithIgnoringCase(text, at, "www.");
    if ((!http && !www) || !atBoundary(text, at)) {
      ++at;
      continue;
    }
    const std::size_t hostStart = http ? text.find("//", at) + 2 : at + 4;
    if (hostStart >= text.size() || !isHostByte(text[hostStart]) || text[hostStart] == '.') {
      ++at;
      continue;
    }
    const std::size_t end = addressEnd(text, at);
    if (end <= hostStart) {
      at = hostStart;
      continue;
    }
    const std::string_view address = text.substr(at, end - at);
    if (www && address.find('.', 4) == std::string_view::npos && end - at <= 4) {
      at = end;
      continue;
    }
    // The added scheme goes into the destination only. The range still covers the text as written,
    // which later becomes the label.
    if (auto url = absoluteURL(http ? std::string(address) : "http://" + std::string(address))) {
      links.push_back(DetectedLink{ByteRange{at, end - at}, std::move(*url)});
    }
    at = end;
  }
}

bool isLocalByte(char c) { return isAsciiAlnum(c) || std::string_view("._%+-").find(c) != std::string_view::npos; }

// Works outwards from each "@": back over the local part, then forward over the domain. `web` must
// already hold the web addresses of the same text, because a mail address inside one of them is
// not reported.
void detectEmails(std::string_view text, const std::vector<DetectedLink>& web, std::vector<DetectedLink>& links) {
  std::optional<RangeSet> webRanges;  // made at the first address
  std::size_t search = 0;
  while (search < text.size()) {
    const std::size_t atSign = text.find('@', search);
    if (atSign == std::string_view::npos) return;
    search = atSign + 1;
    std::size_t start = atSign;
    while (start > 0 && isLocalByte(text[start - 1])) --start;
    // The walk back stopped at a byte that cannot be in a local part. The boundary test then still
    // refuses one that follows, for instance, "/" or ":", which would be a piece of a longer
    // address.
    if (start == atSign || text[start] == '.' || !atBoundary(text, start)) continue;
    // The domain: labels of letters, digits and "-", at least two, the last
    // of two or more letters.
    std::size_t end = atSign + 1;
    std::size_t labels = 0;
    std::size_t lastLabelStart = end;
    std::size_t domainEnd = atSign + 1;
    while (end < text.size()) {
      const std::size_t labelStart = end;
      while (end < text.size() && (isAsciiAlnum(text[end]) || text[end] == '-')) ++end;
      if (end == labelStart) break;
      ++labels;
      lastLabelStart = labelStart;
      domainEnd = end;
      // A dot joins two labels only if a letter or digit follows it. In "b.co." the labels are "b"
      // and "co", and the last dot stays outside as the end of a sentence.
      if (end < text.size() && text[end] == '.' && end + 1 < text.size() && isAsciiAlnum(text[end + 1])) {
        ++end;
        continue;
      }
      break;
    }
    if (labels < 2) continue;
    const std::string_view tld = text.substr(lastLabelStart, domainEnd - lastLabelStart);
    const bool letters =
        tld.size() >= 2 && std::all_of(tld.begin(), tld.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    if (!letters) continue;
    const ByteRange range{start, domainEnd - start};
    // The set is built only once a well-formed address turns up, so a text with no such address
    // does not pay for the copy and the sort.
    if (!webRanges) {
      std::vector<ByteRange> ranges;
      ranges.reserve(web.size());
      for (const DetectedLink& link : web) ranges.push_back(link.range);
      webRanges.emplace(std::move(ranges));
    }
    if (webRanges->overlapsAny(range)) continue;
    if (auto url = absoluteURL("mailto:" + std::string(text.substr(start, domainEnd - start)))) {
      links.push_back(DetectedLink{range, std::move(*url)});
    }
    // Mail ranges do not overlap either. If a second "@" follows this domain directly, the walk
    // back from it crosses the domain, whose bytes can all be in a local part, stops at the first
    // "@" and is refused by the boundary test.
    search = domainEnd;
  }
}

bool hasLineBreak(std::string_view text) {
  bool found = false;
  support::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) {
    found = found || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == U'\u0085' || c == U'\u2028' ||
            c == U'\u2029';
  });
  return found;
}

}  // namespace

// The scheme must stay the one isAnnotationLink looks for, or the painting would no longer
// recognise these links.
std::string annotationDestination(std::int64_t n) { return "varn-annotation://reference/" + std::to_string(n); }

// Neither part is escaped, so the caller must pass a label whose brackets do not break the link.
std::string markdownLink(std::string_view label, std::string_view destination) {
  std::string out = "[";
  out.append(label);
  // Without angle brackets a space would end the destination, and an unpaired parenthesis could
  // end the link too early or leave it open.
  if (destination.find_first_of(") (") != std::string_view::npos) {
    out.append("](<").append(destination).append(">)");
  } else {
    out.append("](").append(destination).append(")");
  }
  return out;
}

// Returns the offset of the `close` that matches the `open` at `from`, or no value if there is
// none. In "[a[b]c]" from 0 that is 6, as the "]" at 4 only closes the inner pair. A backslash
// takes the next byte out of the count.
std::optional<std::size_t> balanced(std::string_view text, std::size_t from, char open, char close) {
  if (from >= text.size() || text[from] != open) return std::nullopt;
  int depth = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == open) {
      ++depth;
    } else if (c == close) {
      if (depth == 1) return i;
      --depth;
    }
  }
  return std::nullopt;
}

// Expects "<" at `from` and returns the offset just after the next ">". What lies between is not
// checked to be an address, so a short tag such as "<b>" is covered as well.
std::optional<std::size_t> autolinkEnd(std::string_view text, std::size_t from) {
  if (from + 1 >= text.size()) return std::nullopt;
  const std::size_t close = text.find('>', from + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = text.substr(from + 1, close - from - 1);
  if (inside.empty() || containsWhitespace(inside)) return std::nullopt;
  return close + 1;
}

// Returns the offset just after an inline link or image that starts at `from`, or no value if none
// does. Parentheses nest in the destination: "[a](b(c)d)" from 0 gives 10.
std::optional<std::size_t> inlineLinkEnd(std::string_view text, std::size_t from) {
  std::size_t at = from;
  if (at < text.size() && text[at] == '!') {
    ++at;
    if (at >= text.size()) return std::nullopt;
  }
  if (at >= text.size() || text[at] != '[') return std::nullopt;
  const auto close = balanced(text, at, '[', ']');
  if (!close || *close + 1 >= text.size() || text[*close + 1] != '(') return std::nullopt;
  const std::size_t open = *close + 1;
  // In the angle bracket form parentheses do not count, which is the form markdownLink writes for
  // destinations that contain them. The ")" has to follow the ">" directly.
  if (open + 1 < text.size() && text[open + 1] == '<') {
    const std::size_t gt = text.find('>', open + 2);
    if (gt == std::string_view::npos || gt + 1 >= text.size() || text[gt + 1] != ')') return std::nullopt;
    return gt + 2;
  }
  int depth = 1;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 1) return i + 1;
      --depth;
    }
  }
  return std::nullopt;
}

// Finds fenced blocks line by line, with their marker lines and final line feed included. In
// "a\n```\nb\n```\nc" the range starts at 2 and is 10 bytes long, up to the "c".
std::vector<ByteRange> fenceRanges(std::string_view text) {
  std::vector<ByteRange> ranges;
  std::optional<std::string_view> marker;
  std::size_t openStart = 0;
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    lineEnd = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;  // the line feed belongs to it
    std::size_t i = lineStart;
    while (i < lineEnd && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::string_view rest = text.substr(i, lineEnd - i);
    const std::optional<std::string_view> lineMarker =
        rest.starts_with("```") ? std::optional<std::string_view>("```")
        : rest.starts_with("~~~") ? std::optional<std::string_view>("~~~")
                                  : std::nullopt;
    if (!marker && lineMarker) {
      marker = lineMarker;
      openStart = lineStart;
    } else if (marker && lineMarker == marker) {
      ranges.push_back(ByteRange{openStart, lineEnd - openStart});
      marker.reset();
    }
    lineStart = lineEnd;
  }
  // A fence still open at the end of the text covers the rest, so nothing after it is rewritten.
  if (marker) ranges.push_back(ByteRange{openStart, text.size() - openStart});
  return ranges;
}

// Finds code spans outside the ranges in `skipping`. The cursor only grows, as the skipper
// demands.
std::vector<ByteRange> inlineCodeRanges(std::string_view text, const std::vector<ByteRange>& skipping) {
  std::vector<ByteRange> ranges;
  Skipper skipper(skipping);
  std::size_t cursor = 0;
  while ((cursor = skipper.skip(cursor)) < text.size()) {
    if (text[cursor] != '`') {
      ++cursor;
      continue;
    }
    const std::size_t run = runAt(text, cursor, '`');
    if (cursor + run >= text.size()) break;
    std::size_t search = cursor + run;
    std::optional<std::size_t> closing;
    while (search < text.size()) {
      const std::size_t next = text.find('`', search);
      if (next == std::string_view::npos) break;
      // A span is closed by a run of exactly the opening length. In "``a`b``" the single backtick
      // at 3 is passed over and the pair at 5 closes, so the range is 0 to 7.
      const std::size_t length = runAt(text, next, '`');
      if (length == run) {
        closing = next;
        break;
      }
      search = next + length;
    }
    if (closing) {
      ranges.push_back(ByteRange{cursor, *closing + run - cursor});
      cursor = *closing + run;
    } else {
      // An unmatched run is passed over as a whole. Going on one byte further would take its tail
      // for a shorter opening run.
      cursor += run;
    }
  }
  return ranges;
}

std::vector<ByteRange> linkRanges(std::string_view text, const std::vector<ByteRange>& skipping) {
  std::vector<ByteRange> ranges;
  Skipper skipper(skipping);
  std::size_t cursor = 0;
  while ((cursor = skipper.skip(cursor)) < text.size()) {
    const char c = text[cursor];
    std::optional<std::size_t> end;
    if (c == '<') {
      end = autolinkEnd(text, cursor);
    } else if (c == '[' || c == '!') {
      end = inlineLinkEnd(text, cursor);
    }
    if (end) {
      ranges.push_back(ByteRange{cursor, *end - cursor});
      cursor = *end;
    } else {
      // Moving on by one byte gives a link inside a failed one its chance. In "[a [b](c)" the
      // first bracket is never closed, yet the link from 3 to 9 is still found.
      ++cursor;
    }
  }
  return ranges;
}

// The order matters: a backtick inside a fence opens no code span, and a bracket inside a fence or
// code span opens no link, so each step skips what the earlier ones found. The result is grouped
// by sort and not ordered by position, which RangeSet puts right.
std::vector<ByteRange> protectedRanges(std::string_view text) {
  std::vector<ByteRange> ranges = fenceRanges(text);
  const std::vector<ByteRange> code = inlineCodeRanges(text, ranges);
  std::vector<ByteRange> skipping = ranges;
  skipping.insert(skipping.end(), code.begin(), code.end());
  const std::vector<ByteRange> links = linkRanges(text, skipping);
  ranges.insert(ranges.end(), code.begin(), code.end());
  ranges.insert(ranges.end(), links.begin(), links.end());
  return ranges;
}

// A cheap test to avoid the pattern search and the range scans. It looks for the directive's
// beginning only, so true does not promise that something will be linked.
bool mayLinkAnnotations(std::string_view text, std::int64_t count) {
  return count > 0 && text.find(":codex-annotation") != std::string_view::npos;
}

// Replaces each directive whose number lies from 1 to `count` by a link labelled with label(n).
// Directives inside protected ranges and those with a higher number stay as written.
std::string linkingAnnotations(std::string_view text, std::int64_t count,
                               const std::function<std::string(std::int64_t)>& label) {
  if (!mayLinkAnnotations(text, count)) return std::string(text);
  const support::Regex* directive = annotationDirective();
  if (!directive) return std::string(text);
  const std::vector<support::RegexMatch> matches = directive->allMatches(text);
  if (matches.empty()) return std::string(text);
  const RangeSet protectedRanges(AgentClosedMarkdown::protectedRanges(text));
  std::string out(text);
  // Goes from the last match to the first: a replacement changes the length of the text behind it,
  // and the offsets of the matches before it stay valid.
  for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
    const ByteRange range = *match->range(0);
    if (protectedRanges.overlapsAny(range)) continue;
    const std::string_view digits = match->group(1);
    std::int64_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A number too large for 64 bits is reported as an error by from_chars and leaves the
    // directive alone, as a number above `count` does.
    if (error != std::errc() || end != digits.data() + digits.size() || n > count) continue;
    out.replace(range.offset, range.length, markdownLink(label(n), annotationDestination(n)));
  }
  return out;
}

// Web addresses are detected first because the mail search needs their ranges. After the sort the
// links are in text order and do not overlap, which the rewriting of bare addresses relies on.
std::vector<DetectedLink> detectLinks(std::string_view text) {
  std::vector<DetectedLink> links;
  detectWebLinks(text, links);
  std::vector<DetectedLink> emails;
  detectEmails(text, links, emails);
  links.insert(links.end(), emails.begin(), emails.end());
  std::sort(links.begin(), links.end(),
            [](const DetectedLink& a, const DetectedLink& b) { return a.range.offset < b.range.offset; });
  return links;
}

// Compares the trees first and renders plain text only if they differ. `originalPlain` is a cache
// owned by the caller: it is filled at the first need, and passing it again with the same original
// saves that rendering.
bool showsTheSame(const CmarkTree& original, const CmarkTree& linked, std::optional<std::string>& originalPlain) {
  if (original.showsTheSameTextAs(linked)) return true;
  if (!originalPlain) originalPlain = original.plainText();
  return linked.plainText() == *originalPlain;
}

bool showsTheSame(const CmarkTree& original, const CmarkTree& linked) {
  std::optional<std::string> originalPlain;
  return showsTheSame(original, linked, originalPlain);
}

std::string linkifyingBareURLs(std::string_view text) {
  std::unique_ptr<CmarkTree> parsed;
  return linkifyingBareURLs(text, parsed);
}

// On return `parsed` holds the tree of the returned text if the last trial passed. Otherwise it is
// null, also when nothing was linked, and the caller has to parse the result itself.
std::string linkifyingBareURLs(std::string_view text, std::unique_ptr<CmarkTree>& parsed) {
  parsed.reset();
  std::vector<DetectedLink> candidates = detectLinks(text);
  if (candidates.empty()) return std::string(text);
  const RangeSet protectedRanges(AgentClosedMarkdown::protectedRanges(text));
  // The matched text becomes the label unescaped, so one with a bracket could break the link
  // around it.
  std::erase_if(candidates, [&](const DetectedLink& link) {
    const std::string_view matched = text.substr(link.range.offset, link.range.length);
    return protectedRanges.overlapsAny(link.range) || matched.empty() ||
           matched.find_first_of("[]<>") != std::string_view::npos || hasLineBreak(matched);
  });
  if (candidates.empty()) return std::string(text);
  // The candidates are in text order, so the first ones are kept and those beyond the limit stay
  // bare text.
  if (candidates.size() > kMaxBareURLCandidates) {
    candidates.resize(kMaxBareURLCandidates);
    candidates.shrink_to_fit();  // a text of 100,000 addresses keeps none of the others through its parses
  }

  // The text with the chosen candidates written as links, in one pass.
  const auto rewrite = [&](const std::vector<bool>& chosen) {
    std::string out;
    out.reserve(text.size() + candidates.size() * 16);
    std::size_t at = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!chosen[i]) continue;
      // Copies the text since the previous link, then the link. Subtracting `at` needs ascending
      // ranges without overlap, as detectLinks delivers them.
      const ByteRange range = candidates[i].range;
      out.append(text, at, range.offset - at);
      out += markdownLink(text.substr(range.offset, range.length), candidates[i].url);
      at = range.offset + range.length;
    }
    out.append(text, at);
    return out;
  };
  // Linking never changes what shows: the result renders to the same plain
  // text as the input, told as showsTheSame tells it, from what the input's
  // tree shows, kept apart from that tree so that one tree is alive at a
  // time, and from the renderings only where a trial's tree differs (the
  // input's made from a parse of its own). Nearly always every candidate
  // passes at once (one parse beside the input's); otherwise halves of the
  // candidates are tried in turn on top of those already accepted, so that
  // a few faulty ones cost a few parses each, and the parses stay bounded
  // whatever the text.
  const CmarkTree::Shown original = CmarkTree(text).shown();
  std::optional<std::string> plain;
  std::vector<bool> chosen(candidates.size(), false);
  int renderings = 0;
  constexpr int kMaxRenderings = 24;
  // The parse of the last trial that passed is that of the result if no
  // other trial follows it; one trial's tree is alive at a time.
  const auto trial = [&](std::size_t from, std::size_t to) {
    std::vector<bool> tried = chosen;
    std::fill(tried.begin() + static_cast<std::ptrdiff_t>(from), tried.begin() + static_cast<std::ptrdiff_t>(to), true);
    ++renderings;
    parsed.reset();
    auto tree = std::make_unique<CmarkTree>(rewrite(tried));
    if (!tree->showsTheSameTextAs(original)) {
      // Rendered at most once, however many trials need it.
      if (!plain) plain = CmarkTree(text).plainText();
      if (tree->plainText() != *plain) return false;
    }
    chosen = std::move(tried);
    parsed = std::move(tree);
    return true;
  };
  // Ranges of candidates still to try, the earliest first.
  std::vector<std::pair<std::size_t, std::size_t>> pending{{0, candidates.size()}};
  // With eight candidates of which number 5, counted from 0, is faulty, the trials are 0 to 8, 0
  // to 4, 4 to 8, 4 to 6, then 4, 5, and 6 to 8: seven trials, and seven links accepted. When the
  // limit is reached, the ranges still pending stay unlinked.
  while (!pending.empty() && renderings < kMaxRenderings) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    if (trial(from, to) || to - from == 1) continue;
    const std::size_t middle = from + (to - from) / 2;
    // The later half is pushed first so that the earlier one is taken next, since the vector
    // serves as a stack.
    pending.emplace_back(middle, to);
    pending.emplace_back(from, middle);
  }
  if (std::none_of(chosen.begin(), chosen.end(), [](bool b) { return b; })) return std::string(text);
  return rewrite(chosen);
}

namespace {

// Whether any scalar of `host` is a look-alike letter of a command's word.
bool spellsWithLookAlikes(std::string_view host) {
  support::LookAlikeLetters letters(host);
  bool found = false;
  support::forEachScalar(host, [&](char32_t, std::size_t at, std::size_t) { found = found || letters.marks(at); });
  return found;
}

std::string_view withoutWww(std::string_view host) { return host.starts_with("www.") ? host.substr(4) : host; }

// The host a token names, as written: a web address's authority without
// its user and port, or the token itself; none when it reads as no host.
std::optional<std::string_view> namedHost(std::string_view token) {
  constexpr std::string_view kOpening = "([{<\"'`";
  while (!token.empty() && kOpening.find(token.front()) != std::string_view::npos) token.remove_prefix(1);
  std::string_view host = token;
  if (const auto authority = support::writtenAuthority(token)) {
    host = token.substr(authority->offset, authority->length);
    // The last "@" ends the user part, so a host name placed before it is not mistaken for the
    // real one.
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  } else {
    // Without an authority the token is cut at its first "/", "?" or "#": "(docs.example/guide)"
    // has already lost its "(" and becomes "docs.example".
    host = host.substr(0, host.find_first_of("/?#"));
  }
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  if (!support::readsAsHostName(host)) return std::nullopt;
  // Without what ends a sentence after it, as readsAsHostName reads it.
  while (!host.empty() && std::string_view(")]}>\"'`.,;:!?").find(host.back()) != std::string_view::npos) {
    host.remove_suffix(1);
  }
  return host;
}

}  // namespace

// Returns the destination's host when a host named in the text differs from it, and no value when
// the text names none or only the same one. A destination that is not http or https, or has no
// host, gives no value as well.
std::optional<std::string> shownDestinationHost(std::string_view text, std::string_view destination) {
  const auto url = support::Url::parse(destination);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) return std::nullopt;
  const std::string& host = *url->host;
  // Hosts are compared in their ASCII form, so the Unicode and the encoded spelling of one name
  // count as equal.
  const auto ascii = support::asciiHostName(host);
  bool other = false;
  // Each token, between the scalars that draw as blanks.
  const auto judge = [&](std::string_view token) {
    const auto named = token.empty() ? std::nullopt : namedHost(token);
    if (!named) return;
    const auto namedAscii = support::asciiHostName(*named);
    // One differing token is enough, whatever the others name. A host without an ASCII form counts
    // as different because equality cannot be shown, and so does a name with look-alike letters,
    // even if it matches.
    other = other || !namedAscii || !ascii || withoutWww(*namedAscii) != withoutWww(*ascii) ||
            spellsWithLookAlikes(*named);
  };
  std::size_t begin = 0;
  support::forEachScalar(text, [&](char32_t scalar, std::size_t at, std::size_t length) {
    const bool control = scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
    if (!support::isWhitespaceOrNewline(scalar) && !support::isBlankLetter(scalar) && !control) return;
    judge(text.substr(begin, at - begin));
    begin = at + length;
  });
  // The last token has no blank after it, so the loop above never judges it. For a text without
  // blanks this is the only call.
  judge(text.substr(std::min(begin, text.size())));
  if (!other) return std::nullopt;
  if (!ascii) return host;
  const std::string unicode = support::unicodeHostName(*ascii).value_or(*ascii);
  // The readable Unicode form is preferred, but if it contains look-alike letters it could itself
  // be misread, so the ASCII form is returned then.
  return spellsWithLookAlikes(unicode) ? *ascii : unicode;
}

}  // namespace varn::markdown::AgentClosedMarkdown
