/*
 * Runs the bridge's readers on arbitrary bytes and reports a broken property by throwing
 * std::logic_error or by letting a reader's own exception escape. For HTTP, one response is read
 * whole and then cut in two, and both outcomes must be equal. For JSON, the input is split into
 * lines, and a line that parses goes through the document readers and then onto a projector state
 * as a journal entry. Parser, decoder and state are made anew within a call.
 */
#include "bridges/happy/agent-socket/fuzz/agent_fuzz.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/agent-socket/agent_bridge_error.h"
#include "bridges/happy/agent-socket/agent_http_response.h"
#include "bridges/happy/agent-socket/agent_projector.h"
#include "bridges/happy/agent-socket/agent_records.h"
#include "support/text.h"

namespace varn::happy::fuzzing {

namespace agent_fuzz {

struct HttpOutcome {
  std::optional<AgentHTTPHeadParser::Head> head;
  std::string refusal;
  std::string body;
  bool done = false;
  bool malformed = false;
  // Compares each field, so anything added to the outcome joins the whole-versus-cut check.
  friend bool operator==(const HttpOutcome&, const HttpOutcome&) = default;
};

// `cut` must not exceed the size, or substr throws. When it equals the size the second part is
// empty, yet it is still fed.
HttpOutcome readResponse(std::string_view bytes, std::size_t cut) {
  HttpOutcome outcome;
  AgentHTTPHeadParser parser;
  std::optional<AgentBodyDecoder> body;
  for (const std::string_view part : {bytes.substr(0, cut), bytes.substr(cut)}) {
    std::optional<std::string> rest;
    try {
      rest = parser.feed(part);
    } catch (const AgentBridgeError& error) {
      outcome.refusal = error.text();
      return outcome;
    }
    if (!rest) continue;
    if (!body) {
      outcome.head = parser.head();
      // Made once, when the head completes. The second part must continue the same decoder, or a
      // chunk spanning the cut would be lost.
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
    // With a declared length of 4 and the body "abcdef", one run may yield six bytes and a cut
    // after "abcd" only four; both are trimmed to "abcd". A negative length counts as 0, since the
    // cast would otherwise make it huge.
    outcome.body.resize(std::min<std::size_t>(outcome.body.size(),
                                              static_cast<std::size_t>(std::max<std::int64_t>(0, body->declaredLength()))));
  }
  if (outcome.malformed && !outcome.done) throw std::logic_error("malformed but not done");
  return outcome;
}

// The refusals the document readers may give.
bool documented(const AgentBridgeError& error) {
  return error.kind() == AgentBridgeErrorCode::malformed &&
         (error.text() == "bootstrap cursor missing" || error.text() == "unsupported JSON value");
}

}  // namespace agent_fuzz

using namespace agent_fuzz;

void checkAgentHttp(support::ByteView data) {
  if (data.empty()) return;
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
  // The first input byte places the cut, from 0 (before everything) to 255 (after everything): 10
  // bytes and a value of 51 give 10 * 51 / 255 = 2.
  const std::size_t cut = bytes.size() * data[0] / 255;
  if (readResponse(bytes, bytes.size()) != readResponse(bytes, cut)) {
    throw std::logic_error("cutting the response changed what it reads to");
  }
}

void checkAgentJson(support::ByteView data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const std::vector<std::string_view> documents = support::splitOn(text, '\n');

  // A seed state, so that entries have something to apply to even when no document is a readable
  // snapshot.
  AgentProjector::State state = AgentProjector::State::make(
      AgentSnapshot::from(*AgentJSON::parse(R"({"cursor":"0"})")), std::string(AgentProjector::kMachineID));
  int entry = 0;
  for (const std::string_view document : documents) {
    (void)AgentHello::make(document);
    const std::optional<AgentJSON> json = AgentJSON::parse(document);
    if (!json) continue;
    if (AgentJSON::fromJson(json->toJson()) != *json) throw std::logic_error("a value that does not round-trip");
    try {
      (void)AgentConfig::from(*json);
      (void)AgentQuestion::from(*json);
      (void)AgentSnapshotAgent::from(*json);
      (void)AgentWorkspace::from(*json);
      if (entry == 0) {
        // The first document that parses is the bootstrap.
        const AgentSnapshot snapshot = AgentSnapshot::from(*json);
        // Reached only once the snapshot has been read; a refusal before this point leaves the
        // earlier state in place.
        state = AgentProjector::State::make(snapshot, std::string(AgentProjector::kMachineID));
        (void)AgentProjector::initialChanges(state);
      }
    } catch (const AgentBridgeError& error) {
      if (!documented(error)) throw;
    }
    ++entry;
    // Every document is also a journal entry, once under the event name "message".
    const std::string cursor = "c" + std::to_string(1000 + entry);
    // This loop stands outside the try block, so an exception from the projector fails the check
    // whatever its text.
    for (const std::optional<std::string>& type : {std::optional<std::string>(), std::optional<std::string>("message")}) {
      if (const auto envelope = AgentEventEnvelope::make(cursor, type, std::string(document))) {
        (void)AgentProjector::applyEnvelope(*envelope, state);
      }
    }
  }
  (void)AgentProjector::initialChanges(state);
}

}  // namespace varn::happy::fuzzing
