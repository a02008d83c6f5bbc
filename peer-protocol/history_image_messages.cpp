/*
 * Checks history image requests and signed storage URLs, and converts access replies to and from
 * their wire form. A reply travels either as JSON or, for a lone preview, as a marker byte
 * followed by the raw image bytes; decodePreview accepts both and hands JSON on to decodeJSON.
 * Malformed replies are raised as invalidResponse, while a failure carried in a reply is raised as
 * itself. canFallBack then sorts such failures into those that permit another route and those that
 * do not.
 */
#include "peer-protocol/history_image_messages.h"

#include <algorithm>
#include <cctype>

#include "peer-protocol/message_json_impl.h"
#include "support/url.h"

namespace varn::peer_protocol {

VARN_DEFINE_PEER_MESSAGE(HistoryImageAccessRPC)
VARN_DEFINE_PEER_MESSAGE(HistoryImageSignedObject)
VARN_DEFINE_PEER_MESSAGE(HistoryImageObjectTicket)
VARN_DEFINE_PEER_MESSAGE(HistoryImageAccessReply)

namespace {

[[noreturn]] void invalidResponse(const char* why) {
  support::raise(HistoryImageTransferFailure::invalidResponse, why);
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A decimal integer (digits only, after an optional "+") within the bounds.
bool isDecimalWithin(std::string_view text, std::uint64_t least, std::uint64_t most) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  bool tooLarge = false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (tooLarge) continue;
    // value is at most `most` before each step, and digits past that point are only checked for
    // form, so a long run of digits cannot overflow while `most` is far below the 64-bit limit.
    // With bounds 29 and 100, "+30" passes, "28" is too small and "101" too large.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    tooLarge = value > most;
  }
  return !tooLarge && value >= least;
}

// Added to both content-length bounds in isAllowed, so the smallest accepted length is 1 + 28 =
// 29.
constexpr std::uint64_t kSealOverheadBytes = 28;

}  // namespace

bool canFallBack(HistoryImageTransferFailure failure) {
  switch (failure) {
    case HistoryImageTransferFailure::accessDenied:
    case HistoryImageTransferFailure::integrity:
    case HistoryImageTransferFailure::invalidResponse:
      return false;
    // A failure added to the enum later lands here and permits the fallback unless it is listed
    // above.
    default:
      return true;
  }
}

bool HistoryImageAccessRPC::isValid() const {
  if (method != kMethod || !reference.isValid()) return false;
  if (previewPixels && std::find(previewSizes.begin(), previewSizes.end(), *previewPixels) == previewSizes.end()) {
    return false;
  }
  // A binary preview needs a preview size; without one, binaryPreview must be unset or false.
  return previewPixels || binaryPreview != true;
}

bool HistoryImageSignedObject::isAllowed(std::string_view storageHost) const {
  const auto parsed = support::Url::parse(url);
  if (!parsed) return false;
  // Compares the scheme as written in the URL, so "HTTPS" in capitals is refused.
  if (std::string_view(url).substr(0, url.find(':')) != "https") return false;
  if (!parsed->host || *parsed->host != storageHost) return false;
  if (parsed->port && *parsed->port != 443) return false;
  if (parsed->user || parsed->password || parsed->fragment) return false;
  if (!parsed->percentEncodedQuery) return false;
  const std::string_view path = parsed->percentEncodedPath;
  if (!path.starts_with(pathPrefix)) return false;
  const std::string_view digits = path.substr(pathPrefix.size());
  // Exactly 32 hex digits must end the path, which leaves no room for a further segment or a
  // percent escape.
  if (digits.size() != 32 || !isLowerHex(digits)) return false;
  const bool isPut = method == "PUT";
  // The headers form an allow list: an unknown name refuses the whole object. Names are compared
  // without regard to case, values exactly, and all but "host" are accepted only for a PUT.
  for (const auto& [name, value] : headers) {
    const std::string lower = lowerAscii(name);
    if (lower == "host") {
      if (value != *parsed->host) return false;
    } else if (lower == "content-type") {
      if (!isPut || value != "application/octet-stream") return false;
    } else if (lower == "content-length") {
      const auto least = 1 + kSealOverheadBytes;
      const auto most = static_cast<std::uint64_t>(AttachmentUploadRPC::maximumBytes) + kSealOverheadBytes;
      if (!isPut || !isDecimalWithin(value, least, most)) return false;
    } else if (lower == "x-oss-forbid-overwrite") {
      if (!isPut || value != "true") return false;
    } else {
      return false;
    }
  }
  return true;
}

support::Bytes HistoryImageAccessReply::wireBytes(bool binaryPreview) const {
  // A reply that also has a detail or a failure falls through to JSON, since the binary form has
  // room for the preview alone.
  if (binaryPreview && preview && !detail && !failure) {
    if (preview->empty() || preview->size() > HistoryImageAccessRPC::maximumPreviewBytes) {
      invalidResponse("a preview of no bytes or over 64 KiB");
    }
    support::Bytes body{binaryMarker};
    body.insert(body.end(), preview->begin(), preview->end());
    return body;
  }
  return encodeMessageBytes(*this);
}

HistoryImageAccessReply HistoryImageAccessReply::decodeJSON(support::ByteView body) {
  // The size is checked before parsing, so an oversized body costs no decoding work.
  if (body.size() > maximumJsonBytes) invalidResponse("a reply over 96 KiB");
  HistoryImageAccessReply reply;
  try {
    reply = decodeMessage<HistoryImageAccessReply>(body);
  } catch (const support::DecodeError&) {
    invalidResponse("a reply that does not decode");
  }
  if (reply.failure) support::raise(*reply.failure, "the listener's failure");
  return reply;
}

support::Bytes HistoryImageAccessReply::decodePreview(support::ByteView body) {
  // The emptiness test guards body[0]; an empty body goes on to the JSON reader. The marker adds
  // one byte, hence the + 1 in the upper bound and the minimum of 2.
  if (!body.empty() && body[0] == binaryMarker) {
    if (body.size() < 2 || body.size() > HistoryImageAccessRPC::maximumPreviewBytes + 1) {
      invalidResponse("a binary preview of no bytes or over 64 KiB");
    }
    return support::Bytes(body.begin() + 1, body.end());
  }
  const HistoryImageAccessReply reply = decodeJSON(body);
  // No test for a failure is needed here, because decodeJSON has already raised it.
  if (!reply.preview || reply.detail || reply.preview->empty() ||
      reply.preview->size() > HistoryImageAccessRPC::maximumPreviewBytes) {
    invalidResponse("no preview of 1 byte to 64 KiB alone");
  }
  return *reply.preview;
}

}  // namespace varn::peer_protocol
