#pragma once
// The per-thread bindings that a Paseo host reports for its composer: the
// thinking level in force for a provider and model, and the service tier in
// force with the tiers the model offers. They travel in agent summaries.

#include <optional>
#include <string>
#include <vector>

#include "domain/json_hooks.h"
#include "domain/session_service_tier.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"

namespace varn::domain {

namespace PaseoThinkingWire {

// JSON: {"providerID", "modelID" (required), "currentID" (left out when absent)}.
struct Binding {
  std::string providerID;
  std::string modelID;
  std::optional<std::string> currentID;

  friend bool operator==(const Binding& a, const Binding& b) { return fieldsEqual(a, b); }
  static auto jsonFields() {
    return std::tuple{support::field("providerID", &Binding::providerID),
                      support::field("modelID", &Binding::modelID),
                      support::field("currentID", &Binding::currentID)};
  }
};

VARN_DECLARE_JSON(Binding)

}  // namespace PaseoThinkingWire

namespace PaseoServiceTierWire {

// JSON: {"modelID", "current", "options"}, all required; tiers as raw values.
struct Binding {
  std::string modelID;
  SessionServiceTier current = SessionServiceTier::standard;
  std::vector<SessionServiceTier> options;

  friend bool operator==(const Binding& a, const Binding& b) { return fieldsEqual(a, b); }
  static auto jsonFields() {
    return std::tuple{support::field("modelID", &Binding::modelID), support::field("current", &Binding::current),
                      support::field("options", &Binding::options)};
  }
};

VARN_DECLARE_JSON(Binding)

}  // namespace PaseoServiceTierWire

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::PaseoThinkingWire::Binding)
VARN_DOMAIN_HASH(varn::domain::PaseoServiceTierWire::Binding)
