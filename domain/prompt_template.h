#pragma once
// The prompt library: templates with named placeholders, folders, sequences of
// templates, macro slot bindings and a record of each use; the placeholder
// syntax with its resolution into a ready prompt; and the rule for putting a
// prompt into the composer's draft.
//
// A placeholder is "{{", a name of ASCII letters, digits, "_" and "-", and
// "}}" with nothing between; there is no escape.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/json_hooks.h"
#include "domain/text_range.h"
#include "domain/value.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"

namespace varn::domain {

// JSON: {"name", "isRequired"} required; "defaultValue" left out when absent.
struct PromptPlaceholder {
  std::string name;
  std::optional<std::string> defaultValue;
  bool isRequired = false;

  VARN_VALUE_FIELDS(PromptPlaceholder, name, defaultValue, isRequired)
  static auto jsonFields() {
    using S = PromptPlaceholder;
    return std::tuple{support::field("name", &S::name), support::field("defaultValue", &S::defaultValue),
                      support::field("isRequired", &S::isRequired)};
  }
};

// Resolving failed: the detail of the thrown `support::Error` is the name of
// the required placeholder that has neither a value nor a default.
VARN_ENUM(PromptResolutionError, missingRequiredPlaceholder)

// Identified by `id`.
struct PromptTemplate {
  std::string id;
  std::string title;
  std::string body;
  std::vector<PromptPlaceholder> placeholders;  // as declared
  std::optional<std::string> folderID;
  std::vector<std::string> tags;
  std::optional<std::string> hostID;  // absent: for all hosts
  bool isBuiltIn = false;
  Date createdAt;
  Date updatedAt;
  std::int64_t usageCount = 0;
  std::optional<Date> lastUsedAt;

  // The names used in `body`, in the order of their first use, each once.
  std::vector<std::string> referencedPlaceholders() const;

  // The declared placeholders (first of each name), then every referenced name
  // that was not declared, as required and without default.
  std::vector<PromptPlaceholder> effectivePlaceholders() const;

  // `body` with each referenced placeholder replaced by its value, else its
  // declared default, else empty text. Throws
  // `PromptResolutionError::missingRequiredPlaceholder` for the first required
  // placeholder with neither a value nor a default (an empty value counts).
  std::string resolve(const TextMap<std::string>& values) const;

  VARN_VALUE_FIELDS(PromptTemplate, id, title, body, placeholders, folderID, tags, hostID, isBuiltIn, createdAt,
                    updatedAt, usageCount, lastUsedAt)
};

struct PromptFolder {
  std::string id;
  std::string title;
  std::int64_t sortIndex = 0;
  VARN_VALUE_FIELDS(PromptFolder, id, title, sortIndex)
};

// JSON: {"templateID": text}.
struct PromptSequenceStep {
  std::string templateID;
  VARN_VALUE_FIELDS(PromptSequenceStep, templateID)
  static auto jsonFields() { return std::tuple{support::field("templateID", &PromptSequenceStep::templateID)}; }
};

struct PromptSequence {
  std::string id;
  std::string title;
  std::vector<PromptSequenceStep> steps;  // in sending order
  std::optional<std::string> hostID;
  VARN_VALUE_FIELDS(PromptSequence, id, title, steps, hostID)
};

// One use of a template in one conversation.
struct PromptUsageRecord {
  std::string id;
  std::string templateID;
  std::string hostID;
  std::string agentID;
  Date at;
  VARN_VALUE_FIELDS(PromptUsageRecord, id, templateID, hostID, agentID, at)
};

// The template a macro slot sends; identified by `slotID`.
struct MacroBinding {
  std::string slotID;
  std::string templateID;
  std::optional<std::string> labelOverride;
  VARN_VALUE_FIELDS(MacroBinding, slotID, templateID, labelOverride)
};

namespace PromptDraftInsertion {

// The draft with the prompt in place of the selection, when the selection was
// taken from this very draft (`selectionIsCurrent`, `current` equal to
// `original`) and lies within it; otherwise the draft with the prompt
// appended (no separator).
std::string apply(std::string_view prompt, std::string_view current, std::string_view original,
                  const std::optional<TextRange>& selection, bool selectionIsCurrent);

}  // namespace PromptDraftInsertion

VARN_DECLARE_JSON(PromptPlaceholder)
VARN_DECLARE_JSON(PromptSequenceStep)

}  // namespace varn::domain

VARN_VALUE_HASH(varn::domain::PromptPlaceholder)
VARN_VALUE_HASH(varn::domain::PromptTemplate)
VARN_VALUE_HASH(varn::domain::PromptFolder)
VARN_VALUE_HASH(varn::domain::PromptSequenceStep)
VARN_VALUE_HASH(varn::domain::PromptSequence)
VARN_VALUE_HASH(varn::domain::PromptUsageRecord)
VARN_VALUE_HASH(varn::domain::MacroBinding)
