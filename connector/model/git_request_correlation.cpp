/*
 * Shortens a request id to a log token, from its UUID text or else its hash.
 */
#include "connector/model/git_request_correlation.h"

#include "crypto/key_agreement.h"
#include "support/bytes.h"
#include "support/uuid.h"

namespace varn::connector {

std::string gitRequestCorrelation(std::string_view requestID) {
  // Twelve characters include the first hyphen, as in "123e4567-e89".
  if (const auto uuid = support::Uuid::parse(requestID)) return uuid->text().substr(0, 12);
  const support::Bytes digest = crypto::sha256(
      support::ByteView(reinterpret_cast<const std::uint8_t*>(requestID.data()), requestID.size()));
  return support::hexEncode(support::ByteView(digest.data(), 4));
}

}  // namespace varn::connector
