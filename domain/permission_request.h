#pragma once
// An agent's request for the user's approval or answers, its actions and
// questions, and how the user's choices become the answer map sent back to
// the agent tool.
//
// Requests, actions and questions are identified by `id` in lists; equality
// and hashing cover every field.
//
// JSON of a request: keys are the field names. "id", "agentID", "title",
// "detailText", "actions" and "createdAt" are required; "commandPreview",
// "questions" and "questionSkip" are left out when absent; "kind" is always
// written and reads as `other` when missing or null (an unknown kind text
// fails). "createdAt" uses the carrying document's date form.

#include <optional>
#include <string>
#include <vector>

#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

VARN_ENUM(PermissionActionStyle, approve, deny, neutral)
VARN_ENUM(PermissionKind, tool, plan, question, mode, other)
VARN_ENUM(PermissionQuestionSkip, question, request)

struct PermissionAction {
  std::string id;
  std::string label;
  PermissionActionStyle style = PermissionActionStyle::neutral;

  friend bool operator==(const PermissionAction& a, const PermissionAction& b);
  template <class Self = PermissionAction>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &Self::id), support::field("label", &Self::label),
                               support::field("style", &Self::style)};
  }
};

struct PermissionQuestion {
  struct Option {
    std::string label;
    std::optional<std::string> description;

    friend bool operator==(const Option& a, const Option& b);
    template <class Self = Option>
    static auto jsonFields() {
      return support::FieldTable{support::field("label", &Self::label), support::field("description", &Self::description)};
    }
  };

  std::string id;
  std::string header;
  std::string prompt;
  std::vector<Option> options;
  bool allowsMultipleSelections = false;
  bool allowsCustomAnswer = false;

  // A user's selections (question id → chosen texts, in the order chosen)
  // turned into the answer map for the agent tool (question header → the texts
  // joined by ", "), or no map when the selections are not a valid answer.
  // With a skip rule, an empty selection list skips its question (its entry
  // must still be there); with `request`, either every question or none must be
  // answered. Selections come from outside and are fully checked.
  static std::optional<TextMap<std::string>> providerAnswers(const std::vector<PermissionQuestion>& questions,
                                                             const TextMap<std::vector<std::string>>& selections,
                                                             std::optional<PermissionQuestionSkip> skip);

  friend bool operator==(const PermissionQuestion& a, const PermissionQuestion& b);
  template <class S = PermissionQuestion>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("header", &S::header),
                               support::field("prompt", &S::prompt),
                               support::field("options", &S::options),
                               support::field("allowsMultipleSelections", &S::allowsMultipleSelections),
                               support::field("allowsCustomAnswer", &S::allowsCustomAnswer)};
  }
};

struct PermissionRequest {
  std::string id;
  std::string agentID;
  std::string title;
  std::string detailText;
  std::optional<std::string> commandPreview;
  std::vector<PermissionAction> actions;
  PermissionKind kind = PermissionKind::other;
  support::Date createdAt;
  std::optional<std::vector<PermissionQuestion>> questions;
  std::optional<PermissionQuestionSkip> questionSkip;

  VARN_DOMAIN_RECORD(PermissionRequest)
  friend bool operator==(const PermissionRequest& a, const PermissionRequest& b);
  template <class S = PermissionRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("agentID", &S::agentID),
                               support::field("title", &S::title),
                               support::field("detailText", &S::detailText),
                               support::field("commandPreview", &S::commandPreview),
                               support::field("actions", &S::actions),
                               support::defaulted("kind", &S::kind, PermissionKind::other),
                               support::field("createdAt", &S::createdAt),
                               support::field("questions", &S::questions),
                               support::field("questionSkip", &S::questionSkip)};
  }
};

VARN_DECLARE_JSON(PermissionAction)
VARN_DECLARE_JSON(PermissionQuestion)
VARN_DECLARE_JSON(PermissionRequest)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::PermissionAction)
VARN_DOMAIN_HASH(varn::domain::PermissionQuestion)
VARN_DOMAIN_HASH(varn::domain::PermissionRequest)
