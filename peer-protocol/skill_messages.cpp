/*
 * Builds the skill catalogue reply for sending and checks it on reading, with the same size bound
 * at both ends.
 */
#include "peer-protocol/skill_messages.h"

#include "domain/skill_manifest.h"
#include "peer-protocol/message_json_impl.h"
#include "peer-protocol/pairing_records.h"

namespace varn::peer_protocol {

VARN_DEFINE_PEER_MESSAGE(SkillCatalogRequest)
VARN_DEFINE_FIELDS_JSON(SkillCatalogReply::Item)
VARN_DEFINE_PEER_MESSAGE(SkillCatalogReply)

SkillCatalogReply::Item SkillCatalogReply::Item::of(const domain::HostSkillEntry& entry) {
  // Filled by position: the first four members are all strings, so a swapped pair would still
  // compile.
  return Item{entry.name, entry.summary.value_or(""), entry.path, entry.bodyHash,
              entry.scope == domain::SkillScope::project};
}

support::Bytes SkillCatalogReply::encodeReply() const {
  support::Bytes reply = encodeMessageBytes(*this);
  // The size is known only after encoding; exactly 1,048,576 bytes pass.
  if (reply.size() > SkillCatalogRequest::maximumReplyBytes) {
    refusePairing(IrohPairingFailure::invalidProof, "the skill catalogue is over 1 MiB");
  }
  return reply;
}

SkillCatalogReply SkillCatalogReply::decodeReply(support::ByteView joined, const support::Uuid& attemptID) {
  // Comes before decoding, so that an oversized body is not parsed.
  if (joined.size() > SkillCatalogRequest::maximumReplyBytes) {
    refusePairing(IrohPairingFailure::invalidProof, "the skill catalogue is over 1 MiB");
  }
  SkillCatalogReply reply = decodeMessage<SkillCatalogReply>(joined);
  // The id lies inside the document, so this check has to follow decoding.
  if (reply.attemptID != attemptID) refusePairing(IrohPairingFailure::invalidProof, "a reply to another attempt");
  return reply;
}

}  // namespace varn::peer_protocol
