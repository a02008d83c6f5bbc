#include "bridges/happy/client/happy_records.h"

#include "crypto/aes_gcm.h"
#include "crypto/random_bytes.h"
#include "crypto/secret_box.h"
#include "support/json_hooks_impl.h"

namespace varn::happy {

bool operator==(const HappySession& a, const HappySession& b) {
  return a.id == b.id && a.seq == b.seq && a.active == b.active && a.metadata == b.metadata &&
         a.agentStateVersion == b.agentStateVersion && a.agentState == b.agentState &&
         a.dataEncryptionKey == b.dataEncryptionKey && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt;
}
VARN_DEFINE_FIELDS_JSON(HappySession)

bool operator==(const HappyMessage& a, const HappyMessage& b) {
  return a.id == b.id && a.seq == b.seq && a.content == b.content && a.createdAt == b.createdAt && a.wire == b.wire;
}
VARN_DEFINE_FIELDS_JSON(HappyMessage)
VARN_DEFINE_FIELDS_JSON(HappyMachine)
VARN_DEFINE_FIELDS_JSON(HappyAttachmentUploadGrant)
VARN_DEFINE_FIELDS_JSON(HappyCredentials)

const support::Bytes& SessionEncryption::key() const {
  return std::visit([](const auto& variant) -> const support::Bytes& { return variant.key; }, value);
}

std::string_view SessionEncryption::variantName() const { return isLegacy() ? "legacy" : "dataKey"; }

support::Bytes SessionEncryption::seal(support::ByteView plaintext) const {
  if (isLegacy()) {
    support::Bytes envelope = crypto::randomBytes(crypto::kSecretBoxNonceBytes);
    const support::Bytes box = crypto::secretBoxSealRaw(plaintext, envelope, key());
    envelope.insert(envelope.end(), box.begin(), box.end());
    return envelope;
  }
  return crypto::aesGCMSeal(plaintext, key());
}

support::Bytes SessionEncryption::open(support::ByteView envelope) const {
  if (isLegacy()) return crypto::secretBoxOpen(envelope, key());
  return crypto::aesGCMOpen(envelope, key());
}

}  // namespace varn::happy
