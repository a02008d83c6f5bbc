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

std::vector<std::string> SseLineSplitter::feed(std::string_view segment) {
  std::vector<std::string> lines;
  feed(segment, [&lines](std::string&& line) { lines.push_back(std::move(line)); });
  return lines;
}

void SseLineSplitter::feed(std::string_view segment, const std::function<void(std::string&&)>& onLine) {
  if (spent_) support::raise(SseError::lineTooLong, "the stream already broke its line limit");
  const std::string_view ends = options_.crEndsLine ? std::string_view("\r\n") : std::string_view("\n");
  while (!segment.empty()) {
    if (afterCR_ && segment.front() == '\n') {
      // The LF of a CR LF whose CR already ended the line.
      segment.remove_prefix(1);
      afterCR_ = false;
      continue;
    }
    afterCR_ = false;
    const auto end = segment.find_first_of(ends);
    const auto piece = end == std::string_view::npos ? segment.size() : end;
    if (buffer_.size() + piece > options_.maxLineBytes + 1) fail();
    buffer_.append(segment.substr(0, piece));
    // A waiting line may hold one byte more than the bound only when that byte
    // is a CR that a LF may still turn into a line end.
    if (buffer_.size() > options_.maxLineBytes && (options_.crEndsLine || buffer_.back() != '\r')) fail();
    if (end == std::string_view::npos) break;
    if (segment[end] == '\r') {
      afterCR_ = true;
    } else if (!buffer_.empty() && buffer_.back() == '\r') {
      buffer_.pop_back();
    }
    if (buffer_.size() > options_.maxLineBytes) fail();
    std::string line = std::move(buffer_);
    buffer_.clear();
    segment.remove_prefix(end + 1);
    onLine(std::move(line));
  }
}

SseFrameParser::SseFrameParser() : SseFrameParser(Options{}) {}

SseFrameParser::SseFrameParser(Options options) : options_(options), lines_(options.lines) {}

std::vector<SseFrame> SseFrameParser::feed(std::string_view segment) {
  if (spent_) support::raise(SseError::eventTooLarge, "the stream already broke its limits");
  std::vector<SseFrame> frames;
  try {
    lines_.feed(segment, [&](std::string&& line) { processLine(line, frames); });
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
