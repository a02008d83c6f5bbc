/*
 * Cuts tool output to a displayable size and applies the rules for naming, refreshing and merging
 * tool calls. Capping works on byte offsets into the original text: it finds the first and last
 * line to keep, walks forward between them under a line cap and a byte cap, and copies the kept
 * range once at the end. The ToolCallPart methods decide which stored values a newer presentation
 * may replace, and the constructor and the JSON decoder apply the same filter to shell commands.
 */
#include "domain/tool_call_part.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/json_codec.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::domain {
namespace {

// One line of a text: bytes [start, end); the separator after it ("\n" or
// "\r\n") starts at `end` unless the line is the last one.
struct Line {
  std::size_t start = 0;
  std::size_t end = 0;
};

// `start` may equal the text size, which yields an empty last line, as after the final "\n" of
// "a\n". In "a\r\nb" the line feed is at 2 and the line is [0, 1). Testing `newline > start` keeps
// the look-back for "\r" inside this line.
Line lineFrom(std::string_view text, std::size_t start) {
  const std::size_t newline = text.find('\n', start);
  if (newline == std::string_view::npos) return {start, text.size()};
  const bool crlf = newline > start && text[newline - 1] == '\r';
  return {start, crlf ? newline - 1 : newline};
}

// Valid only for a line that is not the last: `lineEnd` must point at "\n" or at the "\r" of
// "\r\n". At the end of the text there is no byte to read.
std::size_t separatorLength(std::string_view text, std::size_t lineEnd) { return text[lineEnd] == '\n' ? 1 : 2; }

bool isLast(std::string_view text, const Line& line) { return line.end == text.size(); }

std::size_t nextStart(std::string_view text, const Line& line) {
  return line.end + separatorLength(text, line.end);
}

// The last line feed before `end`, searched with the C library's vectorised
// scan (outputs of many megabytes end in one long line).
std::size_t lastLineFeed(std::string_view text, std::size_t end) {
  const void* found = ::memrchr(text.data(), '\n', end);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
}

// The last line: everything after the last line feed.
Line lastLine(std::string_view text) {
  const std::size_t newline = lastLineFeed(text, text.size());
  return {newline == std::string_view::npos ? 0 : newline + 1, text.size()};
}

// The line before one that starts at `start` (> 0).
Line previousLine(std::string_view text, std::size_t start) {
  // For "ab\r\ncd" and start 4 the line feed is at 3, no earlier one exists, and the "\r" at 2 is
  // left out, giving [0, 2). The bounds must match those of lineFrom, since capped() recognises
  // the last line by its start.
  const std::size_t newline = start - 1;  // the line feed that ended the previous line
  std::size_t previousStart = 0;
  if (newline > 0) {
    const std::size_t before = lastLineFeed(text, newline);
    previousStart = before == std::string_view::npos ? 0 : before + 1;
  }
  const bool crlf = newline > previousStart && text[newline - 1] == '\r';
  return {previousStart, crlf ? newline - 1 : newline};
}

// Nothing is left after trimming spaces and tabs from both ends.
bool isBlankLine(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    const auto byte = static_cast<unsigned char>(line[pos]);
    if (byte == ' ' || byte == '\t') {
      ++pos;
      continue;
    }
    // Any other ASCII byte, a lone "\r" included, counts as content, and so does malformed UTF-8.
    if (byte < 0x80) return false;
    const auto scalar = support::decodeUtf8Scalar(line, pos);
    if (!scalar || !support::isWhitespace(scalar->scalar)) return false;
    pos += scalar->length;
  }
  return true;
}

// The bytes of the longest run of whole characters at the start of `line`
// that fits in `budget` bytes. Only the bytes up to the budget (and the one
// character that starts there, which decides whether the budget falls on a
// boundary) are measured.
std::size_t prefixOnGraphemes(std::string_view line, std::size_t budget) {
  const std::string_view window = line.substr(0, std::min(line.size(), budget + 4));
  return support::truncateToBytesOnGraphemes(window, budget).size();
}

