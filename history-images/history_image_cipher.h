#pragma once
// How full-size history images are sealed for object storage. A version is a
// content address: the lower-case hex SHA-256 of the version label followed
// by the reference's timeline text ("iroh-image:" + Base64 of its sorted-key
// JSON, "/" escaped), so one archived image always has one version and, for
// one secret, one key:
//
//   key     = HKDF-SHA256(ikm: secret, salt: key label, info: version, 32 bytes)
//   sealed  = nonce (12, random) | AES-256-GCM ciphertext | tag (16), with the
//             version's UTF-8 bytes as additional authenticated data
//
// A sealed image is 28 bytes longer than the image. The two labels are fixed
// 31-byte ASCII constants shared with the phone: never change them.
//
// Pure functions (sealing draws a random nonce); any thread. Opening fails
// with HistoryImageTransferFailure::integrity for every problem (short data,
// wrong key or version, any changed byte).

#include <string>
#include <string_view>

#include "peer-protocol/attachment_messages.h"
#include "support/bytes.h"

namespace varn::history_images {

inline constexpr std::string_view kHistoryImageKeyLabel = "varn-tolm history image key v1:";
inline constexpr std::string_view kHistoryImageVersionLabel = "varn-tolm history image ver v1:";
static_assert(kHistoryImageKeyLabel.size() == 31, "the key label is 31 ASCII bytes");
static_assert(kHistoryImageVersionLabel.size() == 31, "the version label is 31 ASCII bytes");

namespace IrohHistoryImageCipher {

inline constexpr std::size_t sealOverhead = 28;

std::string version(const peer_protocol::IrohHistoryImageReference& reference);
support::Bytes key(support::ByteView secret, std::string_view version);
support::Bytes seal(support::ByteView image, support::ByteView key, std::string_view version);
support::Bytes open(support::ByteView sealed, support::ByteView key, std::string_view version);

}  // namespace IrohHistoryImageCipher

}  // namespace varn::history_images
