#include "agent-configs/fuzz/config_replay.h"

#include "agent-configs/agent_config_catalog.h"
#include "agent-configs/agent_config_readers.h"
#include "support/json_fwd.h"

namespace varn::agent_configs::fuzz {
namespace {

Outcome checkFacts(const AgentConfigFacts& facts, bool fromJson) {
  Outcome outcome;
  outcome.decoded = facts.defaultModel || facts.endpoint;
  for (const auto& text : {facts.defaultModel, facts.endpoint}) {
    if (fromJson && text && (text->empty() || text->find("\xEF\xBF\xBD") != std::string::npos)) {
      outcome.fault = "unusable string answered";
    }
  }
  return outcome;
}

Outcome replayCatalog(std::string_view input) {
  Outcome outcome;
  AgentConfigCatalog catalog;
  try {
    catalog = decodeAgentConfigCatalog(input);
  } catch (const support::DecodeError&) {
    return outcome;
  }
  outcome.decoded = true;
  const std::string written = encodeAgentConfigCatalog(catalog);
  try {
    if (encodeAgentConfigCatalog(decodeAgentConfigCatalog(written)) != written) outcome.fault = "round trip differs";
  } catch (const support::DecodeError& e) {
    outcome.fault = std::string("written catalog refused: ") + e.what();
  }
  return outcome;
}

}  // namespace

const char* readerName(Reader reader) {
  switch (reader) {
    case Reader::dodiv: return "dodiv";
    case Reader::claude: return "claude";
    case Reader::gemini: return "gemini";
    case Reader::opencode: return "opencode";
    case Reader::catalog: return "catalog";
  }
  return "";
}

Outcome replay(Reader reader, std::string_view input) {
  try {
    switch (reader) {
      case Reader::dodiv: return checkFacts(DodivConfigParser::parse(input), false);
      case Reader::claude: return checkFacts(ClaudeSettingsParser::parse(input), true);
      case Reader::gemini: return checkFacts(GeminiSettingsParser::parse(input), true);
      case Reader::opencode: return checkFacts(OpenCodeConfigParser::parse(input), true);
      case Reader::catalog: return replayCatalog(input);
    }
  } catch (const std::exception& e) {
    return Outcome{false, std::string("unexpected exception: ") + e.what()};
  }
  return {};
}

}  // namespace varn::agent_configs::fuzz