// `truncated` reports only cuts made by the two caps. Blank lines dropped from the ends of plain
// text do not set it.
std::optional<CappedText> capped(std::string_view text, bool diff) {
  constexpr std::size_t lineCap = ToolCallBody::displayedLineCap;
  constexpr std::size_t byteCap = ToolCallBody::relayByteCap;

  Line first;
  Line last;
  if (diff) {
    if (support::isBlank(text)) return std::nullopt;
    first = lineFrom(text, 0);
    last = lastLine(text);
    // A diff that ends in a separator ends in an empty line: drop that one.
    if (last.start == last.end && last.start > 0) last = previousLine(text, last.start);
  } else {
    first = lineFrom(text, 0);
    while (isBlankLine(text.substr(first.start, first.end - first.start))) {
      if (isLast(text, first)) return std::nullopt;
      first = lineFrom(text, nextStart(text, first));
    }
    // The backward walk ends at `first` at the latest, because that line is known not to be blank.
    // previousLine is therefore never asked for a line before offset 0.
    last = lastLine(text);
    while (isBlankLine(text.substr(last.start, last.end - last.start))) last = previousLine(text, last.start);
  }

  bool truncated = false;
  std::size_t counted = 0;
  std::size_t keptEnd = first.start;
  Line line = first;
  for (std::size_t walked = 0;; ++walked) {
    // Reached only when the 200th line was not the last one, so a text of exactly 200 lines stays
    // whole.
    if (walked == lineCap) {
      truncated = true;  // a 201st kept line exists
      break;
    }
    // `counted` equals keptEnd - first.start at the top of each pass, so the gap up to this line
    // is its separator, 1 or 2 bytes. The first line has none.
    const std::size_t separator = walked == 0 ? 0 : line.start - keptEnd;
    const std::size_t before = counted + separator;
    const std::size_t lineBytes = line.end - line.start;
    // With 63990 bytes counted and a "\n" before a line of 20 bytes, `before` is 63991 and 9 bytes
    // remain for a prefix. If no whole character fits, keptEnd stays at the end of the previous
    // line and the separator is not kept either.
    if (before + lineBytes > byteCap) {
      if (before < byteCap) {
        const std::size_t prefix = prefixOnGraphemes(text.substr(line.start, lineBytes), byteCap - before);
        if (prefix > 0) keptEnd = line.start + prefix;
      }
      truncated = true;
      break;
    }
    counted = before + lineBytes;
    keptEnd = line.end;
    if (line.start == last.start) {
      if (diff && keptEnd < text.size()) {
        // The separator of the dropped final empty line.
        const std::size_t remaining = text.size() - keptEnd;
        // The separator is kept whole or not at all: at 63999 counted bytes a "\n" fits, while
        // "\r\n" is left off and marks the text as truncated. The subtraction cannot wrap, since
        // `counted` passed the cap check above.
        if (remaining <= byteCap - counted) {
          keptEnd = text.size();
        } else {
          truncated = true;
        }
      }
      break;
    }
    line = lineFrom(text, nextStart(text, line));
  }

  // Nothing was kept, as when not even one whole character of the first line fits under the byte
  // cap.
  if (keptEnd <= first.start) return std::nullopt;
  return CappedText{std::string(text.substr(first.start, keptEnd - first.start)), truncated};
}

std::string trimmedCopy(std::string_view text) { return std::string(support::trimWhitespaceAndNewlines(text)); }

}  // namespace

// Checking both texts matters for a replacement that only inserts: its before text is empty but
// its after text is visible.
bool ToolCallBody::hasVisibleContent() const {
  return !support::isBlank(text) || (secondary && !support::isBlank(*secondary));
}

std::optional<CappedText> ToolCallBody::cappedLines(std::string_view text) { return capped(text, false); }

std::optional<CappedText> ToolCallBody::cappedDiff(std::string_view text) { return capped(text, true); }

ToolCallPart::ToolCallPart(std::string callID, std::string name, std::string title, std::string description,
                           std::optional<std::string> argsSummary, ToolCallState state,
                           std::optional<ToolCallBody> body, std::optional<std::int64_t> exitCode,
                           std::optional<std::string> shellCommand,
                           std::optional<FileDenialAliasProof> fileDenialAlias)
    : callID(std::move(callID)),
      name(std::move(name)),
      title(std::move(title)),
      description(std::move(description)),
      argsSummary(std::move(argsSummary)),
      state(state),
      body(std::move(body)),
      exitCode(exitCode),
      fileDenialAlias(std::move(fileDenialAlias)),
      shellCommand_(copyableShellCommand(shellCommand)) {}

// An unfit command is dropped whole, never shortened, so a caller cannot get a partial command.
// 8192 bytes pass and 8193 do not; surrounding white space is kept.
std::optional<std::string> ToolCallPart::copyableShellCommand(const std::optional<std::string>& command) {
  if (!command) return std::nullopt;
  if (command->size() > maxShellCommandBytes) return std::nullopt;
  if (command->find('\0') != std::string::npos) return std::nullopt;
  if (support::isBlank(*command)) return std::nullopt;
  return command;
}

// The rule is not checked again here, because the constructor and the JSON decoder have already
// applied it to the other part's command.
void ToolCallPart::keepShellCommand(const ToolCallPart& other) {
  if (!shellCommand_) shellCommand_ = other.shellCommand_;
}

