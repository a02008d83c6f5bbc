/*
 * Works out what to show of a thinking text by splitting it at line feeds and testing the trimmed
 * lines for bold headings. title picks one line, strips its inline markup and, unless it is a
 * heading, cuts it to its first sentence. sections gathers the lines under their headings and
 * calls title for each heading's plain text. Lines are handled as views into the caller's text,
 * and results are returned as string copies.
 */
#include "timeline/thinking_support.h"

#include <array>

#include "markdown/inline_markdown.h"
#include "support/regex.h"
#include "support/text.h"

namespace varn::timeline::ThinkingSupport {
namespace {

constexpr std::array<std::string_view, 2> kMarkers{"**", "__"};

// Full-width punctuation ends a sentence at once, but an ASCII mark needs white space behind it:
// "Use v1.2 now. Then" ends after "now." and a mark at the very end of the text does not match.
// The result of compile is dereferenced directly, so an edited pattern must stay valid.
const support::Regex& sentenceEnd() {
  static const support::Regex regex = *support::Regex::compile("[。！？]|[.!?](?=\\s)");
  return regex;
}

// Every line between line feeds, empty ones kept.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // The rest is added even when empty, so there is at least one line; title relies on that
      // when it subtracts one from the count.
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The text up to the end of its first sentence, the punctuation included.
std::optional<std::string_view> firstSentence(std::string_view text) {
  const auto match = sentenceEnd().firstMatch(text);
  if (!match) return std::nullopt;
  const support::ByteRange range = *match->range();
  return text.substr(0, range.offset + range.length);
}

}  // namespace

bool isBoldOnly(std::string_view line) {
  for (const std::string_view marker : kMarkers) {
    if (!line.starts_with(marker) || !line.ends_with(marker)) continue;
    // Rejects "****", and also "***", where the two markers overlap and the subtraction below
    // would wrap around.
    if (line.size() <= 2 * marker.size()) continue;
    const std::string_view inner = line.substr(marker.size(), line.size() - 2 * marker.size());
    if (support::trimWhitespace(inner).empty()) continue;
    // "**a** and **b**" also starts and ends with the marker, but is not one bold run.
    if (inner.find(marker) != std::string_view::npos) continue;
    return true;
  }
  return false;
}

std::optional<std::string> title(std::string_view text, bool isStreaming) {
  const std::vector<std::string_view> lines = linesOf(text);
  std::optional<std::string_view> chosen;
  bool isHeading = false;
  bool chosenIsLast = false;
  // While streaming, "**Plan**" without a line feed is passed over here, then picked below as an
  // ordinary last line and refused for its asterisks. It becomes the title once the line feed
  // arrives.
  const std::size_t searched = isStreaming ? lines.size() - 1 : lines.size();
  for (std::size_t i = searched; i > 0 && !chosen; --i) {
    const std::string_view line = support::trimWhitespace(lines[i - 1]);
    if (isBoldOnly(line)) {
      chosen = line;
      isHeading = true;
      chosenIsLast = i == lines.size();
    }
  }
  if (!chosen) {
    for (std::size_t i = 0; i < lines.size() && !chosen; ++i) {
      const std::string_view line = support::trimWhitespace(lines[i]);
      if (!line.empty()) {
        chosen = line;
        chosenIsLast = i + 1 == lines.size();
      }
    }
  }
  if (!chosen) return std::nullopt;
  const std::string_view line = *chosen;
  if (!isHeading) {
    // A line that opens emphasis it never closes, or only markers, has no
    // readable title yet.
    for (const std::string_view marker : kMarkers) {
      if (line.starts_with(marker) && line.substr(marker.size()).find(marker) == std::string_view::npos) {
        return std::nullopt;
      }
      if (line.starts_with(marker) && line.ends_with(marker) && line.size() >= 2 * marker.size() &&
          support::trimWhitespace(line.substr(marker.size(), line.size() - 2 * marker.size())).empty()) {
        return std::nullopt;
      }
    }
    if (isStreaming && chosenIsLast) {
      const std::string_view head = firstSentence(line).value_or(line);
      if (head.find_first_of("*_`[]") != std::string_view::npos) return std::nullopt;
    }
  }
  const std::string plain = markdown::InlineMarkdown::plainText(markdown::InlineMarkdown::parse(line));
  std::string result(support::trimWhitespaceAndNewlines(plain));
  if (!isHeading) {
    // The sentence is cut after the markup is gone, so the cut cannot split a marked-up span.
    // "Done." has no white space behind its mark: a finished line gives it whole, a growing last
    // line gives nothing yet.
    if (const auto sentence = firstSentence(result)) {
      result = std::string(*sentence);
    } else if (isStreaming && chosenIsLast) {
      return std::nullopt;
    }
  }
  if (result.empty()) return std::nullopt;
  return result;
}

std::vector<Section> sections(std::string_view text) {
  std::vector<Section> output;
  std::vector<std::string_view> buffer;
  const auto flush = [&] {
    std::string joined;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += buffer[i];
    }
    const std::string_view trimmed = support::trimWhitespaceAndNewlines(joined);
    // Lines of white space alone wait for the next text, so that they stand
    // between it and what came before.
    if (trimmed.empty()) return;
    if (output.empty()) {
      output.push_back(Section{std::nullopt, std::string(trimmed)});
    } else if (!output.back().title) {
      output.back().body += '\n';
      output.back().body += trimmed;
    } else {
      if (!output.back().body.empty()) output.back().body += '\n';
      output.back().body += trimmed;
    }
    buffer.clear();
  };
  for (const std::string_view raw : linesOf(text)) {
    // Empty lines vanish while lines of white space stay as blank ones: "a\n\nb" gives the body
    // "a\nb", but "a\n \nb" keeps the gap.
    if (raw.empty()) continue;
    const std::string_view line = support::trimWhitespace(raw);
    if (isBoldOnly(line)) {
      // The buffered lines belong to the section before this heading, so they must go out before
      // the new section is pushed.
      flush();
      output.push_back(Section{title(line, false), ""});
    } else {
      buffer.push_back(line);
    }
  }
  flush();
  if (output.empty()) output.push_back(Section{std::nullopt, ""});
  return output;
}

}  // namespace varn::timeline::ThinkingSupport
