#include "markdown/message_text.h"

#include <algorithm>

#include "markdown/markdown_sanitizer.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::markdown::MessageText {

std::vector<ContextFold::Segment> composedSegments(std::string_view text) {
  std::vector<ContextFold::Segment> segments = ContextFold::split(text);
  for (ContextFold::Segment& segment : segments) {
    if (auto* plain = std::get_if<ContextFold::Markdown>(&segment)) plain->text = MarkdownSanitizer::sanitize(plain->text);
  }
  return segments;
}

std::vector<std::string> paragraphs(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view piece : support::splitOn(text, std::string_view("\n\n"))) {
    if (!support::isBlank(piece)) out.emplace_back(piece);
  }
  return out;
}

std::vector<Piece> pieces(std::string_view paragraph, std::span<const std::size_t> runStarts) {
  std::vector<Piece> out;
  std::size_t start = 0;
  auto run = runStarts.begin();  // the first run that begins after `start`
  // Where the piece from `start` has begun `kPieceRuns` runs after its first.
  const auto crowded = [&] {
    run = std::upper_bound(run, runStarts.end(), start);
    const auto left = static_cast<std::size_t>(runStarts.end() - run);
    return left >= kPieceRuns ? run[kPieceRuns - 1] : std::string_view::npos;
  };
  // Each search looks only as far as the hard cut, so the whole is one pass.
  for (std::size_t dense = crowded(); paragraph.size() - start > kPieceBytes || dense < paragraph.size();
       dense = crowded()) {
    const std::size_t hard = start + 2 * kPieceSpaceBytes;
    const std::string_view zone = paragraph.substr(0, std::min(paragraph.size(), hard));
    std::size_t cut = zone.find('\n', start + kPieceBytes);
    if (zone.size() > start + kPieceSpaceBytes) cut = std::min(cut, zone.find(' ', start + kPieceSpaceBytes));
    if (dense < zone.size()) cut = std::min(cut, zone.find_first_of(" \n", dense));
    std::size_t next = cut + 1;
    if (cut == std::string_view::npos) {
      if (paragraph.size() <= hard) break;  // no cut yet: the piece runs on
      cut = hard;
      while (cut > start && (static_cast<unsigned char>(paragraph[cut]) & 0xC0) == 0x80) --cut;
      if (cut == start) cut = hard;  // not UTF-8 at all: cut where it stands
      // Nor inside a pile of stacked marks: the piece takes the whole pile,
      // which its drawing folds.
      while (cut < paragraph.size()) {
        const auto scalar = support::decodeUtf8Scalar(paragraph, cut);
        if (!scalar || !support::isStackingMark(scalar->scalar)) break;
        cut += scalar->length;
      }
      next = cut;
    }
    out.push_back(Piece{start, cut});
    start = next;
  }
  out.push_back(Piece{start, paragraph.size()});
  return out;
}

namespace {

// The line without its leading white space (line breaks such as a carriage
// return included).
std::string_view withoutLeadingWhitespace(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    const auto scalar = support::decodeUtf8Scalar(line, at);
    if (!scalar || !support::isWhitespaceOrNewline(scalar->scalar)) break;
    at += scalar->length;
  }
  return line.substr(at);
}

}  // namespace

std::size_t maxParagraphLineSpan(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  bool fenced = false;
  for (const std::string_view line : support::splitOn(text, '\n')) {
    const std::string_view rest = withoutLeadingWhitespace(line);
    if (rest.starts_with("```") || rest.starts_with("~~~")) {
      fenced = !fenced;
      run = 0;
    } else if (fenced) {
      continue;
    } else if (!support::trimWhitespace(line).empty()) {
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
  }
  return longest;
}

std::optional<std::vector<InlineRun>> streamingInline(std::string_view text) {
  if (text.size() > kMaxStreamingInlineBytes) return std::nullopt;
  if (text.find_first_of("`*_[") == std::string_view::npos) return std::nullopt;
  std::vector<InlineRun> runs = InlineMarkdown::parse(text);
  if (runs.empty()) return std::nullopt;
  return runs;
}

std::string visibleText(std::string_view paragraph) {
  if (const auto runs = streamingInline(paragraph)) return InlineMarkdown::plainText(*runs);
  return std::string(paragraph);
}

}  // namespace varn::markdown::MessageText

namespace varn::markdown {

namespace MessageText {

std::vector<LightSegment> lightSegments(std::string_view text) {
  std::vector<LightSegment> out;
  for (ContextFold::Segment& segment : composedSegments(text)) {
    if (auto* folded = std::get_if<ContextFold::Folded>(&segment)) {
      out.push_back(LightSegment{std::move(*folded), {}});
    } else {
      out.push_back(LightSegment{std::nullopt, paragraphs(std::get<ContextFold::Markdown>(segment).text)});
    }
  }
  return out;
}

}  // namespace MessageText

// Without a fold the text is one plain segment, so its light form is the
// paragraphs of its sanitized text. The sanitizer reads line by line with two
// flags, so the kept complete lines are kept with the flags that follow them.
// The sanitized text is their join trimmed at both ends (from its first line
// that is not blank, indentation kept), and a paragraph of it
// is final once a "\n\n" follows it and a non-blank line follows that.
struct LightSegmentCache::State {
  support::SharedText text;  // the text of the last update
  bool incremental = false;  // `kept` and the flags describe `text`'s complete lines
  std::size_t doneBytes = 0;  // complete lines read up to here
  std::string kept;           // their kept lines, joined with "\n"
  bool anyKept = false;
  MarkdownSanitizer::LineState flags;
  std::optional<std::size_t> lead;  // where the first non-blank line of `kept` starts
  std::size_t openStart = 0;        // where the paragraph not yet final starts in `kept`
  std::vector<MessageText::LightSegment> result;

