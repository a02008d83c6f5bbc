#include "net/sse_parser.h"

#include <utility>

#include "support/error.h"

namespace varn::net {

SseLineSplitter::SseLineSplitter() : SseLineSplitter(Options{}) {}

SseLineSplitter::SseLineSplitter(Options options) : options_(options) {}

void SseLineSplitter::fail() {
  spent_ = true;
  buffer_.clear();
  support::raise(SseError::lineTooLong, "a line passed " + std::to_string(options_.maxLineBytes) + " bytes");
}

namespace {

// The first line end in `text`: a plain loop for the few bytes of a small
// segment (a stream read a byte at a time must not pay a library call per
// byte), the library's search for the rest.
std::size_t findLineEnd(std::string_view text, bool crEndsLine) {
  if (text.size() <= 16) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' || (crEndsLine && text[i] == '\r')) return i;
    }
    return std::string_view::npos;
  }
  return crEndsLine ? text.find_first_of("\r\n") : text.find('\n');
}

}  // namespace

template <class OnLine>
void SseLineSplitter::split(std::string_view segment, OnLine&& onLine) {
  if (spent_) support::raise(SseError::lineTooLong, "the stream already broke its line limit");
  // Empties the buffer once its line is handled, also when the handler throws.
  struct Consumed {
    std::string& buffer;
    ~Consumed() { buffer.clear(); }
  };
  while (!segment.empty()) {
    if (afterCR_ && segment.front() == '\n') {
      // The LF of a CR LF whose CR already ended the line.
      segment.remove_prefix(1);
      afterCR_ = false;
      continue;
    }
    afterCR_ = false;
    const std::size_t end = findLineEnd(segment, options_.crEndsLine);
    if (end == std::string_view::npos) {
      if (buffer_.size() + segment.size() > options_.maxLineBytes + 1) fail();
      if (segment.size() == 1) {
        buffer_.push_back(segment.front());
      } else {
        buffer_.append(segment);
      }
      // A waiting line may hold one byte more than the bound only when that
      // byte is a CR that a LF may still turn into a line end.
      if (buffer_.size() > options_.maxLineBytes && (options_.crEndsLine || buffer_.back() != '\r')) fail();
      return;
    }
    if (buffer_.size() + end > options_.maxLineBytes + 1) fail();
    std::string_view line = segment.substr(0, end);
    if (!buffer_.empty()) {
      buffer_.append(line);
      line = buffer_;
    }
    if (segment[end] == '\r') {
      afterCR_ = true;
    } else if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.size() > options_.maxLineBytes) fail();
    segment.remove_prefix(end + 1);
    const Consumed consumed{buffer_};
    onLine(line);
  }
}

std::vector<std::string> SseLineSplitter::feed(std::string_view segment) {
  std::vector<std::string> lines;
  split(segment, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

void SseLineSplitter::feed(std::string_view segment, const std::function<void(std::string&&)>& onLine) {
  split(segment, [&onLine](std::string_view line) { onLine(std::string(line)); });
}

SseFrameParser::SseFrameParser() : SseFrameParser(Options{}) {}

SseFrameParser::SseFrameParser(Options options) : options_(options), lines_(options.lines) {}

std::vector<SseFrame> SseFrameParser::feedLines(std::string_view segment) {
  if (spent_) support::raise(SseError::eventTooLarge, "the stream already broke its limits");
  std::vector<SseFrame> frames;
  try {
    lines_.split(segment, [&](std::string_view line) { processLine(line, frames); });
  } catch (...) {
    spent_ = true;
    throw;
  }
  return frames;
}

void SseFrameParser::processLine(std::string_view line, std::vector<SseFrame>& frames) {
  if (line.empty()) {
    if (dataLines_.empty() && !id_ && !type_) return;
    SseEvent event{std::move(id_), std::move(type_), std::nullopt};
    if (!dataLines_.empty()) {
      std::string data;
      data.reserve(dataBytes_ + dataLines_.size());
      for (std::size_t i = 0; i < dataLines_.size(); ++i) {
        if (i > 0) data.push_back('\n');
        data.append(dataLines_[i]);
      }
      event.data = std::move(data);
    }
    id_.reset();
    type_.reset();
    dataLines_.clear();
    dataBytes_ = 0;
    frames.emplace_back(std::move(event));
    return;
  }
  if (line.front() == ':') {
    frames.emplace_back(SseComment{std::string(line.substr(1))});
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const auto name = line.substr(0, colon);
  auto value = line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (name == "id") {
    id_ = std::string(value);
  } else if (name == "event") {
    type_ = std::string(value);
  } else if (name == "data") {
    dataBytes_ += value.size() + 1;
    if (dataBytes_ > options_.maxEventBytes) {
      dataLines_.clear();
      dataBytes_ = 0;
      support::raise(SseError::eventTooLarge,
                     "an event's data passed " + std::to_string(options_.maxEventBytes) + " bytes");
    }
    dataLines_.emplace_back(value);
  }
}

}  // namespace varn::net
