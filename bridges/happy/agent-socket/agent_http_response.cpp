/*
 * Reads an HTTP response from bytes that arrive in pieces of any size. The head parser gathers
 * input up to the blank line, parses the status and headers, and returns whatever followed as the
 * start of the body. The body decoder chooses its framing once, from headers keyed by lower-case
 * name, and turns each later run into body segments, keeping incomplete chunked input between
 * calls. An oversized head throws, whereas bad chunk framing sets a flag and ends decoding.
 */
#include "bridges/happy/agent-socket/agent_http_response.h"

#include <limits>

#include "bridges/happy/agent-socket/agent_bridge_error.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::happy {

namespace {

int digitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  // The base decides which letters count: 'a' is 10, valid in base 16 but -1 in base 10.
  return value >= 0 && value < base ? value : -1;
}

// An optional sign, then one or more digits of `base`, nothing else; none on
// overflow.
std::optional<std::int64_t> parseInteger(std::string_view text, int base) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // The magnitude is gathered unsigned, and a negative number may reach 2^63, one more than a
  // positive one.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (const char c : text) {
    const int digit = digitValue(c, base);
    if (digit < 0) return std::nullopt;
    // Tests before multiplying, so `value` never wraps. At 922337203685477580 in base 10 a further
    // digit 7 still fits the positive limit, while 8 gives none.
    if (value > (limit - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  // A magnitude of 2^63 has no positive int64 counterpart to negate, so the minimum is returned
  // directly.
  if (negative) return value == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                          : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

// Yields one piece more than there are separators, so even empty text gives one empty line and
// `lines.front()` in `parse` is valid. The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> splitCRLF(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find("\r\n", start);
    if (at == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, at - start));
    start = at + 2;
  }
}

// The next word of `line` from `at`, after a run of spaces.
std::string_view nextWord(std::string_view line, std::size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  // `at` is left just past the word, so the next call carries on from there; at the end of the
  // line the word is empty.
  return line.substr(start, at - start);
}

}  // namespace

// --- the head ------------------------------------------------------------------------------

std::optional<std::pair<std::size_t, std::size_t>> AgentHTTPHeadParser::find(std::string_view pattern,
                                                                             std::string_view data,
                                                                             std::size_t from) {
  if (pattern.empty() || pattern.size() > data.size() || from > data.size()) return std::nullopt;
  const std::size_t at = data.find(pattern, from);
  if (at == std::string_view::npos) return std::nullopt;
  // The pair is the match's start and the position just after it: the head ends at the first, the
  // body begins at the second.
  return std::make_pair(at, at + pattern.size());
}

AgentHTTPHeadParser::Head AgentHTTPHeadParser::parse(std::string_view raw) {
  const std::string text = support::sanitizeUtf8(raw);
  const std::vector<std::string_view> lines = splitCRLF(text);
  Head head;
  std::size_t at = 0;
  const std::string_view statusLine = lines.front();
  const std::string_view version = nextWord(statusLine, at);
  const std::string_view status = nextWord(statusLine, at);
  // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". A status that is no integer,
  // or doesn't fit an int, becomes 0 and the reason is still kept.
  if (!version.empty() && !status.empty()) {
    const std::optional<std::int64_t> code = parseInteger(status, 10);
    head.status = code && *code >= std::numeric_limits<int>::min() && *code <= std::numeric_limits<int>::max()
                      ? static_cast<int>(*code)
                      : 0;
    while (at < statusLine.size() && statusLine[at] == ' ') ++at;
    head.reason = std::string(statusLine.substr(at));
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    // A line without a colon is skipped, not treated as an error.
    if (colon == std::string_view::npos) continue;
    // Lower-case names let the body decoder look headers up by one spelling. When a name repeats,
    // the last value wins.
    head.headers.insert_or_assign(support::toLowercase(lines[i].substr(0, colon)),
                                  std::string(support::trimWhitespace(lines[i].substr(colon + 1))));
  }
  return head;
}

std::optional<std::string> AgentHTTPHeadParser::feed(std::string_view chunk) {
  // Once the head is parsed, later chunks pass through unchanged, so the caller can keep feeding
  // everything here. Before that the result is none, and an empty string means the head ended
  // exactly with the chunk.
  if (head_) return std::string(chunk);
  // Search only where the blank line can newly end: the last three bytes
  // already held and the new chunk.
  const std::size_t from = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
  buffer_.append(chunk);
  const auto end = find("\r\n\r\n", buffer_, from);
  if (!end) {
    if (buffer_.size() > kMaxHeadBytes) throw AgentBridgeError::malformed("response head too large");
    return std::nullopt;
  }
  // The blank line may arrive in the same chunk that exceeds the limit, so a completed head is
  // measured as well.
  if (end->first > kMaxHeadBytes) throw AgentBridgeError::malformed("response head too large");
  head_ = parse(std::string_view(buffer_).substr(0, end->first));
  std::string rest = buffer_.substr(end->second);
  buffer_.clear();
  buffer_.shrink_to_fit();
  return rest;
}

