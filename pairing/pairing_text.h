#pragma once
// Scanned or pasted pairing texts turned into host connection payloads.
//
// - `PairingScan::classify` sorts a text: a direct WebSocket address, a relay
//   pairing URL (read by `PairingCode::parse`), a Paseo offer, or plain text.
// - `VarnPairingParser` reads the product's opencode pairing link,
//   "varn://opencode?baseURL=<http(s) URL>&username=<u>&password=<p>".
// - `PaseoPairingParser` reads a direct "ws://" or "wss://" address or a
//   Paseo offer: base64url of {"serverId", "daemonPublicKeyB64",
//   "relay": {"endpoint", "useTls"}}, usually after "#offer=" in a link.
//
// Every step trims white space and line breaks from both ends first. Nothing
// throws and nothing logs: a text that does not fit gives no value (or
// `text`). Texts over `maximumTextBytes` are not read.
//
// Secrets: the opencode link carries a password, which ends up in the
// payload. Never log or display a pairing text or an opencode payload.
//
// Stateless and thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/host_descriptor.h"

namespace varn::pairing {

// The longest pairing text any parser here reads.
inline constexpr std::size_t maximumPairingTextBytes = 65536;

// The kind of a text, carrying the trimmed text (letters unchanged).
struct PairingScan {
  enum class Kind { paseoOffer, directWebSocket, relayPairing, text };

  Kind kind = Kind::text;
  std::string text;

  // Letter case is ignored by the tests: "ws://" or "wss://" first, then
  // "varn://pair?", then a text containing "#offer=" that the Paseo parser
  // reads; everything else (the empty text included) is `text`.
  static PairingScan classify(std::string_view raw);

  friend bool operator==(const PairingScan&, const PairingScan&) = default;
};

// The opencode pairing link: scheme "varn" and host "opencode" in any letter
// case; the first "baseURL" item must be an http or https URL; "username"
// is optional; a missing "password" gives an empty one.
struct VarnPairingParser {
  std::optional<domain::PairingPayload> parse(std::string_view raw) const;
  // A new descriptor with a fresh random id; never requires encryption.
  domain::HostDescriptor complete(const domain::PairingPayload& payload, std::string name) const;
};

// A direct WebSocket address ("ws://" or "wss://", letter case significant)
// or a Paseo offer.
struct PaseoPairingParser {
  std::optional<domain::PairingPayload> parse(std::string_view raw) const;
  // A new descriptor with a fresh random id; requires encryption unless the
  // payload is a direct WebSocket address.
  domain::HostDescriptor complete(const domain::PairingPayload& payload, std::string name) const;
};

}  // namespace varn::pairing
