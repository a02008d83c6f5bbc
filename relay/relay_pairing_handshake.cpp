/*
 * Builds and reads the two messages a device sends while pairing, each a cleartext prefix followed
 * by JSON sealed in direction `request`. The prefix holds what the receiver needs before it can
 * open the rest: the public key for deriving the cipher, or the pairing id for finding the
 * attempt. Reading therefore takes two steps, `publicKey` or `ActivationEnvelope::parse` first,
 * then `open` with the cipher and operation id used for sealing.
 */
#include "relay/relay_pairing_handshake.h"

#include "relay/detail/relay_text.h"
#include "relay/relay_transport_error.h"
#include "support/json_hooks_impl.h"
#include "support/utf8.h"

namespace varn::relay::RelayPairingHandshake {

VARN_DEFINE_FIELDS_JSON(Request)
VARN_DEFINE_FIELDS_JSON(Receipt)
VARN_DEFINE_FIELDS_JSON(PendingReceipt)
VARN_DEFINE_FIELDS_JSON(ActivationProof)

namespace {

using Direction = RelayReadCipher::Direction;

// The extra 1 demands at least one byte of plaintext beyond the key and the seal's own overhead.
constexpr std::size_t minRequestBytes = publicKeyBytes + sealOverheadBytes + 1;
constexpr std::size_t uuidTextBytes = 36;
constexpr std::size_t minEnvelopeBytes = 1 + uuidTextBytes + sealOverheadBytes + 1;

// Both readers of a pairing request call this first, so cutting at byte 32 stays inside the input.
void checkRequestLength(support::ByteView bytes) {
  if (bytes.size() < minRequestBytes || bytes.size() > maxMessageBytes) raise(RelayTransportError::invalidResponse);
}

}  // namespace

support::Bytes seal(const Request& request, support::ByteView key, const RelayReadCipher& cipher,
                    const support::Uuid& operation) {
  if (key.size() != publicKeyBytes || (request.name && request.name->size() > maxNameBytes)) {
    raise(RelayTransportError::invalidConfiguration);
  }
  const std::string json = support::encodeJsonText(request);
  support::Bytes out(key.begin(), key.end());
  const support::Bytes sealed = cipher.seal(support::asBytes(json), operation, Direction::request);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

support::Bytes publicKey(support::ByteView pairingRequest) {
  checkRequestLength(pairingRequest);
  return support::Bytes(pairingRequest.begin(), pairingRequest.begin() + publicKeyBytes);
}

// The name's length is checked again here, as it can only be measured after opening and the
// sender's own check proves nothing to the receiver.
Request open(support::ByteView pairingRequest, const RelayReadCipher& cipher, const support::Uuid& operation) {
  checkRequestLength(pairingRequest);
  const support::Bytes plaintext = cipher.open(pairingRequest.subspan(publicKeyBytes), operation, Direction::request);
  auto request = support::decodeJsonText<Request>(support::toString(plaintext));
  if (request.name && request.name->size() > maxNameBytes) raise(RelayTransportError::invalidResponse);
  return request;
}

support::Bytes sealActivation(const support::Uuid& pairing, const support::Uuid& challenge,
                              const RelayReadCipher& cipher, const support::Uuid& operation) {
  support::Bytes out{envelopeVersion};
  const std::string pairingText = detail::lowerUuid(pairing);
  out.insert(out.end(), pairingText.begin(), pairingText.end());
  // The pairing id goes in twice: in the clear for the lookup, and sealed so that
  // `ActivationEnvelope::open` can compare the two.
  const std::string json = support::encodeJsonText(ActivationProof{pairing, challenge});
  const support::Bytes sealed = cipher.seal(support::asBytes(json), operation, Direction::request);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

ActivationEnvelope ActivationEnvelope::parse(support::ByteView bytes) {
  // The size test must stay first: it keeps `bytes[0]` from reading an empty input.
  if (bytes.size() < minEnvelopeBytes || bytes.size() > maxMessageBytes || bytes[0] != envelopeVersion) {
    raise(RelayTransportError::invalidResponse);
  }
  const std::string text = support::sanitizeUtf8(support::toString(bytes.subspan(1, uuidTextBytes)));
  const auto pairing = support::Uuid::parse(text);
  if (!pairing) raise(RelayTransportError::invalidResponse);
  return ActivationEnvelope{*pairing, support::Bytes(bytes.begin() + 1 + uuidTextBytes, bytes.end())};
}

support::Uuid ActivationEnvelope::open(const RelayReadCipher& cipher, const support::Uuid& operation) const {
  const support::Bytes plaintext = cipher.open(ciphertext, operation, Direction::request);
  const auto proof = support::decodeJsonText<ActivationProof>(support::toString(plaintext));
  // Catches an envelope whose cleartext id differs from the sealed one. The challenge is only
  // returned; comparing it with the expected one is left to the caller.
  if (proof.pairing != pairing) raise(RelayTransportError::invalidResponse);
  return proof.challenge;
}

}  // namespace varn::relay::RelayPairingHandshake
