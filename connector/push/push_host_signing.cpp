/*
 * Builds the exact bytes a push event is signed over, signs them, and derives the short id that
 * tells which key did it. Callers pass the result of `signatureMessage` to `sign`. All three
 * functions are stateless and depend only on their arguments.
 */
#include "connector/push/push_host_signing.h"

#include "connector/transport/relay_registration.h"
#include "crypto/key_agreement.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/bytes.h"

namespace varn::connector::PushHostSigning {

std::string signatureMessage(std::string_view eventID, std::int64_t occurredAtUnix, std::string_view hostID,
                             std::string_view threadID, std::string_view kind, const std::optional<std::string>& title,
                             const std::optional<std::string>& body, std::string_view appState) {
  std::string out(signatureLabel);
  out += eventID;
  out += ':';
  out += std::to_string(occurredAtUnix);
  out += ':';
  out += hostID;
  out += ':';
  out += threadID;
  out += ':';
  out += kind;
  out += ':';
  // An absent title and an empty one give the same bytes, because the separators are written
  // either way.
  if (title) out += *title;
  out += ':';
  if (body) out += *body;
  out += ':';
  out += appState;
  return out;
}

std::string sign(std::string_view message, support::ByteView privateKeyJWK) {
  return support::base64Encode(RelayRegistration::sign(privateKeyJWK, message));
}

std::string keyID(std::string_view publicKeyB64) {
  // The hash is taken over the decoded key bytes, not the base64 text, so the text must decode
  // first.
  const std::optional<support::Bytes> key = support::base64Decode(publicKeyB64);
  if (!key) support::raise(PushHostSigningError::badPublicKeyB64, "the push host public key is not base64");
  return support::hexEncode(crypto::sha256(*key)).substr(0, 16);
}

}  // namespace varn::connector::PushHostSigning
