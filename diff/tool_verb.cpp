/*
 * Sorts a tool call into a kind by its name and gives the icon and the label key for that kind.
 * classify runs a chain of name tests in which the first match wins, looking at the arguments only
 * for shell tools; iconName and donePrefixKey then depend on the kind alone. The label helpers
 * take their text from ToolCallPart, whose bareName is also what classify starts from.
 */
#include "diff/tool_verb.h"

#include <algorithm>
#include <initializer_list>

#include "domain/tool_call_part.h"
#include "support/text.h"

namespace varn::diff {
namespace {

// Compares whole names exactly, so the key must already be in lower case, as the lists are.
bool isOneOf(std::string_view key, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

}  // namespace

// Works on two forms of the name: the lowercased key for the fixed lists, and the bare name with
// its case kept for MCP tools, whose server name is taken from it. A name that no test matches
// becomes Kind::other.
ToolVerb ToolVerb::classify(std::string_view name, const std::optional<std::string>& argsSummary) {
  const std::string bare = domain::ToolCallPart::bareName(name);
  const std::string key = support::toLowercase(bare);
  if (isOneOf(key, {"todowrite", "todo_write"})) return ToolVerb(Kind::todos);
  if (isOneOf(key, {"askuserquestion", "ask_user_question", "exitplanmode", "exit_plan_mode", "request_user_input"})) {
    return ToolVerb(Kind::question);
  }
  // The prefix test is case-sensitive: a bare name "MCP__x" matches none of the later lists either
  // and ends as Kind::other.
  if (std::string_view(bare).starts_with("mcp__")) {
    // The second "__" component names the server: "mcp__github__x" is github.
    const std::size_t first = bare.find("__");
    // For "mcp__github__x", first is 3, the server starts at 5 and the next separator is at 11, so
    // 6 bytes are taken. Without a second separator the server runs to the end of the name.
    const std::size_t secondStart = first + 2;
    const std::size_t secondEnd = bare.find("__", secondStart);
    const std::string second = bare.substr(secondStart, secondEnd == std::string::npos ? std::string::npos
                                                                                          : secondEnd - secondStart);
    // An empty server, as in "mcp__" or "mcp____x", falls back to the whole bare name so that the
    // verb still has something to show.
    return mcp(second.empty() ? bare : second);
  }
  if (isOneOf(key, {"exec_command", "exec", "bash", "codexbash", "execute", "shell"})) {
    // A shell call that changes files counts as an edit. This is a plain, case-sensitive search
    // anywhere in the summary, so "sed -i" matches but "sed -n" stays a terminal call, as does a
    // call without a summary.
    if (argsSummary && (argsSummary->find("apply_patch") != std::string::npos ||
                        argsSummary->find("sed -i") != std::string::npos)) {
      return ToolVerb(Kind::edit);
    }
    return ToolVerb(Kind::terminal);
  }
  // These names skip the argument check above, so they are terminal calls whatever their summary
  // says.
  if (isOneOf(key, {"write_stdin", "wait", "job_output", "job_kill", "job_list"})) return ToolVerb(Kind::terminal);
  if (isOneOf(key, {"edit", "write", "apply_patch", "codexpatch"})) return ToolVerb(Kind::edit);
  if (key == "read") return ToolVerb(Kind::read);
  if (key == "read_image") return ToolVerb(Kind::imageRead);
  if (isOneOf(key, {"grep", "glob", "search"})) return ToolVerb(Kind::search);
  if (isOneOf(key, {"web_search", "webfetch", "websearch", "fetch"})) return ToolVerb(Kind::web);
  if (isOneOf(key, {"skill", "workflow"})) return ToolVerb(Kind::skill);
  if (isOneOf(key, {"agent", "task", "taskupdate", "taskcreate", "taskoutput", "subagent", "list_agents",
                    "spawn_agent", "wait_agent", "send_message", "followup_task", "interrupt_agent"})) {
    return ToolVerb(Kind::subagent);
  }
  return ToolVerb(Kind::other);
}

// Each MCP server gets the same icon, since only the kind is read. The switch has no default, so a
// compiler can warn when a new kind is added; the return after it serves a value outside the
// enumerators.
std::string_view ToolVerb::iconName(const ToolVerb& verb) {
  switch (verb.kind()) {
    case Kind::mcp: return "wrench";
    case Kind::terminal: return "terminal";
    case Kind::edit: return "lucide-pencil";
    case Kind::read: return "doc.text";
    case Kind::search: return "magnifyingglass";
    case Kind::web: return "globe";
    case Kind::imageRead: return "photo";
    case Kind::skill: return "lucide-zap";
    case Kind::subagent: return "person.2";
    case Kind::todos: return "checklist";
    case Kind::question: return "lucide-message-circle-reply";
    case Kind::other: return "wrench.and.screwdriver";
  }
  return "wrench.and.screwdriver";
}

std::optional<std::string_view> ToolVerb::donePrefixKey() const {
  switch (kind_) {
    case Kind::todos:
    case Kind::question:
    case Kind::other:
      return std::nullopt;
    case Kind::subagent: return "tool.prefix.created";
    case Kind::edit: return "tool.prefix.edited";
    case Kind::mcp:
    case Kind::terminal:
    case Kind::read:
    case Kind::search:
    case Kind::web:
    case Kind::imageRead:
    case Kind::skill:
      return "tool.prefix.ran";
  }
  return std::nullopt;
}

namespace ToolCallLabel {
std::string primary(std::string_view name, std::string_view title) {
  return domain::ToolCallPart::primaryTitle(name, title);
}
// The same function that classify uses, so the label and the kind are derived from one bare name.
std::string bare(std::string_view name) { return domain::ToolCallPart::bareName(name); }
}  // namespace ToolCallLabel

}  // namespace varn::diff
