#pragma once
// The agent-configuration catalog the connector announces to devices: for each
// of four agent command-line tools, whether its configuration file is present,
// the default model and service endpoint it names, and whether it was
// unusable.
//
// Document form (keys in this order, compact):
//   {"schema":"varn.agent-config-catalog/v1","generatedAt":"2024-05-01T12:34:56.789Z",
//    "entries":[{"kind":"dodiv","installed":true,"defaultModel":"m1","endpoint":"https://e",
//                "parseFailed":false}, ...]}
// "defaultModel" and "endpoint" are left out when absent. "generatedAt" is ISO
// 8601 in UTC with milliseconds whatever the surrounding document's date form;
// reading also takes whole seconds and offsets. `encodeAgentConfigCatalog`
// writes the document in that key order; the JSON hooks give the same members
// for embedding in another document (whose writer sorts keys).
//
// Reading keeps any "schema" text. A "generatedAt" that is no date fails with
// `DecodeError` dataCorrupted, "invalid ISO8601 date: <text>", at
// "generatedAt"; a missing "kind", "installed" or "parseFailed", a wrong JSON
// type or an unknown kind fails with the usual `DecodeError`.
//
// Values; thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::agent_configs {

// Declaration order is the catalog's entry order.
VARN_ENUM(AgentKind, dodiv, claude, gemini, opencode)

inline constexpr AgentKind allAgentKinds[] = {AgentKind::dodiv, AgentKind::claude, AgentKind::gemini,
                                              AgentKind::opencode};

// The kind whose raw value is exactly `raw`.
constexpr std::optional<AgentKind> agentKindFromRaw(std::string_view raw) {
  return support::enumFromRaw<AgentKind>(raw);
}

struct AgentConfigEntry {
  AgentKind kind = AgentKind::dodiv;
  bool installed = false;                   // the configuration file is present
  std::optional<std::string> defaultModel;  // never empty when the resolver sets it
  std::optional<std::string> endpoint;      // never empty when the resolver sets it
  bool parseFailed = false;                 // present, but nothing usable in it

  friend bool operator==(const AgentConfigEntry&, const AgentConfigEntry&);
  template <class S = AgentConfigEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("kind", &S::kind), support::field("installed", &S::installed),
                               support::field("defaultModel", &S::defaultModel), support::field("endpoint", &S::endpoint),
                               support::field("parseFailed", &S::parseFailed)};
  }
};
VARN_DECLARE_JSON(AgentConfigEntry)

struct AgentConfigCatalog {
  // The schema of every catalog this system builds.
  static constexpr std::string_view kSchema = "varn.agent-config-catalog/v1";

  std::string schema{kSchema};
  support::Date generatedAt;
  std::vector<AgentConfigEntry> entries;

  AgentConfigCatalog() = default;
  AgentConfigCatalog(support::Date generatedAt_, std::vector<AgentConfigEntry> entries_)
      : generatedAt(generatedAt_), entries(std::move(entries_)) {}

  friend bool operator==(const AgentConfigCatalog&, const AgentConfigCatalog&);
};
VARN_DECLARE_JSON(AgentConfigCatalog)

// The document, keys in the catalog's own order. Invalid UTF-8 in a text is
// written as U+FFFD.
std::string encodeAgentConfigCatalog(const AgentConfigCatalog& catalog);
// Reads a document; throws `support::DecodeError`.
AgentConfigCatalog decodeAgentConfigCatalog(std::string_view text);

}  // namespace varn::agent_configs
