// Domain values built from the daemon's loose JSON: messages and their
// parts, turns with usage, permission requests, and streamed text deltas.
#include "bridges/happy/agent-socket/agent_projector.h"
#include "domain/tool_task_list.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/utf8.h"

namespace varn::happy {

using namespace domain;

std::string jsonEscaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes above 0x7F are negative and would pass the test for
    // control bytes below; the cast prevents that.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

namespace AgentProjector {

// A missing time becomes the epoch, not an empty date. Dividing by a double keeps the fraction:
// 1500 gives 1.5 seconds.
support::Date dateFromMilliseconds(std::optional<std::int64_t> milliseconds) {
  return support::Date::fromUnixSeconds(static_cast<double>(milliseconds.value_or(0)) / 1000.0);
}

namespace {

// The fallback covers only the case where stringAt finds nothing; an empty string that is present
// is returned as it is.
std::string stringOr(const AgentJSON& json, std::string_view key, std::string_view fallback) {
  if (const std::string* text = json.stringAt(key)) return *text;
  return std::string(fallback);
}

std::optional<std::string> optionalText(const AgentJSON& json, std::string_view key) {
  if (const std::string* text = json.stringAt(key)) return *text;
  return std::nullopt;
}

// A number as its shortest decimal that reads back, integral values with ".0".
std::string compactNumber(double value) {
  std::string text = support::formatJsonDouble(value);
  // A text with a point or an exponent is already recognisable as floating point and stays as it
  // is; "3" becomes "3.0".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

ToolCallPart toolCallPart(const AgentJSON& block) {
  const std::string name = stringOr(block, "name", "tool");
  const AgentJSON* argumentsValue = block["arguments"];
  const AgentJSON arguments = argumentsValue ? *argumentsValue : AgentJSON();
  std::optional<std::string> argsSummary;
  // Tools that ToolTaskList supports get its own summary of the arguments; for the rest the scalar
  // arguments are rendered by compactJSON, which may yield no summary at all.
  if (ToolTaskList::supports(name)) {
    argsSummary = ToolTaskList::summary(arguments.plainValue());
  } else {
    argsSummary = compactJSON(arguments);
  }
  return ToolCallPart(stringOr(block, "id", ""), name, name, "", std::move(argsSummary),
                      toolCallState(optionalText(block, "status")), std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt);
}

}  // namespace

std::optional<ChatMessage> message(const AgentJSON& json, const std::string& agentID,
                                   const std::optional<std::string>& runID, std::optional<std::int64_t> fallback) {
  // Without a usable id there is no message, since the id also serves as sourceMessageID.
  const std::string* id = json.stringAt("id");
  if (!id || id->empty()) return std::nullopt;
  ChatMessage out;
  out.id = *id;
  out.sourceMessageID = *id;
  out.agentID = agentID;
  const std::string* role = json.stringAt("role");
  if (role && *role == "user") {
    out.role = MessageRole::user;
    out.state = MessageState::done;
  } else {
    // A role other than user, or none, counts as the agent's, and such a message starts out as
    // streaming whatever the JSON says.
    out.role = MessageRole::agent;
    out.state = MessageState::streaming;
  }
  // The message's own time comes first, then the caller's fallback, and with neither the epoch.
  std::optional<std::int64_t> created = json.integralAt("createdAt", kAgentIntegers);
  if (!created) created = fallback;
  out.createdAt = dateFromMilliseconds(created);
  if (const AgentJSON::Array* content = json.arrayAt("content")) {
    out.parts.reserve(content->size());
    // Each block yields exactly one part, unknown kinds included, so the index of a part equals
    // the index of its block. applyDelta addresses parts by that block index; dropping a block
    // here would send later deltas to the wrong part.
    for (const AgentJSON& block : *content) out.parts.push_back(part(block));
  }
  // A run id from the caller outranks the one in the JSON.
  if (runID) {
    out.turnID = runID;
  } else {
    out.turnID = optionalText(json, "runId");
  }
  return out;
}

// Never fails: a block without a type becomes the status "block", and an unhandled type becomes a
// status carrying that type's name. The flag given to MessagePart::text tells reasoning from
// ordinary text.
MessagePart part(const AgentJSON& block) {
  const std::string* type = block.stringAt("type");
  if (!type) return MessagePart::status("block");
  if (*type == "text") return MessagePart::text(stringOr(block, "text", ""), false);
  if (*type == "reasoning") return MessagePart::text(stringOr(block, "text", ""), true);
  if (*type == "error") return MessagePart::text(errorBlockText(block), false);
  if (*type == "tool_call") return MessagePart::toolCall(toolCallPart(block));
  return MessagePart::status(*type);
}

// The text of an error block may itself be a JSON document. {"error":{"message":"quota reached"}}
// is reduced to quota reached; if it does not parse or holds no such message, the raw text is
// shown, and an empty text becomes "error".
std::string errorBlockText(const AgentJSON& block) {
  const std::string text = stringOr(block, "text", "");
  if (std::optional<AgentJSON> parsed = AgentJSON::parse(text, kAgentDocument)) {
    if (const AgentJSON* error = (*parsed)["error"]) {
      if (const std::string* message = error->stringAt("message"); message && !message->empty()) return *message;
    }
  }
  return text.empty() ? "error" : text;
}

// Renders only the scalar members of an object, in key order: {"b":2,"a":"x","c":[1]} becomes
// {"a":"x","b":2.0}. A value that is not an object, an empty object and one with nested or null
// members only all give nullopt.
std::optional<std::string> compactJSON(const AgentJSON& json) {
  const AgentJSON::Object* object = json.objectValue();
  if (!object || object->empty()) return std::nullopt;
  std::string out;
  for (const auto& [key, value] : *object) {  // std::map: keys in string order
    std::string rendered;
    if (const auto flag = value.boolValue()) {
      rendered = *flag ? "true" : "false";
    } else if (const auto number = value.doubleValue()) {
      rendered = compactNumber(*number);
    } else if (const std::string* text = value.stringValue()) {
      rendered = "\"" + jsonEscaped(*text) + "\"";
    } else {
      continue;  // arrays, objects and null are passed over
    }
    // An empty out marks the first rendered member, so skipped members before it leave no stray
    // comma, and the same test below detects that nothing was rendered.
    out += out.empty() ? "{" : ",";
    out += "\"" + key + "\":" + rendered;
  }
  if (out.empty()) return std::nullopt;
  return out + "}";
}

// An empty optional equals none of the literals, so a missing status, like an unrecognised one,
// reads as still running.
ToolCallState toolCallState(const std::optional<std::string>& status) {
  if (status == "completed") return ToolCallState::done;
  if (status == "failed") return ToolCallState::failed;
  return ToolCallState::running;
}

TurnStatus turnStatus(const std::optional<std::string>& status) {
  if (!status) return TurnStatus::unknown;
  if (*status == "running") return TurnStatus::active;
  if (*status == "completed" || *status == "succeeded" || *status == "success") return TurnStatus::completed;
  if (*status == "failed" || *status == "error") return TurnStatus::failed;
  if (*status == "cancelled" || *status == "canceled" || *status == "aborted") return TurnStatus::cancelled;
  return TurnStatus::unknown;
}

// A forced status overrides the one in the JSON, whatever that says.
std::optional<ChatTurn> turn(const AgentJSON& json, const std::string& agentID, std::optional<TurnStatus> forced) {
  const std::string* id = json.stringAt("id");
  if (!id || id->empty()) return std::nullopt;
  ChatTurn out;
  out.id = *id;
  out.agentID = agentID;
  out.status = forced ? *forced : turnStatus(optionalText(json, "status"));
  out.startedAt = dateFromMilliseconds(json.integralAt("startedAt", kAgentIntegers));
  // Set only when present, as dateFromMilliseconds would turn a missing end into the epoch and
  // make an open turn look ended.
  if (const auto ended = json.integralAt("endedAt", kAgentIntegers)) out.endedAt = dateFromMilliseconds(ended);
  out.usage = usage(json["usage"]);
  return out;
}

// Accepts several spellings per count and takes the first key that holds an integer. Input and
// output are both required, the cache counts are not. A zero is a value, not a gap:
// {"input":5,"output_tokens":0} gives 5 and 0, while {"input":5} gives no sample.
std::optional<UsageSample> usage(const AgentJSON* json) {
  if (!json || !json->objectValue()) return std::nullopt;
  const auto first = [&](std::initializer_list<std::string_view> keys) -> std::optional<std::int64_t> {
    for (const std::string_view key : keys) {
      if (const auto value = json->integralAt(key, kAgentIntegers)) return value;
    }
    return std::nullopt;
  };
  const auto input = first({"inputTokens", "input", "input_tokens"});
  const auto output = first({"outputTokens", "output", "output_tokens"});
  if (!input || !output) return std::nullopt;
  UsageSample sample;
  sample.inputTokens = *input;
  sample.outputTokens = *output;
  sample.cacheReadTokens = first({"cacheReadTokens", "cache_read_tokens"});
  sample.cacheWriteTokens = first({"cacheWriteTokens", "cache_write_tokens"});
  return sample;
}

// Needs both its own id and the agent's. Only the first question shapes the request; if there is
// none, or it is not an object, the empty object stands in and the default texts apply.
std::optional<PermissionRequest> permission(const AgentJSON& json) {
  const std::string* id = json.stringAt("id");
  const std::string* agentID = json.stringAt("agentId");
  if (!id || id->empty() || !agentID || agentID->empty()) return std::nullopt;
  static const AgentJSON empty = AgentJSON::object({});
  const AgentJSON* first = &empty;
  if (const AgentJSON::Array* questions = json.arrayAt("questions"); questions && !questions->empty()) {
    if (questions->front().objectValue()) first = &questions->front();
  }
  PermissionRequest request;
  request.id = *id;
  request.agentID = *agentID;
  request.title = stringOr(*first, "header", "Question");
  request.detailText = stringOr(*first, "question", "");
  if (const AgentJSON::Array* options = first->arrayAt("options")) {
    for (const AgentJSON& option : *options) {
      if (const std::string* label = option.stringAt("label")) {
        // The label doubles as the action's id, so the choice is identified by the text the user
        // saw. Options without a label are passed over.
        request.actions.push_back(PermissionAction{*label, *label, PermissionActionStyle::neutral});
      }
    }
  }
  // Reached with no usable options, including a list in which no option had a label; the request
  // then still offers a choice.
  if (request.actions.empty()) {
    request.actions = {PermissionAction{"approve", "Approve", PermissionActionStyle::approve},
                       PermissionAction{"deny", "Deny", PermissionActionStyle::deny}};
  }
  request.kind = PermissionKind::other;
  request.createdAt = dateFromMilliseconds(json.integralAt("createdAt", kAgentIntegers));
  return request;
}

// Adds streamed text to one part, tolerating repeats. The offset counts UTF-16 units, not bytes: é
// is one unit but two bytes of UTF-8. With "Hello" held, offset 5 appends; offset 3 with "lo" is
// alreadyApplied, with "lo!" adds just the "!", and with "xx" or "l" is rejected. A rejected delta
// leaves the message untouched.
DeltaOutcome applyDelta(std::int64_t blockIndex, std::int64_t offset, std::string_view append, ChatMessage& message) {
  if (blockIndex < 0 || static_cast<std::uint64_t>(blockIndex) >= message.parts.size()) return DeltaOutcome::rejected;
  TextPart* text = message.parts[static_cast<std::size_t>(blockIndex)].asText();
  if (!text) return DeltaOutcome::rejected;
  const std::u16string current = support::toUtf16(text->content);
  const auto length = static_cast<std::int64_t>(current.size());
  if (offset == length) {
    text->content += append;
    return DeltaOutcome::applied;
  }
  // Past the end means text in between is missing. This test must precede the substr below, which
  // throws for a start beyond the end, and a negative offset would turn into a huge one in the
  // cast.
  if (offset > length || offset < 0) return DeltaOutcome::rejected;
  const std::u16string_view tail = std::u16string_view(current).substr(static_cast<std::size_t>(offset));
  const std::u16string added = support::toUtf16(append);
  if (tail.size() == added.size()) {
    return tail == added ? DeltaOutcome::alreadyApplied : DeltaOutcome::rejected;
  }
  // The overlap must match unit for unit before the remainder is added; otherwise the two texts
  // have diverged.
  if (tail.size() < added.size() && std::u16string_view(added).substr(0, tail.size()) == tail) {
    text->content += support::fromUtf16(std::u16string_view(added).substr(tail.size()));
    return DeltaOutcome::applied;
  }
  return DeltaOutcome::rejected;
}

}  // namespace AgentProjector

}  // namespace varn::happy
