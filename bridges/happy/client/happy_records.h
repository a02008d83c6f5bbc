#pragma once
// The records of the Happy service's REST answers, its credentials, and the
// two ways one session's or machine's content is sealed.
//
// Records decode from the service's JSON, keyed by field name; an optional
// key holding JSON null is treated as missing, unknown keys are ignored,
// and a missing required key or a value of the wrong type fails the record
// (support::DecodeError). Times stay plain numbers: milliseconds since 1970.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridges/happy/types/happy_types.h"
#include "support/bytes.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::happy {

struct HappySession {
  std::string id;
  std::int64_t seq = 0;
  bool active = false;
  std::optional<std::string> metadata;    // sealed, base64
  std::optional<std::int64_t> agentStateVersion;
  std::optional<std::string> agentState;  // sealed, base64
  std::optional<std::string> dataEncryptionKey;  // the wrapped data key, base64
  double createdAt = 0;
  double updatedAt = 0;

  friend bool operator==(const HappySession&, const HappySession&);
  template <class S = HappySession>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("seq", &S::seq),
                               support::field("active", &S::active),
                               support::field("metadata", &S::metadata),
                               support::field("agentStateVersion", &S::agentStateVersion),
                               support::field("agentState", &S::agentState),
                               support::field("dataEncryptionKey", &S::dataEncryptionKey),
                               support::field("createdAt", &S::createdAt),
                               support::field("updatedAt", &S::updatedAt)};
  }
};
VARN_DECLARE_JSON(HappySession)

struct HappyMessageContent {
  std::optional<std::string> t;
  std::optional<std::string> c;  // the sealed content, base64
  friend bool operator==(const HappyMessageContent&, const HappyMessageContent&) = default;
  template <class S = HappyMessageContent>
  static auto jsonFields() {
    return support::FieldTable{support::field("t", &S::t), support::field("c", &S::c)};
  }
};

struct HappyMessage {
  std::string id;
  std::int64_t seq = 0;
  std::optional<HappyMessageContent> content;
  double createdAt = 0;
  std::optional<HappyWireReference> wire;

  friend bool operator==(const HappyMessage&, const HappyMessage&);
  template <class S = HappyMessage>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("seq", &S::seq),
                               support::field("content", &S::content), support::field("createdAt", &S::createdAt),
                               support::field("wire", &S::wire)};
  }
};
VARN_DECLARE_JSON(HappyMessage)

struct HappyMachine {
  std::string id;
  bool active = false;
  std::optional<std::string> dataEncryptionKey;

  friend bool operator==(const HappyMachine&, const HappyMachine&) = default;
  template <class S = HappyMachine>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("active", &S::active),
                               support::field("dataEncryptionKey", &S::dataEncryptionKey)};
  }
};
VARN_DECLARE_JSON(HappyMachine)

struct HappyAttachmentUploadGrant {
  std::string ref;
  std::string uploadUrl;
  std::string method;  // "POST": a multipart form; anything else: a plain PUT
  std::optional<std::map<std::string, std::string>> formFields;

  friend bool operator==(const HappyAttachmentUploadGrant&, const HappyAttachmentUploadGrant&) = default;
  template <class S = HappyAttachmentUploadGrant>
  static auto jsonFields() {
    return support::FieldTable{support::field("ref", &S::ref), support::field("uploadUrl", &S::uploadUrl),
                               support::field("method", &S::method), support::field("formFields", &S::formFields)};
  }
};
VARN_DECLARE_JSON(HappyAttachmentUploadGrant)

// What rebuilds a client: its server, its secret in standard base64, and its
// token ("" for none). A secret: never logged.
struct HappyCredentials {
  std::string server;
  std::string secretBase64;
  std::string token;

  friend bool operator==(const HappyCredentials&, const HappyCredentials&) = default;
  template <class S = HappyCredentials>
  static auto jsonFields() {
    return support::FieldTable{support::field("server", &S::server), support::field("secretBase64", &S::secretBase64),
                               support::field("token", &S::token)};
  }
};
VARN_DECLARE_JSON(HappyCredentials)

// How one session's or machine's content is sealed.
//   legacy   the account secret as key: a 24-byte random nonce, then the
//            XSalsa20-Poly1305 secret box (authenticator first); n + 40 bytes
//   dataKey  an unwrapped per-session data key: the version byte 0x00, a
//            12-byte random nonce, the AES-256-GCM ciphertext and its 16-byte
//            tag; n + 29 bytes, no additional data (an empty plaintext is
//            refused: its envelope could never be opened)
struct LegacyEncryption {
  support::Bytes key;
  friend bool operator==(const LegacyEncryption&, const LegacyEncryption&) = default;
};
struct DataKeyEncryption {
  support::Bytes key;
  friend bool operator==(const DataKeyEncryption&, const DataKeyEncryption&) = default;
};
struct SessionEncryption {
  std::variant<LegacyEncryption, DataKeyEncryption> value;

  static SessionEncryption legacy(support::Bytes key) { return {LegacyEncryption{std::move(key)}}; }
  static SessionEncryption dataKey(support::Bytes key) { return {DataKeyEncryption{std::move(key)}}; }
  bool isLegacy() const { return std::holds_alternative<LegacyEncryption>(value); }
  const support::Bytes& key() const;
  // "legacy" or "dataKey".
  std::string_view variantName() const;
  // A fresh nonce every call. Errors of the primitives pass through.
  support::Bytes seal(support::ByteView plaintext) const;
  support::Bytes open(support::ByteView envelope) const;

  friend bool operator==(const SessionEncryption&, const SessionEncryption&) = default;
};

}  // namespace varn::happy
