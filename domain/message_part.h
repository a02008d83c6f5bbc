#pragma once
// The closed set of part kinds a message is made of, and the change a
// streaming reply makes to the text of one part.

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "domain/file_part.h"
#include "domain/indirect.h"
#include "domain/subagent_ref.h"
#include "domain/tool_call_part.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/shared_text.h"

namespace varn::domain {

struct TextPart {
  // Shared: a copied message shares its texts, and a streamed text grows by
  // appends in one buffer, so whoever keeps an earlier copy (the reveal, the
  // display) tells an extension from a rewrite by its length alone.
  support::SharedText content;
  bool thinking = false;  // the agent's reasoning rather than reply text

  friend bool operator==(const TextPart& a, const TextPart& b);
  template <class Self = TextPart>
  static auto jsonFields() {
    return support::FieldTable{support::field("content", &Self::content), support::field("thinking", &Self::thinking)};
  }
};

// The cases of a message part; each carries one unlabelled payload ("_0").
// Payloads much larger than a text part are held indirect, so that a part, and
// every message of plain text, costs little more than its text.
namespace part {

struct Text {
  static constexpr std::string_view kCaseName = "text";
  TextPart value;
  template <class Self = Text>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};
struct ToolCall {
  static constexpr std::string_view kCaseName = "toolCall";
  Indirect<ToolCallPart> value;
  template <class Self = ToolCall>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};
struct File {
  static constexpr std::string_view kCaseName = "file";
  Indirect<FilePart> value;
  template <class Self = File>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};
struct FileEdit {
  static constexpr std::string_view kCaseName = "fileEdit";
  Indirect<FileEditPart> value;
  template <class Self = FileEdit>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};
struct Status {
  static constexpr std::string_view kCaseName = "status";
  std::string value;
  template <class Self = Status>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};
struct Subagent {
  static constexpr std::string_view kCaseName = "subagent";
  Indirect<SubagentRef> value;
  template <class Self = Subagent>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};

}  // namespace part

// One part of a message. The variant index is the case index.
struct MessagePart {
  using Value = std::variant<part::Text, part::ToolCall, part::File, part::FileEdit, part::Status, part::Subagent>;
  Value value;

  MessagePart(Value value) : value(std::move(value)) {}  // NOLINT: a case converts to a part
  template <class Case>
    requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::decay_t<Case>, MessagePart>) &&
             (!std::is_same_v<std::decay_t<Case>, Value>)
  MessagePart(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: a case converts to a part
  static MessagePart text(std::string_view content, bool thinking = false) {
    return part::Text{TextPart{support::SharedText(content), thinking}};
  }
  static MessagePart text(TextPart payload) { return part::Text{std::move(payload)}; }
  static MessagePart toolCall(ToolCallPart payload) { return part::ToolCall{std::move(payload)}; }
  static MessagePart file(FilePart payload) { return part::File{std::move(payload)}; }
  static MessagePart fileEdit(FileEditPart payload) { return part::FileEdit{std::move(payload)}; }
  static MessagePart status(std::string payload) { return part::Status{std::move(payload)}; }
  static MessagePart subagent(SubagentRef payload) { return part::Subagent{std::move(payload)}; }

  // The payload of each case, or null for another case.
  const TextPart* asText() const;
  TextPart* asText();
  const ToolCallPart* asToolCall() const;
  ToolCallPart* asToolCall();
  const FilePart* asFile() const;
  const FileEditPart* asFileEdit() const;
  const std::string* asStatus() const;
  const SubagentRef* asSubagent() const;
  SubagentRef* asSubagent();

  VARN_DOMAIN_RECORD(MessagePart)
  friend bool operator==(const MessagePart& a, const MessagePart& b);

  friend support::Json varnToJson(const MessagePart& value, const support::JsonOptions& options);
  friend void varnFromJson(const support::Json& json, MessagePart& value, const support::JsonOptions& options);
};

// A change to the text of one text part while a reply streams.
namespace delta {
struct Append {
  static constexpr std::string_view kCaseName = "append";
  std::string value;  // text added at the end
  template <class Self = Append>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};
struct Replace {
  static constexpr std::string_view kCaseName = "replace";
  std::string value;  // the whole new content
  template <class Self = Replace>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};
}  // namespace delta

struct TextDelta {
  using Value = std::variant<delta::Append, delta::Replace>;
  Value value;

  TextDelta(Value value) : value(std::move(value)) {}  // NOLINT: a case converts to a delta
  template <class Case>
    requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::decay_t<Case>, TextDelta>) &&
             (!std::is_same_v<std::decay_t<Case>, Value>)
  TextDelta(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: a case converts to a delta
  static TextDelta append(std::string text) { return delta::Append{std::move(text)}; }
  static TextDelta replace(std::string text) { return delta::Replace{std::move(text)}; }

  bool isAppend() const { return std::holds_alternative<delta::Append>(value); }
  const std::string& text() const;
  // The content of a part after this delta.
  std::string applied(std::string_view content) const;
  // The same on a shared text: an append extends its buffer in place.
  void applyTo(support::SharedText& content) const;

  VARN_DOMAIN_RECORD(TextDelta)
  friend bool operator==(const TextDelta& a, const TextDelta& b);

  friend support::Json varnToJson(const TextDelta& value, const support::JsonOptions& options);
  friend void varnFromJson(const support::Json& json, TextDelta& value, const support::JsonOptions& options);
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::MessagePart)
VARN_DOMAIN_HASH(varn::domain::TextDelta)
