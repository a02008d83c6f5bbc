#pragma once
// The prompt library: templates with named placeholders, folders, sequences of
// templates, macro slot bindings and a record of each use; the placeholder
// syntax with its resolution into a ready prompt; and the rule for putting a
// prompt into the composer's draft.
//
// A placeholder is "{{", a name of ASCII letters, digits, "_" and "-", and
// "}}" with nothing between; there is no escape.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/text_range.h"
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

// JSON: {"name", "isRequired"} required; "defaultValue" left out when absent.
struct PromptPlaceholder {
  std::string name;
  std::optional<std::string> defaultValue;
  bool isRequired = false;

  friend bool operator==(const PromptPlaceholder& a, const PromptPlaceholder& b);
  template <class S = PromptPlaceholder>
  static auto jsonFields() {
    return support::FieldTable{support::field("name", &S::name), support::field("defaultValue", &S::defaultValue),
                               support::field("isRequired", &S::isRequired)};
  }
};

// Resolving failed. `missingRequiredPlaceholder`: the detail of the thrown
// `support::Error` is the name of the required placeholder that has neither a
// value nor a default. `resultTooLarge`: the text would pass
// `PromptTemplate::maxResolvedBytes`.
VARN_ENUM(PromptResolutionError, missingRequiredPlaceholder, resultTooLarge)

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
  support::Date createdAt;
  support::Date updatedAt;
  std::int64_t usageCount = 0;
  std::optional<support::Date> lastUsedAt;

  // The names used in `body`, in the order of their first use, each once.
  std::vector<std::string> referencedPlaceholders() const;

  // The declared placeholders (first of each name), then every referenced name
  // that was not declared, as required and without default.
  std::vector<PromptPlaceholder> effectivePlaceholders() const;

  // The most bytes the text may reach while it is resolved.
  static constexpr std::size_t maxResolvedBytes = 1024 * 1024;

  // `body` with each referenced placeholder replaced by its value, else its
  // declared default, else empty text, name after name on the text made so
  // far. Throws `PromptResolutionError::missingRequiredPlaceholder` for the
  // first required placeholder with neither a value nor a default (an empty
  // value counts), and `resultTooLarge` before the text would pass
  // `maxResolvedBytes` (a value holding later placeholders can double it at
  // each name).
  std::string resolve(const TextMap<std::string>& values) const;

  friend bool operator==(const PromptTemplate& a, const PromptTemplate& b);
  template <class Self = PromptTemplate>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &Self::id),
                               support::field("title", &Self::title),
                               support::field("body", &Self::body),
                               support::field("placeholders", &Self::placeholders),
                               support::field("folderID", &Self::folderID),
                               support::field("tags", &Self::tags),
                               support::field("hostID", &Self::hostID),
                               support::field("isBuiltIn", &Self::isBuiltIn),
                               support::field("createdAt", &Self::createdAt),
                               support::field("updatedAt", &Self::updatedAt),
                               support::field("usageCount", &Self::usageCount),
                               support::field("lastUsedAt", &Self::lastUsedAt)};
  }
};

struct PromptFolder {
  std::string id;
  std::string title;
  std::int64_t sortIndex = 0;
  friend bool operator==(const PromptFolder& a, const PromptFolder& b);
  template <class Self = PromptFolder>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &Self::id),
                               support::field("title", &Self::title),
                               support::field("sortIndex", &Self::sortIndex)};
  }
};

// JSON: {"templateID": text}.
struct PromptSequenceStep {
  std::string templateID;
  friend bool operator==(const PromptSequenceStep& a, const PromptSequenceStep& b);
  template <class Self = PromptSequenceStep>
  static auto jsonFields() { return support::FieldTable{support::field("templateID", &Self::templateID)}; }
};

struct PromptSequence {
  std::string id;
  std::string title;
  std::vector<PromptSequenceStep> steps;  // in sending order
  std::optional<std::string> hostID;
  friend bool operator==(const PromptSequence& a, const PromptSequence& b);
  template <class Self = PromptSequence>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &Self::id),
                               support::field("title", &Self::title),
                               support::field("steps", &Self::steps),
                               support::field("hostID", &Self::hostID)};
  }
};

// One use of a template in one conversation.
struct PromptUsageRecord {
  std::string id;
  std::string templateID;
  std::string hostID;
  std::string agentID;
  support::Date at;
  friend bool operator==(const PromptUsageRecord& a, const PromptUsageRecord& b);
  template <class Self = PromptUsageRecord>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &Self::id),
                               support::field("templateID", &Self::templateID),
                               support::field("hostID", &Self::hostID),
                               support::field("agentID", &Self::agentID),
                               support::field("at", &Self::at)};
  }
};

// The template a macro slot sends; identified by `slotID`.
struct MacroBinding {
  std::string slotID;
  std::string templateID;
  std::optional<std::string> labelOverride;
  friend bool operator==(const MacroBinding& a, const MacroBinding& b);
  template <class Self = MacroBinding>
  static auto valueFields() {
    return support::FieldTable{support::field("slotID", &Self::slotID),
                               support::field("templateID", &Self::templateID),
                               support::field("labelOverride", &Self::labelOverride)};
  }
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

VARN_DOMAIN_HASH(varn::domain::PromptPlaceholder)
VARN_DOMAIN_HASH(varn::domain::PromptTemplate)
VARN_DOMAIN_HASH(varn::domain::PromptFolder)
VARN_DOMAIN_HASH(varn::domain::PromptSequenceStep)
VARN_DOMAIN_HASH(varn::domain::PromptSequence)
VARN_DOMAIN_HASH(varn::domain::PromptUsageRecord)
VARN_DOMAIN_HASH(varn::domain::MacroBinding)
