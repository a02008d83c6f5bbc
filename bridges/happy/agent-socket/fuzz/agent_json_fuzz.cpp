/*
 * Feeds newline-separated documents to the JSON readers and the projector. The first document that
 * parses is also tried as the snapshot that replaces the seed state; it and the later ones are
 * then applied as journal entries on that same state, so the order of lines matters. Only the
 * refusal named in documented() is tolerated; other exceptions leave checkAgentJson() and fail the
 * input.
 */
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/agent-socket/agent_bridge_error.h"
#include "bridges/happy/agent-socket/agent_projector.h"
#include "bridges/happy/agent-socket/agent_records.h"
#include "bridges/happy/agent-socket/fuzz/agent_fuzz.h"
#include "support/json_library.h"
#include "support/text.h"

namespace varn::happy::fuzzing {

namespace agent_json_fuzz {

// The refusal the document readers may give.
bool documented(const AgentBridgeError& error) {
  // Matches the exact text, so rewording that refusal in the reader has to be mirrored here.
  return error.kind() == AgentBridgeErrorCode::malformed && error.text() == "bootstrap cursor missing";
}

}  // namespace agent_json_fuzz

using namespace agent_json_fuzz;

void checkAgentJson(support::ByteView data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const std::vector<std::string_view> documents = support::splitOn(text, '\n');

  AgentProjector::State state = AgentProjector::State::make(
      AgentSnapshot::from(*AgentJSON::parse(R"({"cursor":"0"})", kAgentDocument)), std::string(AgentProjector::kMachineID));
  int entry = 0;
  for (const std::string_view document : documents) {
    (void)AgentHello::make(document);
    const std::optional<AgentJSON> json = AgentJSON::parse(document, kAgentDocument);
    // A line that does not parse is not counted, so the bootstrap role passes to the next line
    // that does.
    if (!json) continue;
    if (AgentJSON::fromJson(json->plainValue()) != *json) throw std::logic_error("a value that does not round-trip");
    try {
      (void)AgentConfig::from(*json);
      (void)AgentQuestion::from(*json);
      (void)AgentSnapshotAgent::from(*json);
      (void)AgentWorkspace::from(*json);
      if (entry == 0) {
        // The first document that parses is the bootstrap.
        const AgentSnapshot snapshot = AgentSnapshot::from(*json);
        state = AgentProjector::State::make(snapshot, std::string(AgentProjector::kMachineID));
        (void)AgentProjector::initialChanges(state);
      }
    } catch (const AgentBridgeError& error) {
      // A tolerated refusal skips the readers left in the block, but the document still becomes a
      // journal entry below.
      if (!documented(error)) throw;
    }
    // Counted even after a refusal, so only one document is tried as bootstrap. Cursors start at
    // "c1001"; they compare as strings, and the equal digit count keeps them rising up to "c9999".
    ++entry;
    // Every document is also a journal entry, once under the event name "message".
    const std::string cursor = "c" + std::to_string(1000 + entry);
    for (const std::optional<std::string>& type : {std::optional<std::string>(), std::optional<std::string>("message")}) {
      if (const auto envelope = AgentEventEnvelope::make(cursor, type, std::string(document))) {
        (void)AgentProjector::applyEnvelope(*envelope, state);
      }
    }
  }
  (void)AgentProjector::initialChanges(state);
}

}  // namespace varn::happy::fuzzing
