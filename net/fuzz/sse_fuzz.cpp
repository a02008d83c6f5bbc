/*
 * Parses one input twice, once whole and once cut in the middle, and throws std::logic_error when
 * the results differ. Each run feeds both the frame parser and a bare line splitter, so a
 * difference in either shows.
 */
#include "net/fuzz/sse_fuzz.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "net/sse_parser.h"
#include "support/error.h"

namespace varn::net::fuzzing {

namespace {

struct Outcome {
  std::vector<SseFrame> frames;
  std::vector<std::string> lines;
  std::string error;
};

// Small bounds so that the fuzzer reaches them.
Outcome run(std::string_view body, std::size_t cut, bool crEndsLine) {
  Outcome outcome;
  SseFrameParser::Options options{.lines = {.crEndsLine = crEndsLine, .maxLineBytes = 64}, .maxEventBytes = 96};
  SseFrameParser parser(options);
  SseLineSplitter splitter(options.lines);
  try {
    for (auto part : {body.substr(0, cut), body.substr(cut)}) {
      for (auto& frame : parser.feed(part)) outcome.frames.push_back(std::move(frame));
    }
  } catch (const support::Error& e) {
    outcome.error = e.code();
  }
  try {
    for (auto part : {body.substr(0, cut), body.substr(cut)}) {
      for (auto& line : splitter.feed(part)) outcome.lines.push_back(std::move(line));
    }
  } catch (const support::Error& e) {
    // The slash keeps the two refusals apart: a parser code alone reads "x", a splitter code alone
    // "/x", both "x/y".
    outcome.error += "/" + e.code();
  }
  // A refusal throws away what the refused segment completed, and where the
  // cut falls decides which segment that is: after one, only the refusal counts.
  if (!outcome.error.empty()) {
    outcome.frames.clear();
    outcome.lines.clear();
  }
  return outcome;
}

}  // namespace

void checkSse(support::ByteView data) {
  if (data.empty()) return;
  // The low bit of the first byte picks the line-end mode and the rest is the stream, so a
  // one-byte input tests an empty body.
  const bool crEndsLine = (data[0] & 1) != 0;
  const std::string_view body(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
  const auto whole = run(body, body.size(), crEndsLine);
  // A body of 5 bytes is fed as 2 and 3; the whole run above feeds all 5 and then an empty part.
  const auto cut = run(body, body.size() / 2, crEndsLine);
  if (whole.frames != cut.frames || whole.lines != cut.lines || whole.error != cut.error) {
    throw std::logic_error("cutting the stream changed what it parses to");
  }
  for (const auto& line : whole.lines) {
    // The same 64 as maxLineBytes in run; the two must change together.
    if (line.size() > 64) throw std::logic_error("a line past its bound");
    if (line.find('\n') != std::string::npos) throw std::logic_error("a line end inside a line");
  }
}

}  // namespace varn::net::fuzzing
