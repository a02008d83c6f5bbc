#pragma once
// The relay channel ciphers: every payload that crosses the relay is sealed
// end to end with AES-256-GCM; the relay only stores and forwards sealed
// bytes.
//
// One scheme for all channels. Each cipher derives its own key from the
// 32-byte pairing session key with HKDF-SHA256 (empty salt, the channel's
// label as info, relay/relay_labels.h). Through the authenticated data (AAD)
// each message is tied to channel, connector, device, pairing fingerprint,
// operation or stream, direction, and position: fields joined
// with "|", UUIDs in lower case, integers in decimal. A fresh random 96-bit
// nonce per seal; order is bound through the AAD, never through nonces.
// Sealed form: nonce (12) | ciphertext (n) | tag (16), n + 28 bytes.
//
// clang-format off
// | cipher                 | context (built once)                                     | AAD per message                |
// | RelayOperationCipher   | operation label|connector|device|fingerprint|operation   | context|purpose                |
// | RelayReadCipher        | lane label|connector|device|fingerprint                  | context|operation|direction    |
// | RelayTerminalCipher    | terminal label|connector|device|fingerprint|terminal     | scope|direction|ordinal        |
// | RelayTimelineCipher    | (home) timeline label|connector|device|stream|downlink   | context|sequence               |
// | RelayPayloadCipher     | none (the key is used as given)                          | probe label|operation|direction |
// clang-format on
//
// Operation purposes: the request tag; the manifest tag; the part tag|index|count;
// the event tag|sequence|"true" or "false".
//
// Because fields join unescaped, the constructors refuse a connector id,
// device id or fingerprint holding "|" with `invalidConfiguration`: such a
// field could make two different inputs share one context.
//
// Failures (RelayError, relay/relay_transport_error.h): any open that does
// not authenticate, or a sealed form too short to split, is
// `invalidCiphertext` and returns nothing; the terminal cipher seals only 1
// to 262,116 bytes (`invalidResponse` otherwise, so a sealed frame never
// passes 262,144 bytes) and opens only 29 to 262,144 bytes
// (`invalidCiphertext`). An error of the platform's encryption itself passes
// through unchanged.
//
// Values: immutable after construction, copyable, usable from any number of
// tasks at once. Per-message state (sequences, ordinals, part indices) stays
// with the caller. Key material: never log a cipher's key.

#include <cstdint>
#include <string>
#include <string_view>

#include "relay/relay_read_lane.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/uuid.h"

namespace varn::relay {

using support::Bytes;
using support::ByteView;

inline constexpr std::size_t sealOverheadBytes = 28;

class RelayOperationCipher {
 public:
  RelayOperationCipher(ByteView sessionKey, std::string_view connector, std::string_view device,
                       std::string_view fingerprint, const support::Uuid& operation);

  Bytes sealRequest(ByteView plaintext) const;
  Bytes openRequest(ByteView sealed) const;
  Bytes sealPart(ByteView plaintext, std::int64_t index, std::int64_t count) const;
  Bytes openPart(ByteView sealed, std::int64_t index, std::int64_t count) const;
  Bytes sealEvent(ByteView plaintext, std::uint32_t sequence, bool terminal) const;
  Bytes openEvent(ByteView sealed, std::uint32_t sequence, bool terminal) const;
  // With an explicit purpose (the upload manifest travels under the manifest tag).
  Bytes seal(ByteView plaintext, std::string_view purpose) const;
  Bytes open(ByteView sealed, std::string_view purpose) const;

  const std::string& context() const { return context_; }

 private:
  Bytes key_;
  std::string context_;
};

class RelayReadCipher {
 public:
  enum class Direction { request, reply };
  VARN_ENUM_NAMES_IN_CLASS(Direction, request, reply)

  RelayReadCipher(ByteView sessionKey, std::string_view connector, std::string_view device,
                  std::string_view fingerprint, RelayReadLane lane);

  Bytes seal(ByteView plaintext, const support::Uuid& operation, Direction direction) const;
  Bytes open(ByteView sealed, const support::Uuid& operation, Direction direction) const;

  const std::string& context() const { return context_; }

 private:
  Bytes key_;
  std::string context_;
};

class RelayTerminalCipher {
 public:
  enum class Direction { request, response };
  VARN_ENUM_NAMES_IN_CLASS(Direction, request, response)

  // Plaintexts of 1 to this many bytes seal to at most 262,144 bytes.
  static constexpr std::size_t maxPlaintextBytes = 262'116;
  static constexpr std::size_t maxSealedBytes = 262'144;

  RelayTerminalCipher(ByteView key, std::string_view connector, std::string_view device, std::string_view fingerprint,
                      const support::Uuid& id);

  Bytes seal(ByteView plaintext, std::uint64_t ordinal, Direction direction) const;
  Bytes open(ByteView sealed, std::uint64_t ordinal, Direction direction) const;

  const std::string& scope() const { return scope_; }

 private:
  Bytes key_;
  std::string scope_;
};

class RelayTimelineCipher {
 public:
  RelayTimelineCipher(ByteView key, std::string_view connector, std::string_view device, const support::Uuid& stream,
                      bool homeJournal);

  Bytes seal(ByteView plaintext, std::uint64_t sequence) const;
  // The device side of the stream.
  Bytes open(ByteView sealed, std::uint64_t sequence) const;

  const std::string& context() const { return context_; }

 private:
  Bytes key_;
  std::string context_;
};

class RelayPayloadCipher {
 public:
  enum class Direction { request, reply };
  VARN_ENUM_NAMES_IN_CLASS(Direction, request, reply)

  // The 32 bytes are the AES-256 key itself; any other length is
  // `invalidConfiguration`.
  explicit RelayPayloadCipher(ByteView key);

  Bytes seal(ByteView plaintext, const support::Uuid& operation, Direction direction) const;
  Bytes open(ByteView sealed, const support::Uuid& operation, Direction direction) const;

 private:
  Bytes key_;
};

}  // namespace varn::relay
