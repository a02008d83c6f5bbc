#pragma once
// The client half of a Paseo daemon's relay encryption: reading the daemon's
// connection offer (a "#offer=" fragment), an ephemeral X25519 key pair, the
// shared key (libsodium's precomputed box), sealing and opening frames, and
// the client's hello. No caller in this system reaches a daemon through its
// relay; the link that would carry these frames is not part of it.
//
// A sealed frame is the 24-byte nonce, then libsodium's crypto_box_easy_afternm
// output (16-byte authenticator, then the ciphertext): 40 bytes longer than
// its plaintext (bridges/paseo/WIRE.md). Every operation is a pure function
// (plus the random source), safe from any thread; key material is never
// written anywhere.

#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/enum_names.h"

namespace varn::paseo {

// invalidOffer carries its reason as the error's detail ("no #offer=
// fragment", "malformed offer JSON"); handshakeTimeout and notConnected are
// kept for the relay link.
VARN_ENUM(PaseoRelayError, invalidOffer, handshakeTimeout, decryptFailed, invalidKey, encryptFailed,
          keyGenerationFailed, notConnected)

class PaseoRelayE2EE {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kNonceBytes = 24;
  static constexpr std::size_t kMacBytes = 16;

  struct ConnectionOffer {
    std::string serverId;
    std::string daemonPublicKeyB64;  // kept undecoded
    std::string relayEndpoint;       // verbatim
    bool relayUseTLS = true;
    friend bool operator==(const ConnectionOffer&, const ConnectionOffer&) = default;
  };

  struct KeyPair {
    support::Bytes publicKey;
    support::Bytes secretKey;
  };

  // The shared key of a link, once agreed (no operation here uses it).
  std::optional<support::Bytes> sharedKey;

  static ConnectionOffer parseOffer(std::string_view text);
  static KeyPair generateEphemeralKeypair();
  static support::Bytes deriveSharedKey(support::ByteView ephemeralSecretKey, support::ByteView daemonPublicKey);
  static support::Bytes encryptFrame(support::ByteView sharedKey, support::ByteView plaintext);
  static support::Bytes decryptFrame(support::ByteView sharedKey, support::ByteView bundle);
  // {"capabilities":{"binaryCiphertext":true},"key":...,"type":"e2ee_hello"}
  static std::string helloMessage(std::string_view publicKeyB64);
  // `count` random bytes; none for a count of zero or less.
  static support::Bytes randomBytes(long count);
};

}  // namespace varn::paseo