  void reset() {
    incremental = true;
    text = {};
    doneBytes = 0;
    kept.clear();
    anyKept = false;
    flags = {};
    lead.reset();
    openStart = 0;
    searched = 0;
    committed = 0;
    result.assign(1, MessageText::LightSegment{});
  }

  std::vector<std::string>& paragraphs() { return result.front().paragraphs; }

  // Commits the paragraphs that end before `limit` in `kept`. The search
  // for a separator resumes where the last one gave up, so a long block
  // without blank lines is read once, not once a line.
  void commitBefore(std::size_t limit) {
    for (;;) {
      const std::size_t separator = kept.find("\n\n", std::max(openStart, searched));
      if (separator == std::string::npos) {
        searched = kept.empty() ? 0 : kept.size() - 1;  // a separator may end with the next line
        return;
      }
      if (separator + 2 > limit) {
        searched = separator;
        return;
      }
      const std::string_view piece = std::string_view(kept).substr(openStart, separator - openStart);
      if (!support::isBlank(piece)) {
        paragraphs().emplace_back(piece);
        ++committed;
      }
      openStart = separator + 2;
    }
  }

  std::size_t committed = 0;  // the first paragraphs of `result`, final
  std::size_t searched = 0;   // `kept` holds no separator after `openStart` before this
  std::size_t unchanged = 0;  // the first paragraphs of `result` as they were in the result before

  const std::vector<MessageText::LightSegment>& advance(std::string_view text);
};

namespace {

void appendKept(std::string& out, bool& any, std::string_view line) {
  if (any) out.push_back('\n');
  out.append(line);
  any = true;
}

}  // namespace

LightSegmentCache::LightSegmentCache() : state_(std::make_unique<State>()) {}
LightSegmentCache::~LightSegmentCache() = default;

const std::vector<MessageText::LightSegment>& LightSegmentCache::update(std::string_view text) {
  State& s = *state_;
  if (!s.incremental || !text.starts_with(s.text.view())) {
    s.reset();
    s.text = support::SharedText().appending(text);
  } else {
    s.text = s.text.appending(text.substr(s.text.size()));  // only what was added is copied
  }
  return s.advance(text);
}

const std::vector<MessageText::LightSegment>& LightSegmentCache::updateShared(const support::SharedText& text) {
  State& s = *state_;
  if (!s.incremental || !s.text.isPrefixOf(text)) s.reset();
  s.text = text;
  return s.advance(text.view());
}

std::size_t LightSegmentCache::keptParagraphs() const { return state_->unchanged; }

const std::vector<MessageText::LightSegment>& LightSegmentCache::State::advance(std::string_view text) {
  State& s = *this;
  s.unchanged = s.committed;
  s.paragraphs().resize(s.committed);  // the open paragraphs of the last update go

  const std::size_t lastBreak = text.rfind('\n');
  const std::size_t complete = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
  while (s.doneBytes < complete) {
    const std::size_t end = text.find('\n', s.doneBytes);
    const std::string_view line = text.substr(s.doneBytes, end - s.doneBytes);
    s.doneBytes = end + 1;
    if (ContextFold::opensFold(line)) {
      // A fold may close further on: the text is taken whole from here on.
      s.incremental = false;
      s.unchanged = 0;
      s.result = MessageText::lightSegments(text);
      return s.result;
    }
    const auto kept = MarkdownSanitizer::sanitizeLine(line, s.flags);
    if (!kept) continue;
    const std::size_t start = s.kept.size() + (s.anyKept ? 1 : 0);
    appendKept(s.kept, s.anyKept, *kept);
    if (support::isBlank(*kept)) continue;
    if (!s.lead) {
      s.lead = start;  // the sanitized text keeps its first line's indentation
      s.openStart = *s.lead;
    }
    s.commitBefore(start);
  }

  // The open paragraph with the partial last line, taken again each time.
  std::string open = s.kept.substr(s.lead ? s.openStart : 0);
  MarkdownSanitizer::LineState flags = s.flags;
  if (const auto last = MarkdownSanitizer::sanitizeLine(text.substr(complete), flags)) {
    // The join puts "\n" before the last line when any line was kept.
    if (s.anyKept) open.push_back('\n');
    open.append(*last);
  }
  std::string_view region = open;
  if (!s.lead) region = MarkdownSanitizer::trimmedEnds(region);
  const std::string_view trimmedEnd = support::trimWhitespaceAndNewlines(region);
  region = region.substr(0, trimmedEnd.empty() ? 0 : trimmedEnd.data() - region.data() + trimmedEnd.size());

  std::vector<std::string>& paragraphs = s.paragraphs();
  for (const std::string_view piece : support::splitOn(region, std::string_view("\n\n"))) {
    if (!support::isBlank(piece)) paragraphs.emplace_back(piece);
  }
  return s.result;
}

}  // namespace varn::markdown
