/*
 * Gives typed access to the cases of a message part, applies streamed text changes, and passes
 * JSON through to the variant inside. The accessors answer null for a case that is not held, so
 * callers can probe a part without checking its case first. A delta either extends the text it is
 * given or replaces it, on a plain string or on a shared one.
 */
#include "domain/message_part.h"

#include "domain/indirect_json.h"
#include "support/json_codec.h"

namespace varn::domain {

// The pointer leads into the variant itself, so it is valid only until the part is destroyed or
// given another case.
const TextPart* MessagePart::asText() const {
  const auto* c = std::get_if<part::Text>(&value);
  return c ? &c->value : nullptr;
}
TextPart* MessagePart::asText() {
  auto* c = std::get_if<part::Text>(&value);
  return c ? &c->value : nullptr;
}
const ToolCallPart* MessagePart::asToolCall() const {
  const auto* c = std::get_if<part::ToolCall>(&value);
  // Null has two sources here: another case is held, or the Indirect payload was moved from.
  return c ? c->value.get() : nullptr;
}
ToolCallPart* MessagePart::asToolCall() {
  auto* c = std::get_if<part::ToolCall>(&value);
  return c ? c->value.get() : nullptr;
}
const FilePart* MessagePart::asFile() const {
  const auto* c = std::get_if<part::File>(&value);
  return c ? c->value.get() : nullptr;
}
const FileEditPart* MessagePart::asFileEdit() const {
  const auto* c = std::get_if<part::FileEdit>(&value);
  return c ? c->value.get() : nullptr;
}
const std::string* MessagePart::asStatus() const {
  const auto* c = std::get_if<part::Status>(&value);
  return c ? &c->value : nullptr;
}
const SubagentRef* MessagePart::asSubagent() const {
  const auto* c = std::get_if<part::Subagent>(&value);
  return c ? c->value.get() : nullptr;
}
SubagentRef* MessagePart::asSubagent() {
  auto* c = std::get_if<part::Subagent>(&value);
  return c ? c->value.get() : nullptr;
}

support::Json varnToJson(const MessagePart& value, const support::JsonOptions& options) {
  // Only the inner variant is encoded, so the wrapper adds no level of its own to the JSON.
  return support::encodeJson(value.value, options);
}

void varnFromJson(const support::Json& json, MessagePart& value, const support::JsonOptions& options) {
  support::decodeJsonInto(json, value.value, options);
}

const std::string& TextDelta::text() const {
  // Both cases name their string `value`, which lets one lambda serve them. The explicit reference
  // return type matters: without it the lambda would return a copy, and text() would hand out a
  // dangling reference.
  return std::visit([](const auto& c) -> const std::string& { return c.value; }, value);
}

std::string TextDelta::applied(std::string_view content) const {
  // With content "ab" and delta text "c", a replacement gives "c" and an append gives "abc".
  if (!isAppend()) return text();
  std::string result(content);
  result += text();
  return result;
}

void TextDelta::applyTo(support::SharedText& content) const {
  if (isAppend()) {
    content += text();
  } else {
    // A replacement builds a new shared text instead of editing the existing buffer.
    content = support::SharedText(text());
  }
}

support::Json varnToJson(const TextDelta& value, const support::JsonOptions& options) {
  return support::encodeJson(value.value, options);
}

void varnFromJson(const support::Json& json, TextDelta& value, const support::JsonOptions& options) {
  support::decodeJsonInto(json, value.value, options);
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(TextPart)
VARN_DOMAIN_DEFINE_RECORD(MessagePart)
VARN_DOMAIN_DEFINE_VALUE_EQUALS(MessagePart)
VARN_DOMAIN_DEFINE_RECORD(TextDelta)
VARN_DOMAIN_DEFINE_VALUE_EQUALS(TextDelta)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_VALUE_HASH(varn::domain::MessagePart)
VARN_DOMAIN_DEFINE_VALUE_HASH(varn::domain::TextDelta)
