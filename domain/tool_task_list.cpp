/*
 * Recognises task-list tool calls by name, turns their arguments into bounded text, and reads that
 * text back into titled rows. Reading is all or nothing: a wrongly typed field throws a private
 * marker that decode catches, and one unusable row discards the whole list. String arguments are
 * vetted by a full decode before they are kept. Object and array arguments are only serialized and
 * measured, so the text kept for them may still decode to no list.
 */
#include "domain/tool_task_list.h"
#include "support/json_library.h"

#include "domain/tool_call_part.h"
#include "support/text.h"

namespace varn::domain {
namespace {

using support::Json;

// The value of a key, no value when it is missing or null.
const Json* present(const Json::object_t& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->second.is_null()) return nullptr;
  return &found->second;
}

struct Unreadable {};

// A missing or null key gives nullptr, while any other non-string throws. The pointer refers into
// the parsed object and holds only as long as that object lives.
const std::string* optionalString(const Json::object_t& object, const char* key) {
  const Json* value = present(object, key);
  if (!value) return nullptr;
  if (!value->is_string()) throw Unreadable{};
  return &value->get_ref<const std::string&>();
}

const Json::array_t* optionalArray(const Json::object_t& object, const char* key) {
  const Json* value = present(object, key);
  if (!value) return nullptr;
  if (!value->is_array()) throw Unreadable{};
  return &value->get_ref<const Json::array_t&>();
}

// Each known field is type-checked before one is chosen, so {"content":"A","step":5} throws
// although step would not be used.
std::optional<ToolTaskList::Item> row(const Json& json) {
  if (!json.is_object()) throw Unreadable{};
  const auto& object = json.get_ref<const Json::object_t&>();
  const std::string* content = optionalString(object, "content");
  const std::string* step = optionalString(object, "step");
  const std::string* text = optionalString(object, "text");
  const std::string* status = optionalString(object, "status");
  std::optional<bool> completed;
  if (const Json* value = present(object, "completed")) {
    if (!value->is_boolean()) throw Unreadable{};
    completed = value->get<bool>();
  }
  // Presence decides, not usefulness: with a blank content and a filled step, content is picked,
  // trims to nothing, and the row yields no item.
  const std::string* title = content ? content : step ? step : text;
  if (!title) return std::nullopt;
  std::string trimmed(support::trimWhitespaceAndNewlines(*title));
  if (trimmed.empty()) return std::nullopt;

  ToolTaskList::Status mapped = ToolTaskList::Status::unknown;
  // A status string outranks the completed flag. An unrecognised status stays unknown even when
  // completed is true; the flag counts only when status is missing or null.
  if (status) {
    if (*status == "pending") {
      mapped = ToolTaskList::Status::pending;
    } else if (*status == "in_progress" || *status == "inProgress") {
      mapped = ToolTaskList::Status::inProgress;
    } else if (*status == "completed") {
      mapped = ToolTaskList::Status::completed;
    }
  } else if (completed) {
    mapped = *completed ? ToolTaskList::Status::completed : ToolTaskList::Status::pending;
  }
  return ToolTaskList::Item{std::move(trimmed), mapped};
}

}  // namespace

bool ToolTaskList::supports(std::string_view toolName) {
  const std::string name = support::toLowercase(ToolCallPart::bareName(toolName));
  return name == "todo_write" || name == "todowrite" || name == "update_plan";
}

std::optional<std::string> ToolTaskList::summary(const support::Json& arguments) {
  if (arguments.is_string()) {
    const auto& text = arguments.get_ref<const std::string&>();
    // The text is returned as it came, so a quoted document stays quoted and decode unwraps it
    // again later.
    if (decode(text)) return text;
    return std::nullopt;
  }
  if (!arguments.is_object() && !arguments.is_array()) return std::nullopt;
  std::string serialized;
  try {
    serialized = support::writeJson(arguments);
  } catch (const support::Error&) {
    return std::nullopt;
  }
  if (serialized.size() > kMaxArgumentBytes) return std::nullopt;
  return serialized;
}

std::optional<ToolTaskList> ToolTaskList::decode(const std::optional<std::string>& text) {
  if (!text || text->size() > kMaxArgumentBytes) return std::nullopt;
  std::string document = *text;
  try {
    const Json quoted = support::parseJson(document);
    // Only one layer of quoting is removed. An unquoted object also parses here, but leaves the
    // text unchanged for the second parse.
    if (quoted.is_string()) document = quoted.get<std::string>();
  } catch (const support::DecodeError&) {
    // Not a quoted document: read the text as it is.
  }
  Json envelope;
  try {
    envelope = support::parseJson(document);
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
  if (!envelope.is_object()) return std::nullopt;
  const auto& object = envelope.get_ref<const Json::object_t&>();
  try {
    const Json::array_t* todos = optionalArray(object, "todos");
    const Json::array_t* plan = optionalArray(object, "plan");
    const Json::array_t* items = optionalArray(object, "items");
    const Json::array_t* rows = todos ? todos : plan ? plan : items;
    // An empty array passes and gives a list with no items, which differs from no value.
    if (!rows || rows->size() > kMaxRows) return std::nullopt;
    ToolTaskList list;
    list.items.reserve(rows->size());
    for (const auto& entry : *rows) {
      auto item = row(entry);
      if (!item) return std::nullopt;
      list.items.push_back(std::move(*item));
    }
    return list;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

}  // namespace varn::domain
