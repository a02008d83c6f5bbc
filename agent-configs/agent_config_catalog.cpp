#include "agent-configs/agent_config_catalog.h"

#include "support/json_hooks_impl.h"

namespace varn::agent_configs {
namespace {

std::string jsonText(const support::Json& value) { return support::writeJson(value); }

}  // namespace

bool operator==(const AgentConfigEntry&, const AgentConfigEntry&) = default;
bool operator==(const AgentConfigCatalog&, const AgentConfigCatalog&) = default;

VARN_DEFINE_FIELDS_JSON(AgentConfigEntry)

support::Json varnToJson(const AgentConfigCatalog& value, const support::JsonOptions& options) {
  support::Json entries = support::Json::array();
  for (const auto& entry : value.entries) entries.push_back(varnToJson(entry, options));
  return support::Json{{"schema", value.schema},
                       {"generatedAt", support::formatIso8601(value.generatedAt, /*milliseconds=*/true)},
                       {"entries", std::move(entries)}};
}

void varnFromJson(const support::Json& json, AgentConfigCatalog& value, const support::JsonOptions& options) {
  support::json::expectObject(json);
  const auto member = [&](const char* key) -> const support::Json& {
    const auto found = json.find(key);
    if (found == json.end()) throw support::DecodeError::keyNotFound(key);
    return *found;
  };
  const auto prefixed = [](const char* key, auto read) {
    try {
      return read();
    } catch (support::DecodeError& error) {
      error.prependKey(key);
      throw;
    }
  };
  AgentConfigCatalog result;
  const support::Json& schema = member("schema");
  const support::Json& generatedAt = member("generatedAt");
  const support::Json& entries = member("entries");
  result.schema = prefixed("schema", [&] { return support::json::expectString(schema); });
  result.generatedAt = prefixed("generatedAt", [&] {
    const std::string& text = support::json::expectString(generatedAt);
    const auto date = support::parseIso8601(text);
    if (!date) throw support::DecodeError::dataCorrupted("invalid ISO8601 date: " + text);
    return *date;
  });
  result.entries = prefixed("entries", [&] {
    return support::decodeJson<std::vector<AgentConfigEntry>>(entries, options);
  });
  value = std::move(result);
}

std::string encodeAgentConfigCatalog(const AgentConfigCatalog& catalog) {
  std::string out = "{\"schema\":" + jsonText(catalog.schema) + ",\"generatedAt\":" +
                    jsonText(support::formatIso8601(catalog.generatedAt, /*milliseconds=*/true)) + ",\"entries\":[";
  for (std::size_t i = 0; i < catalog.entries.size(); ++i) {
    const AgentConfigEntry& entry = catalog.entries[i];
    if (i > 0) out += ',';
    out += "{\"kind\":" + jsonText(support::rawValue(entry.kind));
    out += std::string(",\"installed\":") + (entry.installed ? "true" : "false");
    if (entry.defaultModel) out += ",\"defaultModel\":" + jsonText(*entry.defaultModel);
    if (entry.endpoint) out += ",\"endpoint\":" + jsonText(*entry.endpoint);
    out += std::string(",\"parseFailed\":") + (entry.parseFailed ? "true" : "false") + "}";
  }
  out += "]}";
  return out;
}

AgentConfigCatalog decodeAgentConfigCatalog(std::string_view text) {
  return support::decodeJsonText<AgentConfigCatalog>(text);
}

}  // namespace varn::agent_configs
