#pragma once
// Sorts what a user pastes to install a skill or keep a prompt into three
// kinds: a skill file (front matter first), a fenced code block (which may
// hold a skill file), plain prompt text. Pure; the only failure is a typed
// `SkillInstallError`.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/enum_names.h"

namespace varn::surfaces {

// empty: nothing but white space; malformedSkill: unfenced text that opens
// with "---" but is no skill file (the detail names the manifest's failure).
VARN_ENUM(SkillInstallError, malformedSkill, empty)

namespace skill_install {

struct SkillMarkdown {
  std::string body;  // the skill file, front matter included
  friend bool operator==(const SkillMarkdown&, const SkillMarkdown&) = default;
};
struct PromptText {
  std::string body;  // the whole trimmed text
  std::optional<std::string> title;
  friend bool operator==(const PromptText&, const PromptText&) = default;
};
struct Fenced {
  std::string body;  // the block's content, fences excluded
  std::optional<std::string> language;
  friend bool operator==(const Fenced&, const Fenced&) = default;
};
using SourceForm = std::variant<SkillMarkdown, PromptText, Fenced>;

struct Parsed {
  SourceForm form;
  std::string suggestedTitle;
  bool isSkill = false;
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

// Throws `SkillInstallError`.
Parsed parse(std::string_view text);

}  // namespace skill_install
}  // namespace varn::surfaces
