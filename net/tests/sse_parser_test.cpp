/*
 * Checks that the event stream parsers give the same result however the bytes are divided between
 * feeds. Small bodies are split in two at each position with a fresh parser per split, since a
 * parser keeps unfinished lines and events between calls. The last two tests replay stored inputs
 * through the fuzzers' own checks.
 */
#include "net/sse_parser.h"

#include <gtest/gtest.h>

#include "net/fuzz/heartbeat_ping_fuzz.h"
#include "net/fuzz/sse_fuzz.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"
#include "support/tests/fuzz_corpus.h"

namespace sse_parser_test {

using varn::net::SseComment;
using varn::net::SseError;
using varn::net::SseEvent;
using varn::net::SseFrame;
using varn::net::SseFrameParser;
using varn::net::SseLineSplitter;
using Lines = std::vector<std::string>;
using Frames = std::vector<SseFrame>;

// An absent field and an empty one differ: `id:` gives an empty string, a frame with no id line
// gives nullopt.
SseEvent event(std::optional<std::string> id, std::optional<std::string> type, std::optional<std::string> data) {
  return SseEvent{std::move(id), std::move(type), std::move(data)};
}

// Whole, and cut at every byte: the same frames.
Frames framesOf(std::string_view body) {
  Frames whole = SseFrameParser().feed(body);
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SseFrameParser parser;
    Frames pieces = parser.feed(body.substr(0, cut));
    for (auto& frame : parser.feed(body.substr(cut))) pieces.push_back(std::move(frame));
    EXPECT_EQ(pieces, whole) << "cut at " << cut;
  }
  return whole;
}

TEST(SseFrameParser, FramesOfTheEventStream) {
  struct Case {
    std::string body;
    Frames frames;
  };
  // At most one space after the colon is dropped, a comment comes out without waiting for a blank
  // line, and a blank line with no field collected makes no event.
  const std::vector<Case> cases = {
      {"data: a\ndata: b\n\n", {event({}, {}, "a\nb")}},
      {"data:x\n\ndata: x\n\ndata:  x\n\n", {event({}, {}, "x"), event({}, {}, "x"), event({}, {}, " x")}},
      {"event: hello\ndata: {}\n\n", {event({}, "hello", "{}")}},
      {"id: 7\n\n", {event("7", {}, {})}},
      {"id:\n\n", {event("", {}, {})}},
      {": heartbeat\n:x\n", {SseComment{" heartbeat"}, SseComment{"x"}}},
      {"data: a\r\n\r\n", {event({}, {}, "a")}},
      {"data\nData: y\nretry: 10\n\n", {}},
      {"data: a\n\n\n\n", {event({}, {}, "a")}},
      {"data:\n\n", {event({}, {}, "")}},
      {"data: a\rb\n\n", {event({}, {}, "a\rb")}},  // a lone CR ends no line here
      {"id: 1\ndata: a\n\ndata: b\n\n", {event("1", {}, "a"), event({}, {}, "b")}},  // no id carried over
      {"data: cut off", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(framesOf(c.body), c.frames) << c.body;
}

TEST(SseLineSplitter, LineEndsWithAndWithoutLoneCarriageReturns) {
  const std::string body = "a\r\nb\rc\n\r\nd";
  auto split = [&](bool crEndsLine, std::size_t cut) {
    SseLineSplitter splitter({.crEndsLine = crEndsLine});
    Lines lines = splitter.feed(std::string_view(body).substr(0, cut));
    for (auto& line : splitter.feed(std::string_view(body).substr(cut))) lines.push_back(line);
    return lines;
  };
  // At cut 2 the CR and LF of the first line end fall into separate feeds and must still count as
  // one end. The final d has no line end, so it is not returned.
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    EXPECT_EQ(split(true, cut), (Lines{"a", "b", "c", ""})) << cut;
    EXPECT_EQ(split(false, cut), (Lines{"a", "b\rc", ""})) << cut;
  }
}

TEST(SseLineSplitter, BoundsRefuseAndSpendTheParser) {
  SseLineSplitter splitter({.maxLineBytes = 4});
  EXPECT_EQ(splitter.feed("abcd\r\nabc"), (Lines{"abcd"}));  // at the bound, CR LF included
  // The abc left from the last feed counts: with de it makes 5 bytes, refused before a line end
  // arrives.
  ASSERT_RAISES(SseError::lineTooLong, splitter.feed("de"));
  EXPECT_THROW(splitter.feed("\n"), varn::support::Error);  // spent

  SseFrameParser parser({.lines = {}, .maxEventBytes = 8});
  EXPECT_EQ(parser.feed("data: 1234\n\n").size(), 1u);
  // 1234 and 5678 with the line feed between them take 9 bytes, over the limit of 8, and are
  // refused before a blank line ends the event.
  ASSERT_RAISES(SseError::eventTooLarge, parser.feed("data: 1234\ndata: 5678\n"));
}

TEST(SseParserCorpus, EveryInputParsesTheSameWholeAndCut) {
  varn::support::testing::replayCorpus("net/tests/corpus/sse", varn::net::fuzzing::checkSse, 4);
}

// The heartbeat's ping test reads relay payloads; its fuzzer's corpus lives
// beside the event stream's.
TEST(HeartbeatPingCorpus, EveryPayloadIsAPingExactlyWhenItsJsonSaysSo) {
  varn::support::testing::replayCorpus("net/tests/corpus/heartbeat_ping", varn::net::fuzzing::checkHeartbeatPing, 8);
}

}  // namespace sse_parser_test
