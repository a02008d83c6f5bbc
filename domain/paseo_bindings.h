#pragma once
// The per-thread bindings that a Paseo host reports for its composer: the
// thinking level in force for a provider and model, and the service tier in
// force with the tiers the model offers. They travel in agent summaries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/session_service_tier.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

// What the Paseo session-control wires (service tier, session model,
// thinking level) share: every request carries "v" 1 and "eco" "paseo".
namespace PaseoSessionControl {
inline constexpr std::int64_t requestVersion = 1;
inline constexpr std::string_view ecosystem = "paseo";
inline constexpr std::size_t identifierLimit = 512;
}  // namespace PaseoSessionControl

// The identifier rule of the Paseo session controls: a text that names
// something passes with a limit of `limit` UTF-8 bytes when it is not empty,
// is at most that long, and holds no NUL character. Nothing is trimmed.
bool passesPaseoIdentifier(std::string_view text, std::size_t limit = PaseoSessionControl::identifierLimit);

namespace PaseoThinkingWire {

// JSON: {"providerID", "modelID" (required), "currentID" (left out when absent)}.
struct Binding {
  std::string providerID;
  std::string modelID;
  std::optional<std::string> currentID;

  // Provider and model pass the identifier rule, and so does the current
  // level when present (a present but empty one fails).
  bool isValid() const;

  friend bool operator==(const Binding& a, const Binding& b);
  template <class Self = Binding>
  static auto jsonFields() {
    return support::FieldTable{support::field("providerID", &Self::providerID),
                               support::field("modelID", &Self::modelID),
                               support::field("currentID", &Self::currentID)};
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

  // The model passes the identifier rule, `current` is one of `options`
  // (so empty options fail), and no tier is offered twice.
  bool isValid() const;

  friend bool operator==(const Binding& a, const Binding& b);
  template <class Self = Binding>
  static auto jsonFields() {
    return support::FieldTable{support::field("modelID", &Self::modelID), support::field("current", &Self::current),
                               support::field("options", &Self::options)};
  }
};

VARN_DECLARE_JSON(Binding)

}  // namespace PaseoServiceTierWire

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::PaseoThinkingWire::Binding)
VARN_DOMAIN_HASH(varn::domain::PaseoServiceTierWire::Binding)
