#include "bridges/paseo/bridge/fuzz/control_replies.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridges/paseo/bridge/fuzz/tcp_table_fuzz.h"
#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_raw_json.h"
#include "domain/approval_mode.h"
#include "domain/paseo_plan_exit.h"
#include "domain/transcript_vocabulary.h"
#include "support/error.h"
#include "support/tests/fuzz_property.h"

namespace varn::paseo::fuzzing {

namespace {

using support::testing::require;

// The same object after a trip through its plain JSON form.
PaseoJsonObject reread(const PaseoJsonObject& object) { return json::objectFromJson(json::plainObject(object)); }

struct ForkAnswer {
  std::optional<domain::PaseoForkContext> context;
  std::optional<domain::TranscriptSyncError> syncError;  // the refusal, when it is one of these
};

ForkAnswer forkAnswer(const PaseoJsonObject& reply, const std::string& requestID, std::int64_t seq) {
  try {
    return {PaseoForkContextReply::decode(reply, requestID, "a1", domain::TranscriptCoordinate{"e1", seq}), {}};
  } catch (const support::Error& e) {
    const auto sync = e.as<domain::TranscriptSyncError>();
    const auto bridge = e.as<PaseoBridgeError>();
    require(sync || (bridge && *bridge == PaseoBridgeError::unsupportedPayload), "a fork context refusal of another kind");
    return {{}, sync};
  }
}

void forkContextReply(const PaseoJsonObject& reply) {
  const ForkAnswer answer = forkAnswer(reply, "r1", 7);
  const ForkAnswer again = forkAnswer(reread(reply), "r1", 7);
  require(answer.context == again.context && answer.syncError == again.syncError,
          "a fork context reply reads differently from its own plain JSON");
  const std::string* request = json::string(reply, "requestId");
  const std::string* agent = json::string(reply, "agentId");
  if (!request || *request != "r1" || !agent || *agent != "a1") {
    require(answer.syncError == domain::TranscriptSyncError::identityConflict,
            "a reply to another question is not refused as an identity conflict");
  }
  if (answer.syncError != domain::TranscriptSyncError::identityConflict) {
    // The reply answers this question, so no other.
    for (const auto& [otherRequest, otherSeq] : {std::pair<std::string, std::int64_t>{"r2", 7}, {"r1", 8}}) {
      require(forkAnswer(reply, otherRequest, otherSeq).syncError == domain::TranscriptSyncError::identityConflict,
              "a fork context reply answers another question");
    }
  }
  if (!answer.context) return;
  const PaseoJsonObject* attachment = json::object(reply, "attachment");
  const std::string* text = attachment ? json::string(*attachment, "text") : nullptr;
  const PaseoRawJSON* count = json::member(reply, "itemCount");
  const auto items = count ? json::integral(*count) : std::nullopt;
  require(text && *text == answer.context->text && !text->empty(), "the fork context text is not the reply's");
  require(items && *items == answer.context->itemCount && *items > 0, "the item count is not the reply's");
}

void dodivPlanReply(const PaseoJsonObject& agent) {
  const std::optional<bool> enabled = PaseoBridge::dodivPlanEnabled(agent);
  const std::optional<domain::PaseoDodivPlanState> state = PaseoBridge::dodivPlanState(agent);
  const PaseoJsonObject same = reread(agent);
  require(PaseoBridge::dodivPlanEnabled(same) == enabled && PaseoBridge::dodivPlanState(same) == state,
          "an agent record reads differently from its own plain JSON");
  if (enabled) {
    const PaseoJsonObject* runtime = json::object(agent, "runtimeInfo");
    const std::string* provider = runtime ? json::string(*runtime, "provider") : nullptr;
    if (!provider) provider = json::string(agent, "provider");
    require(provider && *provider == "dodiv", "a plan toggle of an agent that is not Dodiv's");
  }
  if (!state) return;
  const std::string* mode = json::string(agent, "currentModeId");
  require(enabled && state->enabled == *enabled, "the plan state is not the toggle");
  require(mode && state->approvalModeID == *mode && domain::ApprovalMode::isValidID(*mode),
          "the plan state's mode is not the agent's");
}

}  // namespace

void decodeBridgeInput(support::ByteView input) {
  const std::uint8_t selector = input.empty() ? 0 : input[0];
  if (selector != 0x01 && selector != 0x02) {
    checkTcpTable(input);
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(input.data()) + 1, input.size() - 1);
  const std::optional<PaseoRawJSON> value = PaseoRawJSON::parse(text);
  const PaseoJsonObject* object = value ? value->objectValue() : nullptr;
  if (!object) return;  // not a reply at all
  if (selector == 0x01) {
    forkContextReply(*object);
  } else {
    dodivPlanReply(*object);
  }
}

}  // namespace varn::paseo::fuzzing
