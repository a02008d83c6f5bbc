#pragma once
// The readers of the four agent tools' configuration files. Each takes one
// file's text and answers the tool's default model and service endpoint, each
// absent when the file does not name a usable one. Pure functions of the text:
// no state, no failure, callable from any thread. Keys and table names match
// exactly, letter case included.
//
//   Dodiv (TOML, ~/.dodiv/config.toml): "model" and "model_provider" as plain
//     keys above the first table header; the endpoint is "base_url" under the
//     header [model_providers.<provider>]. The first of duplicate keys counts.
//   Claude (JSON, ~/.claude/settings.json): "env" → "ANTHROPIC_MODEL" and
//     "ANTHROPIC_BASE_URL"; nothing else (a top-level "model" is ignored).
//   Gemini (JSON, ~/.gemini/settings.json): the top-level "model" string; no
//     endpoint. The environment file is not read.
//   OpenCode (JSON, ~/.config/opencode/opencode.json): the top-level "model",
//     "<provider>/<model>"; the endpoint is "provider" → <provider> →
//     "options" → "baseURL", else "provider" → <provider> → "baseUrl".
//
// Strings go through `MiniJSON::product`: empty strings and strings holding
// U+FFFD count as absent.

#include <optional>
#include <string>
#include <string_view>

namespace varn::agent_configs {

// What a reader finds in one file.
struct AgentConfigFacts {
  std::optional<std::string> defaultModel;
  std::optional<std::string> endpoint;
  friend bool operator==(const AgentConfigFacts&, const AgentConfigFacts&) = default;
};

struct DodivConfigParser {
  static AgentConfigFacts parse(std::string_view text);
};

struct ClaudeSettingsParser {
  static AgentConfigFacts parse(std::string_view text);
};

struct GeminiSettingsParser {
  // `envFile` is accepted for the file that sits beside the settings and is
  // not consulted.
  static AgentConfigFacts parse(std::string_view settingsJSON, std::optional<std::string_view> envFile = std::nullopt);
};

struct OpenCodeConfigParser {
  static AgentConfigFacts parse(std::string_view text);
};

}  // namespace varn::agent_configs
