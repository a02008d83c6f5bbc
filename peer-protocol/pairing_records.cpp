/*
 * Turns pairing records into text and back, and refuses whatever breaks their rules. A scanned QR
 * text becomes an invitation in scanned(); that invitation and a challenge go into signature(),
 * which signs the array built by claimMessage(); a credential's text is later checked by verify().
 * Binary values pass through the hex helpers, which know one spelling for each byte, so identities
 * can be compared as plain strings. Nothing is kept between calls, and failures leave as
 * exceptions, mostly through refusePairing().
 */
#include "peer-protocol/pairing_records.h"

#include "crypto/crypto_error.h"
#include "crypto/signatures.h"
#include "peer-protocol/message_json_impl.h"
#include "support/base64.h"
#include "support/url.h"

namespace varn::peer_protocol {

namespace {

constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kKeyBytes = 32;

// Being noreturn, these two let the checks below read straight down: after `if (!json)
// invalidInvite(...)` the value is known to be there and is dereferenced without another test.
[[noreturn]] void invalidInvite(const char* why) { refusePairing(IrohPairingFailure::invalidInvite, why); }
[[noreturn]] void invalidProof(const char* why) { refusePairing(IrohPairingFailure::invalidProof, why); }

// -1 marks a character outside the accepted digits, 'A' to 'F' included; the caller must test for
// it before shifting.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// The base is initialised before the members, so the detail text copies `code` before it is moved
// into rejectionCode_.
IrohPairingRejection::IrohPairingRejection(std::int64_t status, std::string code)
    : support::Error(IrohPairingFailure::rejected, "status " + std::to_string(status) + ": " + code),
      status_(status),
      rejectionCode_(std::move(code)) {}

void refusePairing(IrohPairingFailure failure, std::string detail) { support::raise(failure, std::move(detail)); }

std::string pairingHex(support::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  // The high half comes first: byte 167 gives 167 >> 4 = 10, 'a', then 167 & 15 = 7, '7', so "a7".
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::optional<support::Bytes> bytesFromPairingHex(std::string_view text) {
  // Besides refusing half a byte, this keeps text[i + 1] inside the text in the loop.
  if (text.size() % 2 != 0) return std::nullopt;
  support::Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    // One bad character discards the bytes converted so far, so a caller never gets a partial
    // result.
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

bool isPairingHex(std::string_view text, std::size_t byteCount) {
  // The length is compared first, so text of the wrong size is never converted.
  return text.size() == byteCount * 2 && bytesFromPairingHex(text).has_value();
}

// --- the invitation ---

VARN_DEFINE_PEER_MESSAGE(IrohPairingInvite)

std::string IrohPairingInvite::qrCode() const {
  const std::string ticket = support::base64Encode(encodeMessage(*this));
  std::string text = std::string(scheme) + "://" + std::string(host) + "?" + std::string(ticketName) + "=" + ticket;
  // The parse is only a test; the text goes out as it was joined.
  if (!support::Url::parse(text)) refusePairing(IrohPairingFailure::invalidInvite, "no URL can be formed");
  return text;
}

IrohPairingInvite IrohPairingInvite::scanned(std::string_view text, double nowUnixSeconds) {
  const auto url = support::Url::parse(text);
  if (!url) invalidInvite("not a URL");
  // The scheme and host as written: an upper-case form does not match.
  if (text.substr(0, text.find(':')) != scheme) invalidInvite("another scheme");
  if (url->host != host) invalidInvite("another host");
  if (!url->percentEncodedPath.empty()) invalidInvite("a path");
  // The count is tested first, so queryItems[0] exists when its name is read. The value is
  // optional, and the last test is what permits the dereference below.
  if (url->queryItems.size() != 1 || url->queryItems[0].name != ticketName || !url->queryItems[0].value) {
    invalidInvite("not exactly one ticket");
  }
  const std::string& ticket = *url->queryItems[0].value;
  // Bounds the work before decoding: 800 base64 characters hold at most 600 bytes of JSON.
  if (ticket.size() > maximumTicketBytes) invalidInvite("the ticket is too long");
  const auto json = support::base64Decode(ticket);
  if (!json) invalidInvite("the ticket is not base64");
  IrohPairingInvite invite;
  // Only a DecodeError becomes invalidInvite; any other exception leaves unchanged.
  try {
    invite = decodeMessage<IrohPairingInvite>(support::ByteView(*json));
  } catch (const support::DecodeError&) {
    invalidInvite("the ticket is not an invitation");
  }
  if (invite.version != 1) invalidInvite("another version");
  if (!isPairingHex(invite.invite, kIdBytes)) invalidInvite("a malformed invitation id");
  if (!isPairingHex(invite.kiv, kKeyBytes)) invalidInvite("a malformed listener identity");
  if (!isPairingHex(invite.secret, kKeyBytes)) invalidInvite("a malformed secret");
  // Written as a negated `<` so that a NaN time is refused too. With expires = 1000, a time of
  // 999.9 passes and 1000.0 does not.
  if (!(nowUnixSeconds < static_cast<double>(invite.expires))) {
    refusePairing(IrohPairingFailure::expired, "the invitation has expired");
  }
  return invite;
}

// --- the challenge and the claim ---

VARN_DEFINE_PEER_MESSAGE(IrohPairingChallenge)

std::string IrohPairingChallenge::claimMessage(const IrohPairingInvite& invite, std::string_view tolm,
                                               std::string_view claim, const IrohPairingChallenge& challenge) {
  // The order of the elements is part of what gets signed: moving one changes the bytes, and a
  // verifier that builds the old order refuses the signature. The expiry goes in as a number, not
  // as text.
  support::Json message = support::Json::array();
  for (std::string_view text : {kIrohClaimLabel, std::string_view(invite.kiv), tolm, std::string_view(invite.invite),
                                claim, std::string_view(challenge.id), std::string_view(challenge.nonce)}) {
    message.push_back(std::string(text));
  }
  message.push_back(challenge.expires);
  return support::writeJson(message, messageStyle(Slashes::unescaped));
}

std::string IrohPairingChallenge::signature(const IrohPairingInvite& invite, std::string_view tolm,
                                            std::string_view claim, support::ByteView secret) const {
  if (!isPairingHex(id, kIdBytes) || !isPairingHex(nonce, kKeyBytes) || !isPairingHex(tolm, kKeyBytes) ||
      !isPairingHex(claim, kIdBytes)) {
    refusePairing(IrohPairingFailure::invalidProof, "a malformed challenge or claim");
  }
  // Equal times pass: for an invitation that expires at 1000, a challenge that expires at 1000 is
  // signed and one at 1001 is refused.
  if (invite.expires < expires)
    refusePairing(IrohPairingFailure::invalidProof, "the challenge outlives the invitation");
  const std::string message = claimMessage(invite, tolm, claim, *this);
  // The public key is derived from the seed and compared with `tolm`, since a signature made with
  // another key would not verify under the identity the message names. `tolm` was found to be
  // lower-case hex above, so comparing the strings compares the keys.
  const crypto::Ed25519KeyPair key = crypto::ed25519KeypairFromSeed(secret);
  if (pairingHex(key.publicKey) != tolm) {
    refusePairing(IrohPairingFailure::invalidProof, "the key is not the phone's identity");
  }
  return pairingHex(crypto::detachedSign(support::asBytes(message), key.secretKey));
}

// --- the credential ---

std::string IrohPairingCredential::payload() const {
  // verify() reads these elements by position, 0 to 5, so a change of order or count must be made
  // there too.
  support::Json elements = support::Json::array();
  for (const std::string_view text : {kIrohCredentialLabel, std::string_view(kiv), std::string_view(tolm),
                                      std::string_view(invite), std::string_view(claim)}) {
    elements.push_back(std::string(text));
  }
  elements.push_back(expires);
  return support::writeJson(elements, messageStyle(Slashes::unescaped));
}

IrohPairingCredential IrohPairingCredential::verify(std::string_view encoded, support::ByteView signingKey,
                                                    std::string_view authenticatedTolm, std::string_view localKiv,
                                                    double nowUnixSeconds) {
  const std::size_t dot = encoded.find('.');
  if (dot == std::string_view::npos || encoded.find('.', dot + 1) != std::string_view::npos) {
    invalidProof("not two segments");
  }
  const std::string_view payloadHex = encoded.substr(0, dot);
  const std::string_view signatureHex = encoded.substr(dot + 1);
  // 1,024 hex characters are a payload of 512 bytes; longer text is refused before it is
  // converted.
  if (payloadHex.size() > maximumPayloadHexCharacters) invalidProof("the payload is too long");
  const auto payloadBytes = bytesFromPairingHex(payloadHex);
  if (!payloadBytes) invalidProof("the payload is not lower-case hex");
  if (!isPairingHex(signatureHex, crypto::kEd25519SignatureBytes)) invalidProof("the signature is not 64 bytes of hex");
  // The key comes from the caller, not from the credential, so a wrong length raises a crypto
  // error instead of invalidProof.
  if (signingKey.size() != crypto::kEd25519PublicKeyBytes) {
    support::raise(crypto::CryptoError::malformedBundle, "invalid verification key length");
  }
  const auto signatureBytes = bytesFromPairingHex(signatureHex);
  // The signature is checked over the bytes as received, not over a payload() built again. Because
  // this comes before the parse, the JSON parser sees only bytes that were signed with the
  // matching key. Both optionals were found to hold values above.
  if (!crypto::detachedVerify(*signatureBytes, *payloadBytes, signingKey))
    invalidProof("the signature does not verify");

  const support::Json elements = support::parseJson(support::toString(*payloadBytes));
  // The exact count makes the indexes 0 to 5 used below valid.
  if (!elements.is_array() || elements.size() != 6) invalidProof("the payload is not six elements");
  const auto text = [&](std::size_t i) -> std::string {
    if (!elements[i].is_string()) invalidProof("an element is not text");
    return elements[i].get<std::string>();
  };
  if (text(0) != kIrohCredentialLabel) invalidProof("another label");
  IrohPairingCredential credential;
  credential.kiv = text(1);
  credential.tolm = text(2);
  credential.invite = text(3);
  credential.claim = text(4);
  // A good signature tells who issued the credential, not who presents it or where. These two
  // comparisons tie it to this listener and to the phone that the caller has authenticated.
  if (credential.kiv != localKiv) invalidProof("a credential for another listener");
  if (credential.tolm != authenticatedTolm) invalidProof("a credential for another phone");
  if (!isPairingHex(credential.invite, kIdBytes) || !isPairingHex(credential.claim, kIdBytes)) {
    invalidProof("a malformed invitation or claim id");
  }
  try {
    credential.expires = support::json::expectInt64(elements[5]);
  } catch (const support::DecodeError&) {
    invalidProof("the expiry is not a whole number");
  }
  if (!(nowUnixSeconds < static_cast<double>(credential.expires))) {
    refusePairing(IrohPairingFailure::expired, "the credential has expired");
  }
  return credential;
}

}  // namespace varn::peer_protocol
