#pragma once
// History image access: "attachment.historyAccess" asks the listener for a
// small preview of an archived image (JSON, or a binary form for a request
// that asks for it) or for a ticket to read the image's encrypted copy from
// object storage: a signed HTTPS request, the key that opens the object and
// its sealing version. A failure travels as a reply holding only its code.
//
// Binary preview reply (never framed):
//   offset 0: 0x01
//   offset 1: the preview's 1 to 65,536 bytes
//
// `HistoryImageSignedObject::isAllowed` checks each signed object before any
// request is sent with it: https, the one configured storage host, port 443,
// no credentials and no fragment, a query, the image path's shape, and only
// headers the pairing control service may sign.
//
// Values and pure functions; every failure of the reply functions is a
// HistoryImageTransferFailure (thrown as support::Error).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "peer-protocol/attachment_messages.h"
#include "peer-protocol/message_json.h"
#include "support/json_fields.h"
#include "support/uuid.h"

namespace varn::peer_protocol {

VARN_ENUM(HistoryImageTransferFailure, storageUnavailable, accessDenied, signatureExpired, objectExpired, objectMissing,
          stalled, integrity, invalidResponse, busy)

// Whether the failure permits a fallback (nothing acts on it yet).
bool canFallBack(HistoryImageTransferFailure failure);

struct HistoryImageAccessRPC {
  static constexpr std::string_view kMethod = "attachment.historyAccess";
  static constexpr std::array<std::int64_t, 4> previewSizes = {144, 256, 384, 512};
  static constexpr std::size_t maximumPreviewBytes = 65'536;

  std::string method = std::string(kMethod);
  support::Uuid attemptID;
  IrohHistoryImageReference reference;
  std::optional<std::int64_t> previewPixels;  // present: preview access
  std::optional<bool> binaryPreview;          // true needs previewPixels

  HistoryImageAccessRPC() = default;
  HistoryImageAccessRPC(IrohHistoryImageReference reference, std::optional<std::int64_t> previewPixels,
                        support::Uuid attemptID, std::optional<bool> binaryPreview)
      : attemptID(attemptID),
        reference(std::move(reference)),
        previewPixels(previewPixels),
        binaryPreview(binaryPreview) {}

  bool isValid() const;

  friend bool operator==(const HistoryImageAccessRPC&, const HistoryImageAccessRPC&) = default;
  template <class S = HistoryImageAccessRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("attemptID", &S::attemptID),
                               support::field("reference", &S::reference), support::field("previewPixels", &S::previewPixels),
                               support::field("binaryPreview", &S::binaryPreview)};
  }
};
VARN_DECLARE_JSON(HistoryImageAccessRPC)

struct HistoryImageSignedObject {
  static constexpr std::string_view pathPrefix = "/varn-tolm/history-images/v1/";

  std::string url;  // absolute https URL; the signature is in its query
  std::map<std::string, std::string> headers;
  std::int64_t expires = 0;  // Unix seconds
  std::string method;        // the HTTP method: "GET" or "PUT"

  // Whether the system may send a request with this object, against the
  // configured object-storage host.
  bool isAllowed(std::string_view storageHost) const;

  friend bool operator==(const HistoryImageSignedObject&, const HistoryImageSignedObject&) = default;
  template <class S = HistoryImageSignedObject>
  static auto jsonFields() {
    return support::FieldTable{support::field("url", &S::url), support::field("headers", &S::headers),
                               support::field("expires", &S::expires), support::field("method", &S::method)};
  }
};
VARN_DECLARE_JSON(HistoryImageSignedObject)

struct HistoryImageObjectTicket {
  HistoryImageSignedObject object;
  support::Bytes key;  // the AES-256-GCM key of the object: a secret
  std::string version;

  friend bool operator==(const HistoryImageObjectTicket&, const HistoryImageObjectTicket&) = default;
  template <class Self = HistoryImageObjectTicket>
  static auto jsonFields() {
    return support::FieldTable{support::field("object", &Self::object),
                               support::field("key", &Self::key),
                               support::field("version", &Self::version)};
  }
};
VARN_DECLARE_JSON(HistoryImageObjectTicket)

struct HistoryImageAccessReply {
  static constexpr std::size_t maximumJsonBytes = 98'304;
  static constexpr std::uint8_t binaryMarker = 0x01;

  std::optional<support::Bytes> preview;
  std::optional<HistoryImageObjectTicket> detail;
  std::optional<HistoryImageTransferFailure> failure;

  // The reply body: the binary form for a preview reply when asked, else JSON.
  support::Bytes wireBytes(bool binaryPreview) const;
  // The preview of a reply body in either form.
  static support::Bytes decodePreview(support::ByteView body);
  // A JSON reply; a reply holding a failure fails with it.
  static HistoryImageAccessReply decodeJSON(support::ByteView body);

  friend bool operator==(const HistoryImageAccessReply&, const HistoryImageAccessReply&) = default;
  template <class S = HistoryImageAccessReply>
  static auto jsonFields() {
    return support::FieldTable{support::field("preview", &S::preview), support::field("detail", &S::detail),
                               support::field("failure", &S::failure)};
  }
};
VARN_DECLARE_JSON(HistoryImageAccessReply)

}  // namespace varn::peer_protocol
