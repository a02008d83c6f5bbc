#pragma once
// Pairing a device with a connector over the relay: the messages, and the
// functions that seal, open and parse them. Every sealed part uses the read
// cipher of the "pairing" lane bound to the id of the operation that carries
// the message (direction `request` for what the device sends).
//
// Pairing request (61 to 1,024 bytes when opened):
//   device X25519 public key (32, in the clear) | sealed JSON `Request`
// Activation envelope (66 to 1,024 bytes when parsed):
//   0x02 | pairing id as 36-character UUID text (lower case when written) |
//   sealed JSON `ActivationProof`
//
// The exchange: the device sends its key and sealed name; the connector takes
// the key (`publicKey`), derives the session key, builds the cipher and opens
// the request; it answers with a `Receipt` sealed as `reply` (read lane), or
// with a `PendingReceipt` carrying a fresh challenge (operation channel). The
// device returns the challenge in an activation envelope under a new
// operation id; the connector parses the envelope, finds the pending attempt
// by `pairing`, opens it and compares the challenge, then answers with the
// sealed word "activate".
//
// JSON: keys are the field names; bytes standard Base64; UUIDs written upper
// case and read in either case; absent optionals left out. Names are at most
// 256 UTF-8 bytes. Pure functions and values; thread-safe.

#include <optional>
#include <string>

#include "relay/relay_ciphers.h"
#include "support/bytes.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"
#include "support/uuid.h"

namespace varn::relay::RelayPairingHandshake {

inline constexpr std::size_t publicKeyBytes = 32;
inline constexpr std::size_t maxNameBytes = 256;
inline constexpr std::size_t maxMessageBytes = 1'024;
inline constexpr std::uint8_t envelopeVersion = 2;

struct Request {
  std::optional<std::string> name;
  friend bool operator==(const Request&, const Request&) = default;
  template <class Self = Request>
  static auto jsonFields() { return support::FieldTable{support::field("name", &Self::name)}; }
};
VARN_DECLARE_JSON(Request)

struct Receipt {
  support::Bytes sessionNonce;
  std::optional<std::string> hostName;
  friend bool operator==(const Receipt&, const Receipt&) = default;
  template <class Self = Receipt>
  static auto jsonFields() {
    return support::FieldTable{support::field("sessionNonce", &Self::sessionNonce),
                               support::field("hostName", &Self::hostName)};
  }
};
VARN_DECLARE_JSON(Receipt)

struct PendingReceipt {
  Receipt receipt;
  support::Uuid challenge;
  friend bool operator==(const PendingReceipt&, const PendingReceipt&) = default;
  template <class Self = PendingReceipt>
  static auto jsonFields() {
    return support::FieldTable{support::field("receipt", &Self::receipt),
                               support::field("challenge", &Self::challenge)};
  }
};
VARN_DECLARE_JSON(PendingReceipt)

struct ActivationProof {
  support::Uuid pairing;
  support::Uuid challenge;
  friend bool operator==(const ActivationProof&, const ActivationProof&) = default;
  template <class Self = ActivationProof>
  static auto jsonFields() {
    return support::FieldTable{support::field("pairing", &Self::pairing),
                               support::field("challenge", &Self::challenge)};
  }
};
VARN_DECLARE_JSON(ActivationProof)

// Device side: the pairing request bytes. `invalidConfiguration` for a key
// that is not 32 bytes or a name over 256 UTF-8 bytes.
support::Bytes seal(const Request& request, support::ByteView publicKey, const RelayReadCipher& cipher,
                    const support::Uuid& operation);

// The first 32 bytes, unchecked; `invalidResponse` unless 61 to 1,024 bytes.
support::Bytes publicKey(support::ByteView pairingRequest);

// Opens a pairing request: `invalidResponse` for its length or a decoded name
// over 256 bytes, `invalidCiphertext` when it does not open, the JSON
// decoder's error for a plaintext that is no `Request`.
Request open(support::ByteView pairingRequest, const RelayReadCipher& cipher, const support::Uuid& operation);

// Device side: the activation envelope.
support::Bytes sealActivation(const support::Uuid& pairing, const support::Uuid& challenge,
                              const RelayReadCipher& cipher, const support::Uuid& operation);

struct ActivationEnvelope {
  support::Uuid pairing;
  support::Bytes ciphertext;

  // Parses without opening; `invalidResponse` for a first byte other than 2,
  // a length outside 66 to 1,024 or pairing text that is no UUID.
  static ActivationEnvelope parse(support::ByteView bytes);

  // The proven challenge: `invalidCiphertext` when it does not open, the JSON
  // decoder's error, `invalidResponse` when the proof names another pairing.
  support::Uuid open(const RelayReadCipher& cipher, const support::Uuid& operation) const;
};

}  // namespace varn::relay::RelayPairingHandshake