// --- the body ------------------------------------------------------------------------------

AgentBodyDecoder::AgentBodyDecoder(const std::map<std::string, std::string>& headers) {
  // Chunked coding is looked for first, so a content length sent beside it is ignored.
  if (const auto coding = headers.find("transfer-encoding");
      coding != headers.end() && coding->second.find("chunked") != std::string::npos) {
    mode_ = Mode::chunked;
    return;
  }
  if (const auto length = headers.find("content-length"); length != headers.end()) {
    const std::string_view text = support::trimWhitespace(length->second);
    if (const std::optional<std::int64_t> value = parseInteger(text, 10)) {
      mode_ = Mode::contentLength;
      declared_ = *value;
      // A declared length of zero or less means no body, so the decoder is finished before any
      // input.
      done_ = declared_ <= 0;
      return;
    }
  }
  // Reached with no length header or one that isn't an integer. `feed` never sets `done_` in this
  // mode; the body lasts as long as the caller has input.
  mode_ = Mode::untilClose;
}

// Also sets `done_`, so later runs are ignored. Segments decoded earlier in the same `feed` call
// are still returned.
void AgentBodyDecoder::fail() {
  malformed_ = true;
  done_ = true;
  pending_.clear();
}

std::vector<std::string> AgentBodyDecoder::feed(std::string_view run) {
  std::vector<std::string> segments;
  if (done_ || run.empty()) return segments;
  switch (mode_) {
    case Mode::contentLength:
      received_ += static_cast<std::int64_t>(run.size());
      done_ = received_ >= declared_;
      segments.emplace_back(run);
      return segments;
    case Mode::untilClose:
      segments.emplace_back(run);
      return segments;
    case Mode::chunked:
      break;
  }
  pending_.append(run);
  // `rest` is a view into `pending_`, so the loop only advances `consumed` and the used bytes are
  // erased once at the end.
  std::size_t consumed = 0;
  while (!done_) {
    const std::string_view rest = std::string_view(pending_).substr(consumed);
    // Two fields encode three states: expecting with 0 remaining is a size line, not expecting is
    // chunk data, and expecting with 1 remaining is the line end after the data. "5", CR LF,
    // "hello", CR LF, "0", CR LF passes through them once, emits "hello" and finishes at the zero.
    if (expectingSizeLine_ && chunkRemaining_ == 0) {
      const std::size_t lineEnd = rest.find("\r\n");
      if (lineEnd == std::string_view::npos) {
        // Without this bound, input that never ends its size line would pile up in `pending_`.
        if (rest.size() > kMaxSizeLineBytes) fail();
        break;
      }
      if (lineEnd > kMaxSizeLineBytes) {
        fail();
        break;
      }
      const std::string line = support::sanitizeUtf8(rest.substr(0, lineEnd));
      consumed += lineEnd + 2;
      // The first non-empty run between semicolons; extensions after it are dropped.
      std::string_view sizeText = line;
      for (const std::string_view piece : support::splitOn(line, ';')) {
        if (!piece.empty()) {
          sizeText = piece;
          break;
        }
      }
      // The size is hexadecimal: "1A;name=value" is cut to "1A", which is 26 bytes.
      const std::optional<std::int64_t> size = parseInteger(support::trimWhitespace(sizeText), 16);
      if (!size || *size < 0 || *size > kMaxChunkBytes) {
        fail();
        break;
      }
      if (*size == 0) {
        done_ = true;  // the last chunk; trailer lines are not read
        break;
      }
      chunkRemaining_ = *size;
      expectingSizeLine_ = false;
    } else if (!expectingSizeLine_) {
      // A chunk is emitted only when all its data is held, so each segment is one whole chunk
      // however the input was split.
      if (rest.size() < static_cast<std::size_t>(chunkRemaining_)) break;
      segments.emplace_back(rest.substr(0, static_cast<std::size_t>(chunkRemaining_)));
      consumed += static_cast<std::size_t>(chunkRemaining_);
      chunkRemaining_ = 1;
      expectingSizeLine_ = true;
    } else {
      if (rest.size() < 2) break;
      consumed += 2;  // the CR LF after the chunk's data, not looked at
      chunkRemaining_ = 0;
    }
  }
  if (done_) {
    pending_.clear();
  } else {
    // Keeps the unfinished size line, chunk data or line end for the next call to complete.
    pending_.erase(0, consumed);
  }
  return segments;
}

}  // namespace varn::happy
