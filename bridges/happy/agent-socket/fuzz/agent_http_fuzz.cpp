/*
 * Checks that an HTTP response reads the same whether it arrives in one run or two.
 * checkAgentHttp() takes the cut position from the first input byte and calls readResponse()
 * twice; that function drives the head parser until the head is complete, then hands the remaining
 * bytes to a body decoder. A refused head is a valid outcome, while a broken bound or a difference
 * between the readings is thrown as std::logic_error.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bridges/happy/agent-socket/agent_bridge_error.h"
#include "bridges/happy/agent-socket/agent_http_response.h"
#include "bridges/happy/agent-socket/fuzz/agent_fuzz.h"

namespace varn::happy::fuzzing {

namespace agent_http_fuzz {

struct HttpOutcome {
  std::optional<AgentHTTPHeadParser::Head> head;
  std::string refusal;
  std::string body;
  bool done = false;
  bool malformed = false;
  friend bool operator==(const HttpOutcome&, const HttpOutcome&) = default;
};

HttpOutcome readResponse(std::string_view bytes, std::size_t cut) {
  HttpOutcome outcome;
  AgentHTTPHeadParser parser;
  std::optional<AgentBodyDecoder> body;
  for (const std::string_view part : {bytes.substr(0, cut), bytes.substr(cut)}) {
    std::optional<std::string> rest;
    try {
      rest = parser.feed(part);
    } catch (const AgentBridgeError& error) {
      // Keeping the text makes both readings refuse in the same words; the fields filled from the
      // body stay at their defaults.
      outcome.refusal = error.text();
      return outcome;
    }
    // No value means the head is still incomplete. An empty string is different: the head has
    // ended and the decoder is due, even without body bytes.
    if (!rest) continue;
    if (!body) {
      outcome.head = parser.head();
      body.emplace(parser.head()->headers);
    }
    for (const std::string& segment : body->feed(*rest)) {
      if (body->mode() == AgentBodyDecoder::Mode::chunked &&
          static_cast<std::int64_t>(segment.size()) > AgentBodyDecoder::kMaxChunkBytes) {
        throw std::logic_error("a chunk over the bound");
      }
      outcome.body += segment;
    }
    outcome.done = body->done();
    outcome.malformed = body->malformed();
  }
  // Bytes past a declared length come with the run that holds them, so how
  // many of them arrive depends on the cut; the declared part does not.
  if (body && body->mode() == AgentBodyDecoder::Mode::contentLength) {
    outcome.body.resize(std::min<std::size_t>(outcome.body.size(),
                                              static_cast<std::size_t>(std::max<std::int64_t>(0, body->declaredLength()))));
  }
  if (outcome.malformed && !outcome.done) throw std::logic_error("malformed but not done");
  return outcome;
}

}  // namespace agent_http_fuzz

using namespace agent_http_fuzz;

void checkAgentHttp(support::ByteView data) {
  // The first byte is spent on the cut, so an empty input has nothing to read and would make the
  // size below wrap around.
  if (data.empty()) return;
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
  const std::size_t cut = bytes.size() * data[0] / 255;
  if (readResponse(bytes, bytes.size()) != readResponse(bytes, cut)) {
    throw std::logic_error("cutting the response changed what it reads to");
  }
}

}  // namespace varn::happy::fuzzing
