/*
 * Checks how a tool call is turned into what a reader sees. A raw tool name, with an optional
 * summary, is classified into a verb; the verb then selects an icon and, for some kinds, the key
 * of a prefix for finished calls. The label helpers work separately from the verb, on the name and
 * a title. Everything here is a pure table of inputs and results, with no state shared between the
 * tests.
 */
#include <gtest/gtest.h>

#include "diff/tool_verb.h"

namespace varn::diff {
namespace tool_verb_test {

using Kind = ToolVerb::Kind;

// Surrounding white space and a "tool:" prefix are removed before the lower-cased name is looked
// up. Names match whole, so "Read" is a read but "read_file" is not, and "write_stdin" is a
// terminal call despite its first word. The "mcp__" test runs on the name before lower-casing, so
// "MCP__github__x" falls through to `other`. With no server between the underscores, the whole
// name stands in for it.
TEST(ToolVerb, ClassifiesByTheBareLowerCasedName) {
  struct Case {
    std::string name;
    // The summary can turn a terminal call into an edit; "apply_patch" is an edit whatever its
    // summary says.
    std::optional<std::string> summary;
    ToolVerb verb;
  };
  const Case cases[] = {
      {"TodoWrite", std::nullopt, ToolVerb(Kind::todos)},
      {"todo_write", std::nullopt, ToolVerb(Kind::todos)},
      {"  tool:TODO_WRITE \n", std::nullopt, ToolVerb(Kind::todos)},
      {"ExitPlanMode", std::nullopt, ToolVerb(Kind::question)},
      {"request_user_input", std::nullopt, ToolVerb(Kind::question)},
      {"Bash", std::nullopt, ToolVerb(Kind::terminal)},
      {"Bash", "apply_patch <<'EOF'", ToolVerb(Kind::edit)},
      {"exec_command", "sed -i s/a/b/ f", ToolVerb(Kind::edit)},
      {"Bash", "SED -I s/a/b/ f", ToolVerb(Kind::terminal)},  // the summary test is case-sensitive
      {"exec", "sed s/a/b/ f", ToolVerb(Kind::terminal)},
      {"apply_patch", "anything", ToolVerb(Kind::edit)},
      {"write_stdin", std::nullopt, ToolVerb(Kind::terminal)},
      {"job_output", std::nullopt, ToolVerb(Kind::terminal)},
      {"mcp__github__create_issue", std::nullopt, ToolVerb::mcp("github")},
      {"mcp____tool", std::nullopt, ToolVerb::mcp("mcp____tool")},
      {"mcp__", std::nullopt, ToolVerb::mcp("mcp__")},
      {"MCP__github__x", std::nullopt, ToolVerb(Kind::other)},
      {"Read", std::nullopt, ToolVerb(Kind::read)},
      {"read_file", std::nullopt, ToolVerb(Kind::other)},
      {"read_image", std::nullopt, ToolVerb(Kind::imageRead)},
      {"Glob", std::nullopt, ToolVerb(Kind::search)},
      {"WebFetch", std::nullopt, ToolVerb(Kind::web)},
      {"fetch", std::nullopt, ToolVerb(Kind::web)},
      {"workflow", std::nullopt, ToolVerb(Kind::skill)},
      {"Task", std::nullopt, ToolVerb(Kind::subagent)},
      {"spawn_agent", std::nullopt, ToolVerb(Kind::subagent)},
      {"interrupt_agent", std::nullopt, ToolVerb(Kind::subagent)},
      {"", std::nullopt, ToolVerb(Kind::other)},
      // U+212A KELVIN SIGN lowers to "k": the names are compared after a full
      // lower-casing, as the vocabulary's own platform does.
      {"TAS\xE2\x84\xAA", std::nullopt, ToolVerb(Kind::subagent)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToolVerb::classify(c.name, c.summary), c.verb);
  }
  // Two MCP verbs are equal only if their servers match too, not just their kind.
  EXPECT_NE(ToolVerb::mcp("a"), ToolVerb::mcp("b"));
}

// To-dos, questions and unrecognised tools have no prefix key, which is an absent value and not an
// empty string.
TEST(ToolVerb, IconsAndDonePrefixesPerVerb) {
  struct Case {
    ToolVerb verb;
    std::string_view icon;
    std::optional<std::string_view> prefix;
  };
  const Case cases[] = {
      {ToolVerb::mcp("s"), "wrench", "tool.prefix.ran"},
      {ToolVerb(Kind::terminal), "terminal", "tool.prefix.ran"},
      {ToolVerb(Kind::edit), "lucide-pencil", "tool.prefix.edited"},
      {ToolVerb(Kind::read), "doc.text", "tool.prefix.ran"},
      {ToolVerb(Kind::search), "magnifyingglass", "tool.prefix.ran"},
      {ToolVerb(Kind::web), "globe", "tool.prefix.ran"},
      {ToolVerb(Kind::imageRead), "photo", "tool.prefix.ran"},
      {ToolVerb(Kind::skill), "lucide-zap", "tool.prefix.ran"},
      {ToolVerb(Kind::subagent), "person.2", "tool.prefix.created"},
      {ToolVerb(Kind::todos), "checklist", std::nullopt},
      {ToolVerb(Kind::question), "lucide-message-circle-reply", std::nullopt},
      {ToolVerb(Kind::other), "wrench.and.screwdriver", std::nullopt},
  };
  for (const Case& c : cases) {
    // Each row has a different icon, so the trace identifies the failing verb.
    SCOPED_TRACE(c.icon);
    EXPECT_EQ(ToolVerb::iconName(c.verb), c.icon);
    EXPECT_EQ(c.verb.donePrefixKey(), c.prefix);
  }
}

// A title that repeats the bare name in another case adds nothing, so the name's own spelling
// wins: "bash" gives way to "Bash". A title that says more replaces the name, and with an empty
// name the trimmed title is used.
TEST(ToolCallLabel, TheTranscriptModelsLabelsUnchanged) {
  EXPECT_EQ(ToolCallLabel::bare("  Tool:Bash "), "Bash");
  EXPECT_EQ(ToolCallLabel::primary("tool:Bash", "bash"), "Bash");
  EXPECT_EQ(ToolCallLabel::primary("Bash", "Run the tests"), "Run the tests");
  EXPECT_EQ(ToolCallLabel::primary("", " Title "), "Title");
}

}  // namespace tool_verb_test
}  // namespace varn::diff
