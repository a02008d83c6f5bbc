/*
 * Pins how a response is read in two stages: the head parser collects bytes up to the blank line,
 * and the body decoder then picks a framing from the headers and hands out segments. The tests
 * feed both in pieces as well as whole, since a socket may split the bytes anywhere, and they
 * cover limits and unreadable framing.
 */
#include <gtest/gtest.h>

#include "bridges/happy/agent-socket/agent_bridge_error.h"
#include "bridges/happy/agent-socket/agent_http_response.h"

namespace varn::happy {
namespace agent_http_response_test {

using Head = AgentHTTPHeadParser::Head;
using Headers = std::map<std::string, std::string>;

// A status that is missing, not a number or too large for an int reads as 0 instead of throwing.
// Runs of spaces before the status and the reason are skipped, but spaces inside or after the
// reason are kept.
TEST(AgentHTTPHeadParser, ParsesStatusLinesAndHeaderLines) {
  const struct {
    std::string_view line;
    int status;
    std::string reason;
  } lines[] = {
      {"HTTP/1.1 204 No Content", 204, "No Content"},
      {"HTTP/1.1 200", 200, ""},
      {"HTTP/1.1  404   Not  Found ", 404, "Not  Found "},
      {"HTTP/1.1 OK fine", 0, "fine"},
      {"HTTP/1.1 +201 Created", 201, "Created"},
      {"HTTP/1.1", 0, ""},
      {"", 0, ""},
      {"HTTP/1.1 99999999999999999999 x", 0, "x"},
  };
  for (const auto& c : lines) {
    const Head head = AgentHTTPHeadParser::parse(c.line);
    EXPECT_EQ(head.status, c.status) << c.line;
    EXPECT_EQ(head.reason, c.reason) << c.line;
  }
  // Names are lowercased but not trimmed, hence the key "x-c " with its space. Values lose outer
  // spaces and tabs, the first colon splits the line, the last duplicate wins, and a line without
  // a colon is dropped, which leaves four keys.
  const Head head = AgentHTTPHeadParser::parse(
      "HTTP/1.1 200 OK\r\nContent-Length:  12 \r\nX-A: one\r\nx-a: two\r\nno colon\r\nX-B:a:b\r\nX-C :\tc\t");
  EXPECT_EQ(head.headers.at("content-length"), "12");
  EXPECT_EQ(head.headers.at("x-a"), "two");
  EXPECT_EQ(head.headers.at("x-b"), "a:b");
  EXPECT_EQ(head.headers.at("x-c "), "c");
  EXPECT_EQ(head.headers.size(), 4u);
}

TEST(AgentHTTPHeadParser, WaitsForTheBlankLineAndGivesTheBytesAfterIt) {
  AgentHTTPHeadParser parser;
  // The blank line is split over three feeds here; no value comes back until its last byte has
  // arrived.
  EXPECT_FALSE(parser.feed("HTTP/1.1 200 OK\r"));
  EXPECT_FALSE(parser.feed("\nA: b\r\n\r"));
  EXPECT_EQ(parser.feed("\nbody"), "body");
  ASSERT_TRUE(parser.head());
  EXPECT_EQ(parser.head()->headers.at("a"), "b");
  EXPECT_EQ(parser.feed("more"), "more");

  AgentHTTPHeadParser exact;
  // An empty string, not a missing value: the head is complete and no body byte followed it.
  EXPECT_EQ(exact.feed("HTTP/1.1 200 OK\r\n\r\n"), "");

  AgentHTTPHeadParser flood;
  // One line is 7 + 1000 + 2 = 1009 bytes, so the loop offers about 100 kB of head without a blank
  // line, and the parser must refuse before the end.
  const std::string line = "X-Pad: " + std::string(1000, 'a') + "\r\n";
  bool refused = false;
  try {
    for (int i = 0; i < 100; ++i) (void)flood.feed(i == 0 ? "HTTP/1.1 200 OK\r\n" + line : line);
  } catch (const AgentBridgeError& error) {
    refused = true;
    EXPECT_EQ(error, AgentBridgeError::malformed("response head too large"));
  }
  EXPECT_TRUE(refused);
}

std::vector<std::string> feedBytewise(AgentBodyDecoder& decoder, std::string_view bytes) {
  std::vector<std::string> segments;
  for (const char c : bytes) {
    for (std::string& segment : decoder.feed(std::string_view(&c, 1))) segments.push_back(std::move(segment));
  }
  return segments;
}

// Chunked framing wins over a content length, and its name is matched in lower case only. A length
// of zero or less is done before any byte is fed, and an unreadable one falls back to reading
// until close.
TEST(AgentBodyDecoder, ChoosesItsModeFromTheHeaders) {
  using Mode = AgentBodyDecoder::Mode;
  const struct {
    std::map<std::string, std::string> headers;
    Mode mode;
    bool doneAtOnce;
  } cases[] = {
      {{{"transfer-encoding", "gzip, chunked"}, {"content-length", "5"}}, Mode::chunked, false},
      {{{"transfer-encoding", "CHUNKED"}}, Mode::untilClose, false},
      {{{"content-length", " 12 "}}, Mode::contentLength, false},
      {{{"content-length", "0"}}, Mode::contentLength, true},
      {{{"content-length", "-3"}}, Mode::contentLength, true},
      {{{"content-length", "x"}}, Mode::untilClose, false},
      {{{"content-length", ""}}, Mode::untilClose, false},
      {{}, Mode::untilClose, false},
  };
  for (const auto& c : cases) {
    const AgentBodyDecoder decoder(c.headers);
    EXPECT_EQ(decoder.mode(), c.mode);
    EXPECT_EQ(decoder.done(), c.doneAtOnce);
  }
  AgentBodyDecoder counted(Headers{{"content-length", "4"}});
  EXPECT_EQ(counted.feed("ab"), std::vector<std::string>{"ab"});
  EXPECT_FALSE(counted.done());
  EXPECT_EQ(counted.feed("cdef"), std::vector<std::string>{"cdef"});  // past the length, given whole
  EXPECT_TRUE(counted.done());
  EXPECT_TRUE(counted.feed("more").empty());
}

TEST(AgentBodyDecoder, GivesWholeChunksFedOneByteAtATime) {
  AgentBodyDecoder decoder(Headers{{"transfer-encoding", "chunked"}});
  // The extension after ";" is ignored, and the trailer lines are consumed without becoming a
  // segment.
  const std::vector<std::string> segments =
      feedBytewise(decoder, "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\ntrailer: x\r\n\r\n");
  EXPECT_EQ(segments, (std::vector<std::string>{"hello", " world"}));
  EXPECT_TRUE(decoder.done());
  EXPECT_FALSE(decoder.malformed());

  AgentBodyDecoder leading(Headers{{"transfer-encoding", "chunked"}});
  EXPECT_EQ(leading.feed(";;3\r\nabc\r\n"), std::vector<std::string>{"abc"});
  // Not done yet, as no zero-sized chunk has arrived.
  EXPECT_FALSE(leading.done());
}

// An unreadable or negative chunk size, an endless size line or a chunk past
// the cap is malformed; the body never counts as complete.
TEST(AgentBodyDecoder, RefusesChunkFramingItCannotRead) {
  // Chunk sizes are hexadecimal in HTTP, so "2000000" announces 33,554,432 bytes and is refused on
  // the size line alone, before any data.
  const std::string_view bodies[] = {
      "zz\r\nabc\r\n",
      "\r\n",
      "-5\r\nabcde\r\n",
      ";\r\n",
      "2000000\r\n",
  };
  for (const std::string_view body : bodies) {
    AgentBodyDecoder decoder(Headers{{"transfer-encoding", "chunked"}});
    EXPECT_TRUE(decoder.feed(body).empty()) << body;
    EXPECT_TRUE(decoder.malformed()) << body;
    // done() also turns true for a malformed body, so a caller has to look at malformed() before
    // taking the body as complete.
    EXPECT_TRUE(decoder.done()) << body;
  }
  AgentBodyDecoder endless(Headers{{"transfer-encoding", "chunked"}});
  (void)endless.feed("3\r\nabc\r\n");
  (void)endless.feed(std::string(AgentBodyDecoder::kMaxSizeLineBytes + 1, '1'));
  EXPECT_TRUE(endless.malformed());
}

}  // namespace agent_http_response_test
}  // namespace varn::happy
