#pragma once
// Machine-written context in message texts: reminders, environment
// descriptions, skill lists and similar blocks that coding agents wrap in
// XML-like tags on lines of their own. `ContextFold::split` finds such blocks
// so that views can show them collapsed; `isInjectionOnly` tells whether a
// text is nothing but such blocks. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varn::markdown {

namespace ContextFold {

// The tag names that fold (exact, case-sensitive): "system-reminder",
// "environment_context", "in-app-browser-context", "dodiv_internal_context",
// "available_skills", "skill_content".
bool isFoldTag(std::string_view name);

// Consecutive lines of ordinary text, joined with "\n".
struct Markdown {
  std::string text;
  friend bool operator==(const Markdown&, const Markdown&) = default;
};
// One folded block: its tag name and the lines between its opening and
// closing tag lines, joined with "\n".
struct Folded {
  std::string tag;
  std::string body;
  friend bool operator==(const Folded&, const Folded&) = default;
};
using Segment = std::variant<Markdown, Folded>;

// The segments of `text` in order. Every line lands in one segment except
// the tag lines of folded blocks. Lines between fence lines ("```" or "~~~")
// never fold; an opening tag without its closing line stays plain. An empty
// text gives one empty Markdown segment.
std::vector<Segment> split(std::string_view text);

// The name of a line that is one opening tag ("<name ...>" with nothing but
// spaces around it, attributes and a self-closing slash allowed); none for a
// closing tag, an empty tag or text around it.
std::optional<std::string_view> openShellTag(std::string_view line);

// The line is one opening tag of a fold tag ("<name ...>" with nothing but
// spaces around it): it folds what follows up to its closing line.
bool opensFold(std::string_view line);

// True when the text is folded blocks (one or more) plus white space only.
bool isInjectionOnly(std::string_view text);

}  // namespace ContextFold

}  // namespace varn::markdown
