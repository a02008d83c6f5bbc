#pragma once
// One prepared image of a send-message command (the inline image source is in
// domain/host_sources.h).
//
// `PreparedImagePayload` has no JSON form of its own: the paths that carry it
// choose their encoding.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "domain/conversation_key.h"
#include "domain/input_attachment.h"
#include "domain/value_semantics.h"
#include "support/bytes.h"

namespace varn::domain {

// An image the host already holds.
struct AttachmentRef {
  std::string ref;
  std::optional<std::string> name = std::nullopt;
  std::string mimeType;
  std::optional<std::int64_t> pixelWidth = std::nullopt;
  std::optional<std::int64_t> pixelHeight = std::nullopt;
  std::optional<std::int64_t> byteSize = std::nullopt;
  std::optional<std::string> echoOutboxKey = std::nullopt;  // outbox key of the local attachment it was made from

  friend bool operator==(const AttachmentRef& a, const AttachmentRef& b);
  static auto valueFields() {
    return support::FieldTable{support::field("ref", &AttachmentRef::ref),
                      support::field("name", &AttachmentRef::name),
                      support::field("mimeType", &AttachmentRef::mimeType),
                      support::field("pixelWidth", &AttachmentRef::pixelWidth),
                      support::field("pixelHeight", &AttachmentRef::pixelHeight),
                      support::field("byteSize", &AttachmentRef::byteSize),
                      support::field("echoOutboxKey", &AttachmentRef::echoOutboxKey)};
  }
};

// The image was uploaded and is named by reference.
struct PreparedImageReference {
  AttachmentRef ref;
  friend bool operator==(const PreparedImageReference& a, const PreparedImageReference& b);
  static auto valueFields() { return support::FieldTable{support::field("ref", &PreparedImageReference::ref)}; }
};

// The bytes travel in the message; `attachmentID` is the input attachment's id.
struct PreparedImageInline {
  support::Bytes data;
  std::string mimeType;
  std::string attachmentID;
  friend bool operator==(const PreparedImageInline& a, const PreparedImageInline& b);
  static auto valueFields() {
    return support::FieldTable{support::field("data", &PreparedImageInline::data),
                      support::field("mimeType", &PreparedImageInline::mimeType),
                      support::field("attachmentID", &PreparedImageInline::attachmentID)};
  }
};

// The UTF-8 text of a fork context, carried with a message for a Paseo host.
struct PreparedImagePaseoForkContext {
  support::Bytes text;
  friend bool operator==(const PreparedImagePaseoForkContext& a, const PreparedImagePaseoForkContext& b);
  static auto valueFields() { return support::FieldTable{support::field("text", &PreparedImagePaseoForkContext::text)}; }
};

using PreparedImagePayload = std::variant<PreparedImageReference, PreparedImageInline, PreparedImagePaseoForkContext>;


}  // namespace varn::domain
