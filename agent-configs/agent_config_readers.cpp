#include "agent-configs/agent_config_readers.h"
#include "support/json_library.h"

#include "agent-configs/mini_json.h"
#include "agent-configs/mini_toml.h"

namespace varn::agent_configs {
namespace {

// The value under `key` of an object, or nullptr.
const support::Json* member(const support::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The object under `key`, or nullptr when it is missing or not an object.
const support::Json* objectMember(const support::Json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() || !found->is_object() ? nullptr : &*found;
}

}  // namespace

AgentConfigFacts DodivConfigParser::parse(std::string_view text) {
  const MiniTOML toml(text);
  const auto topValue = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& assignment : toml.assignments) {
      if (assignment.table.empty() && assignment.key == name) return assignment.value;
    }
    return std::nullopt;
  };
  AgentConfigFacts facts{topValue("model"), std::nullopt};
  const auto provider = topValue("model_provider");
  if (!provider) return facts;
  const std::vector<std::string> providerTable{"model_providers", *provider};
  for (const auto& assignment : toml.assignments) {
    if (assignment.table == providerTable && assignment.key == "base_url") {
      facts.endpoint = assignment.value;
      break;
    }
  }
  return facts;
}

AgentConfigFacts ClaudeSettingsParser::parse(std::string_view text) {
  const auto settings = MiniJSON::object(text);
  if (!settings) return {};
  const support::Json* env = objectMember(*settings, "env");
  if (env == nullptr) return {};
  return {MiniJSON::product(member(*env, "ANTHROPIC_MODEL")), MiniJSON::product(member(*env, "ANTHROPIC_BASE_URL"))};
}

AgentConfigFacts GeminiSettingsParser::parse(std::string_view settingsJSON, std::optional<std::string_view>) {
  const auto settings = MiniJSON::object(settingsJSON);
  if (!settings) return {};
  return {MiniJSON::product(member(*settings, "model")), std::nullopt};
}

AgentConfigFacts OpenCodeConfigParser::parse(std::string_view text) {
  const auto config = MiniJSON::object(text);
  if (!config) return {};
  auto model = MiniJSON::product(member(*config, "model"));
  if (!model) return {};
  const std::size_t slash = model->find('/');
  if (slash == std::string::npos || slash == 0) return {model, std::nullopt};
  const support::Json* providers = objectMember(*config, "provider");
  const support::Json* entry = providers ? objectMember(*providers, model->substr(0, slash)) : nullptr;
  if (entry == nullptr) return {model, std::nullopt};
  if (const support::Json* options = objectMember(*entry, "options")) {
    if (auto baseURL = MiniJSON::product(member(*options, "baseURL"))) return {model, baseURL};
  }
  return {model, MiniJSON::product(member(*entry, "baseUrl"))};
}

}  // namespace varn::agent_configs
