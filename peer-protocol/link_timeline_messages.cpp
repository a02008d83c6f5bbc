/*
 * Defines the JSON codecs of the link and timeline messages, and the checks that refuse a received
 * request with invalidProof.
 */
#include "peer-protocol/link_timeline_messages.h"

#include "peer-protocol/message_json_impl.h"
#include "peer-protocol/pairing_records.h"

namespace varn::peer_protocol {

VARN_DEFINE_PEER_MESSAGE(LinkCheckRequest)
VARN_DEFINE_PEER_MESSAGE(TimelineWatchRequest)
VARN_DEFINE_PEER_MESSAGE(TimelineHistoryRequest)

support::Json varnToJson(const LinkCheckResponse& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}

void varnFromJson(const support::Json& json, LinkCheckResponse& value, const support::JsonOptions& options) {
  // The bare form replaces the whole value, so optional members set earlier are cleared.
  if (json.is_boolean()) {
    value = LinkCheckResponse{json.get<bool>(), std::nullopt, std::nullopt, std::nullopt};
    return;
  }
  support::decodeFields(json, value, options);
}

VARN_DEFINE_PEER_MESSAGE_CODEC(LinkCheckResponse)

void TimelineWatchRequest::checkReceived() const {
  if (agentID.empty()) refusePairing(IrohPairingFailure::invalidProof, "a watch of no agent");
}

void TimelineHistoryRequest::checkReceived() const {
  // With a parent, only the subagent method and a non-empty parent id agree; without one, only
  // that method is refused. An empty agentID or a low limit is left to isServable.
  const bool agrees = parentAgentID ? (method == subagentMethod && !parentAgentID->empty()) : method != subagentMethod;
  if (!agrees) refusePairing(IrohPairingFailure::invalidProof, "the method and the parent disagree");
}

}  // namespace varn::peer_protocol
