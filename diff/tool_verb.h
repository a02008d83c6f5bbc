#pragma once
// What kind of work a tool call does, from the name an agent gave it (and for
// shell calls its one-line argument summary): the small vocabulary by which
// the tool cards choose an icon and a past-tense prefix, and by which runs of
// finished calls of one kind are folded together. Agents name their tools
// freely ("Bash", "exec_command", "mcp__github__create_issue"), so the
// classification is a fixed table over the bare, lower-cased name. Pure
// functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varn::diff {

class ToolVerb {
 public:
  enum class Kind { mcp, terminal, edit, read, search, web, imageRead, skill, subagent, todos, question, other };

  // A verb of every kind but `mcp`, which carries its server's name.
  explicit ToolVerb(Kind kind) : kind_(kind) {}
  static ToolVerb mcp(std::string server) { return ToolVerb(Kind::mcp, std::move(server)); }

  Kind kind() const { return kind_; }
  // The MCP server's name; empty for every other kind.
  const std::string& server() const { return server_; }

  // The verb of a call named `name`; `argsSummary` decides only between a
  // shell command that runs and one that patches or edits in place.
  static ToolVerb classify(std::string_view name, const std::optional<std::string>& argsSummary);

  // The icon: a name beginning with "lucide-" is one of the application's
  // own images, any other a platform symbol name.
  static std::string_view iconName(const ToolVerb& verb);
  // The localisation key of the past-tense prefix of a finished call's label.
  std::optional<std::string_view> donePrefixKey() const;

  // Equal when the kinds are, and for `mcp` the servers too.
  friend bool operator==(const ToolVerb&, const ToolVerb&) = default;

 private:
  ToolVerb(Kind kind, std::string server) : kind_(kind), server_(std::move(server)) {}
  Kind kind_;
  std::string server_;
};

// The two label functions of a tool call's name and title, as the transcript
// model defines them (ToolCallPart::primaryTitle and bareName), under the
// views' name.
namespace ToolCallLabel {
std::string primary(std::string_view name, std::string_view title);
std::string bare(std::string_view name);
}  // namespace ToolCallLabel

}  // namespace varn::diff
