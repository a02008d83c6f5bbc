#include "agent-configs/mini_json.h"
#include "support/json_library.h"

namespace varn::agent_configs {

std::optional<support::Json> MiniJSON::object(std::string_view text) {
  if (text.size() > maxTextBytes) return std::nullopt;
  support::Json parsed;
  try {
    parsed = support::parseJson(text);
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<std::string> MiniJSON::product(const support::Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty() || text.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
  return text;
}

}  // namespace varn::agent_configs
