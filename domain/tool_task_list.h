#pragma once
// Task lists that agents keep through a to-do or plan tool: recognising such
// tools, keeping their arguments as text on the tool call, and reading the
// text back as titled items with a status. The argument text is outside input:
// it is bounded and anything malformed reads as no list.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"

namespace varn::domain {

struct ToolTaskList {
  enum class Status { pending, inProgress, completed, unknown };

  struct Item {
    std::string title;  // trimmed, never empty
    Status status = Status::unknown;
    friend bool operator==(const Item&, const Item&) = default;
  };

  // Longest argument text read, in UTF-8 bytes.
  static constexpr std::size_t kMaxArgumentBytes = 32768;
  // Most rows a list may have.
  static constexpr std::size_t kMaxRows = 200;

  std::vector<Item> items;

  // "todo_write", "todowrite" or "update_plan", after `ToolCallPart::bareName`
  // and in any letter case.
  static bool supports(std::string_view toolName);

  // The argument text to keep on a tool call: a string argument when it reads
  // as a task list; an object or list as JSON with sorted keys (at most
  // `kMaxArgumentBytes`); nothing otherwise.
  static std::optional<std::string> summary(const support::Json& arguments);

  // The task list in an argument text ({"todos"|"plan"|"items": [rows]}, or
  // such a document quoted once as a JSON string); no value for anything else.
  static std::optional<ToolTaskList> decode(const std::optional<std::string>& text);

  friend bool operator==(const ToolTaskList&, const ToolTaskList&) = default;
};

}  // namespace varn::domain