// The state comes from the argument, not from `presentation`. Name, title, file denial alias and
// spawned subagents also stay as they are here, and an exit code or shell command already present
// wins over the newer one.
ToolCallPart ToolCallPart::applying(const std::optional<ToolCallPart>& presentation, ToolCallState newState) const {
  ToolCallPart result = *this;
  result.state = newState;
  if (!presentation) return result;
  const ToolCallPart& p = *presentation;
  if (canFill(argsSummary, p.argsSummary)) result.argsSummary = p.argsSummary;
  if (canFill(std::optional<std::string>(description), std::optional<std::string>(p.description))) {
    result.description = p.description;
  }
  if (canFill(body, p.body)) result.body = p.body;
  if (!exitCode) result.exitCode = p.exitCode;
  if (!shellCommand_) result.shellCommand_ = p.shellCommand_;
  return result;
}

bool ToolCallPart::canFill(const std::optional<std::string>& existing, const std::optional<std::string>& incoming) {
  if (!existing && !incoming) return true;
  if (existing && incoming && textEquals(*existing, *incoming)) return true;
  const std::string_view trimmedExisting = existing ? support::trimWhitespaceAndNewlines(*existing) : std::string_view{};
  const std::string_view trimmedIncoming = incoming ? support::trimWhitespaceAndNewlines(*incoming) : std::string_view{};
  // "ls " may become "ls", since they differ only at the edges. "ls" may not become "ls -l" or
  // blank, because the last test then finds existing text.
  if (textEquals(trimmedExisting, trimmedIncoming)) return true;
  return trimmedExisting.empty();
}

// An absent incoming body also passes when the existing one shows nothing, so applying() can
// replace such a body with no value.
bool ToolCallPart::canFill(const std::optional<ToolCallBody>& existing, const std::optional<ToolCallBody>& incoming) {
  if (!existing) return true;
  if (incoming && *existing == *incoming) return true;
  return !existing->hasVisibleContent();
}

void ToolCallPart::mergeSpawnedSubagents(const std::optional<std::vector<SubagentRef>>& refs) {
  if (!refs || refs->empty()) return;
  std::vector<SubagentRef> merged = spawnedSubagents_.value_or(std::vector<SubagentRef>{});
  // The search runs over the growing list, so an id repeated within `refs` is merged into the
  // entry just appended: [a] with refs [b, b] becomes [a, b]. Existing entries keep their
  // positions.
  for (const auto& ref : *refs) {
    auto found = std::find_if(merged.begin(), merged.end(),
                              [&](const SubagentRef& entry) { return textEquals(entry.id, ref.id); });
    if (found != merged.end()) {
      *found = SubagentFold::merge(*found, ref);
    } else {
      merged.push_back(ref);
    }
  }
  spawnedSubagents_ = std::move(merged);
}

// " Tool: Read " becomes "Read" and "tool:" alone becomes empty. The prefix is removed once, so
// "tool:tool:x" gives "tool:x".
std::string ToolCallPart::bareName(std::string_view name) {
  std::string_view bare = support::trimWhitespaceAndNewlines(name);
  // Only ASCII letters lower-case to the letters of the prefix, so comparing
  // the first five bytes case-insensitively is the lower-cased comparison.
  constexpr std::string_view prefix = "tool:";
  if (bare.size() >= prefix.size()) {
    bool matches = true;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = bare[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) matches = false;
    }
    if (matches) return trimmedCopy(bare.substr(prefix.size()));
  }
  return std::string(bare);
}

// Name "tool:bash" with title "Bash" gives "bash", because the two differ only in case; with title
// "Run tests" it gives "Run tests". If both are empty, so is the result.
std::string ToolCallPart::primaryTitle(std::string_view name, std::string_view title) {
  std::string bareName = ToolCallPart::bareName(name);
  std::string bareTitle = ToolCallPart::bareName(title);
  if (!bareTitle.empty() && !textEquals(support::toLowercase(bareTitle), support::toLowercase(bareName))) {
    return bareTitle;
  }
  return bareName.empty() ? bareTitle : bareName;
}

support::Json varnToJson(const ToolCallPart& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}

void varnFromJson(const support::Json& json, ToolCallPart& value, const support::JsonOptions& options) {
  // Decoding writes straight into the private field and bypasses the constructor's filter, so the
  // rule must be applied after this call. A command of 9000 bytes is then dropped while the rest
  // of the part still loads.
  support::decodeFields(json, value, options);
  value.shellCommand_ = ToolCallPart::copyableShellCommand(value.shellCommand_);
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(ToolCallBody)
VARN_DOMAIN_DEFINE_RECORD(ToolCallPart)
VARN_DOMAIN_DEFINE_EQUALS(ToolCallPart)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::ToolCallBody)
VARN_DOMAIN_DEFINE_HASH(varn::domain::ToolCallPart)
