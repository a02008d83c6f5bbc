#pragma once
// Server-sent events: the body of a "text/event-stream" response cut into
// lines, and lines into frames.
//
// Two layers, because peers read the format differently:
//   - `SseLineSplitter` cuts body segments into lines. A line ends at LF, or
//     at CR LF (the CR dropped); with `crEndsLine` a lone CR ends a line too
//     (the HTML standard's rule; a CR LF split across two segments still ends
//     one line, not two).
//   - `SseFrameParser` turns lines into frames: a comment (the text after the
//     leading colon, nothing trimmed) or an event (optional id, optional event
//     name, optional data: the data lines joined by LF). An empty line
//     dispatches the event being built when it has data, an id or a name;
//     "id", "event" and "data" are the only fields, matched exactly; one space
//     after the field's colon is dropped; a line without a colon is ignored.
//     The id is not remembered across events.
// A reader that wants only lines (one JSON document per "data: " line) uses
// the splitter alone.
//
// Bounds: a line longer than `maxLineBytes`, or an event whose data lines
// together pass `maxEventBytes`, is refused with `SseError::lineTooLong` /
// `eventTooLarge` and the parser is spent: the stream it reads is broken and
// its reader ends it. Text is kept as bytes; callers that show or store it
// pass it through support::sanitizeUtf8.
//
// Plain values owned by the one task that reads a stream; no locks, no I/O.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/enum_names.h"

namespace varn::net {

VARN_ENUM(SseError, lineTooLong, eventTooLarge)

class SseLineSplitter {
 public:
  struct Options {
    bool crEndsLine = false;
    std::size_t maxLineBytes = 8 * 1024 * 1024;
  };

  SseLineSplitter();
  explicit SseLineSplitter(Options options);

  // The lines `segment` completes, in order, without their line ends. Bytes of
  // an unfinished line wait for the next segment. Throws `lineTooLong`.
  std::vector<std::string> feed(std::string_view segment);
  // The same, handing each line to `onLine` as soon as it is complete, so a
  // refusal comes after every line before it was handled.
  void feed(std::string_view segment, const std::function<void(std::string&&)>& onLine);
  // Bytes waiting for the rest of their line.
  std::size_t pendingBytes() const noexcept { return buffer_.size(); }

 private:
  friend class SseFrameParser;
  // The work of `feed`: each line as a view, valid during the call only (into
  // the segment when the line lies whole in it, else into the buffer, which
  // keeps its capacity from line to line).
  template <class OnLine>
  void split(std::string_view segment, OnLine&& onLine);
  // Takes one byte that neither ends a line nor brings the line to its bound
  // (false, nothing done, for any other byte): a stream read a byte at a time
  // costs no more per byte than the append.
  bool absorb(char byte) {
    if (byte == '\n' || (byte == '\r' && options_.crEndsLine) || buffer_.size() >= options_.maxLineBytes || spent_) {
      return false;
    }
    afterCR_ = false;
    buffer_.push_back(byte);
    return true;
  }
  [[noreturn]] void fail();

  Options options_;
  std::string buffer_;
  bool afterCR_ = false;  // the last byte seen ended a line with CR
  bool spent_ = false;
};

struct SseComment {
  std::string text;
  friend bool operator==(const SseComment&, const SseComment&) = default;
};

struct SseEvent {
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<std::string> data;
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

using SseFrame = std::variant<SseComment, SseEvent>;

class SseFrameParser {
 public:
  struct Options {
    SseLineSplitter::Options lines{};
    std::size_t maxEventBytes = 16 * 1024 * 1024;
  };

  SseFrameParser();
  explicit SseFrameParser(Options options);

  // The frames `segment` completes, in order. Throws `lineTooLong` or
  // `eventTooLarge`.
  std::vector<SseFrame> feed(std::string_view segment) {
    if (segment.size() == 1 && !spent_ && lines_.absorb(segment.front())) return {};
    return feedLines(segment);
  }
  // Handles one complete line (without its line end).
  void processLine(std::string_view line, std::vector<SseFrame>& frames);

 private:
  std::vector<SseFrame> feedLines(std::string_view segment);

  Options options_;
  SseLineSplitter lines_;
  std::optional<std::string> id_;
  std::optional<std::string> type_;
  std::vector<std::string> dataLines_;
  std::size_t dataBytes_ = 0;
  bool spent_ = false;
};

}  // namespace varn::net
