/*
 * Holds the rules that fork and turn diff messages must meet beyond their JSON shape. Requests are
 * judged by isValid, while replies are tied to their request: a fork response by the request it
 * repeats, a turn diff reply by its attempt id. Turn diff errors are raised, whereas the fork
 * checks return false.
 */
#include "peer-protocol/fork_diff_messages.h"

#include <algorithm>
#include <set>

#include "peer-protocol/message_json_impl.h"
#include "peer-protocol/message_rules.h"
#include "peer-protocol/pairing_records.h"
#include "support/utf8.h"

namespace varn::peer_protocol {

VARN_DEFINE_PEER_MESSAGE(TimelineForkRequest)
VARN_DEFINE_PEER_MESSAGE(TimelineForkResponse)
VARN_DEFINE_PEER_MESSAGE(TurnDiffReadRPC)
VARN_DEFINE_FIELDS_JSON(TurnDiffSnapshot::FilePatch)
VARN_DEFINE_FIELDS_JSON(TurnDiffSnapshot)
VARN_DEFINE_PEER_MESSAGE(TurnDiffReply)

bool TimelineForkRequest::isValid() const {
  return method == kMethod && rules::hasLength(agentID, rules::kAgentIDBytes) && rules::hasLength(epoch, 256) &&
         sequence >= 1 && sequence <= maximumSequence;
}

bool TimelineForkResponse::matches(const TimelineForkRequest& asked) const {
  // The comparison covers attemptID too, so an answer to an earlier attempt at the same coordinate
  // does not match.
  if (!(request == asked) || !asked.isValid()) return false;
  if (failure) return !text && !itemCount;
  return text && itemCount && *itemCount >= 1 && rules::sizeWithin(text->size(), 1, maximumTextBytes) &&
         support::isValidUtf8(support::toString(*text));
}

bool TurnDiffReadRPC::validToolIDs(const std::vector<std::string>& ids) {
  if (!rules::sizeWithin(ids.size(), 1, maximumToolIDs)) return false;
  // The views point into ids, which stays unchanged while the set lives. insert reports false for
  // a repeated id.
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    if (!rules::hasLength(id, 256) || !seen.insert(id).second) return false;
    // This holds for signed and unsigned char alike: a byte of 0x80 or more is either negative or
    // above 0x7E.
    if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) return false;
  }
  return true;
}

bool TurnDiffReadRPC::isValid() const {
  return method == kMethod && rules::hasLength(agentID, rules::kAgentIDBytes) && validToolIDs(toolIDs);
}

support::Bytes TurnDiffReply::encodeReply() const {
  support::Bytes reply = encodeMessageBytes(*this, slashes);
  // The bound applies to the whole JSON before slicing; a reply of exactly 1,048,576 bytes passes
  // and fills 32 slices.
  if (reply.size() > TurnDiffReadRPC::maximumReplyBytes) {
    refusePairing(IrohPairingFailure::invalidProof, "the turn diff is over 1 MiB");
  }
  return reply;
}

std::optional<TurnDiffSnapshot> TurnDiffReply::resultOf(support::ByteView joined, const support::Uuid& attemptID) {
  const TurnDiffReply reply = decodeMessage<TurnDiffReply>(joined);
  // The attempt is checked first, so that a failure meant for another attempt is not raised as
  // this one's.
  if (reply.attemptID != attemptID) refusePairing(IrohPairingFailure::invalidProof, "a reply to another attempt");
  if (reply.failure && reply.snapshot) refusePairing(IrohPairingFailure::invalidProof, "a snapshot and a failure");
  if (reply.failure) support::raise(*reply.failure, "the turn archive's failure");
  return reply.snapshot;
}

}  // namespace varn::peer_protocol
