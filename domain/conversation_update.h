#pragma once
// One update to a conversation that a reader opened: a change of its
// transcript, its approval view, the thinking-level binding of its composer,
// its approval mode or its service tier. No equality.

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "domain/conversation_head.h"
#include "domain/paseo_bindings.h"
#include "domain/tolm_change.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

namespace update {
struct Content {
  static constexpr std::string_view kCaseName = "content";
  TolmChange change;
  template <class Self = Content>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::change)}; }
};
struct Permissions {
  static constexpr std::string_view kCaseName = "permissions";
  ConversationPermissions permissions;
  template <class Self = Permissions>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::permissions)}; }
};
struct ComposerBinding {
  static constexpr std::string_view kCaseName = "composerBinding";
  std::string agentID;
  PaseoThinkingWire::Binding binding;
  template <class Self = ComposerBinding>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &Self::agentID),
                               support::field("_1", &Self::binding)};
  }
};
struct ApprovalMode {
  static constexpr std::string_view kCaseName = "approvalMode";
  std::string agentID;
  std::string modeID;
  template <class Self = ApprovalMode>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &Self::agentID), support::field("modeID", &Self::modeID)};
  }
};
struct ServiceTier {
  static constexpr std::string_view kCaseName = "serviceTier";
  std::string agentID;
  PaseoServiceTierWire::Binding binding;
  template <class Self = ServiceTier>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &Self::agentID), support::field("_1", &Self::binding)};
  }
};
}  // namespace update

struct ConversationUpdate {
  using Value =
      std::variant<update::Content, update::Permissions, update::ComposerBinding, update::ApprovalMode, update::ServiceTier>;
  Value value;

  ConversationUpdate() = default;
  template <class Case>
    requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::decay_t<Case>, ConversationUpdate>)
  ConversationUpdate(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: a case converts to an update

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
};

VARN_DECLARE_JSON(ConversationUpdate)

}  // namespace varn::domain
