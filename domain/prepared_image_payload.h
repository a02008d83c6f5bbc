#pragma once
// One prepared image of a send-message command (the inline image source is in
// domain/host_sources.h).
//
// `PreparedImagePayload` has no JSON form; each path that carries it picks
// its own encoding.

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
  template <class Self = AttachmentRef>
  static auto valueFields() {
    return support::FieldTable{support::field("ref", &Self::ref),
                               support::field("name", &Self::name),
                               support::field("mimeType", &Self::mimeType),
                               support::field("pixelWidth", &Self::pixelWidth),
                               support::field("pixelHeight", &Self::pixelHeight),
                               support::field("byteSize", &Self::byteSize),
                               support::field("echoOutboxKey", &Self::echoOutboxKey)};
  }
};

// The image was uploaded and is named by reference.
struct PreparedImageReference {
  AttachmentRef ref;
  friend bool operator==(const PreparedImageReference& a, const PreparedImageReference& b);
  template <class Self = PreparedImageReference>
  static auto valueFields() { return support::FieldTable{support::field("ref", &Self::ref)}; }
};

// The bytes travel in the message; `attachmentID` is the input attachment's id.
struct PreparedImageInline {
  support::Bytes data;
  std::string mimeType;
  std::string attachmentID;
  friend bool operator==(const PreparedImageInline& a, const PreparedImageInline& b);
  template <class Self = PreparedImageInline>
  static auto valueFields() {
    return support::FieldTable{support::field("data", &Self::data),
                               support::field("mimeType", &Self::mimeType),
                               support::field("attachmentID", &Self::attachmentID)};
  }
};

// Fork context text (UTF-8) sent along with a message to a Paseo host.
struct PreparedImagePaseoForkContext {
  support::Bytes text;
  friend bool operator==(const PreparedImagePaseoForkContext& a, const PreparedImagePaseoForkContext& b);
  template <class Self = PreparedImagePaseoForkContext>
  static auto valueFields() { return support::FieldTable{support::field("text", &Self::text)}; }
};

using PreparedImagePayload = std::variant<PreparedImageReference, PreparedImageInline, PreparedImagePaseoForkContext>;


}  // namespace varn::domain
