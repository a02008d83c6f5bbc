/*
 * Compiles the JSON of the session messages and holds the rules of a creation record, which
 * `requestBody` checks through `isValid` before it encodes one.
 */
#include "peer-protocol/session_messages.h"

#include <algorithm>

#include "peer-protocol/message_json_impl.h"

namespace varn::peer_protocol {

VARN_DEFINE_PEER_MESSAGE(CreationSelectorRequest)
VARN_DEFINE_PEER_MESSAGE(SessionCreationRPC)
VARN_DEFINE_PEER_MESSAGE(ComposerOptionsRPC)
VARN_DEFINE_PEER_MESSAGE(ServiceTierRPC)
VARN_DEFINE_PEER_MESSAGE(PushControlRPC)

namespace {

bool isOperationIDCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool hasContent(const std::optional<support::Bytes>& bytes) { return bytes && !bytes->empty(); }

}  // namespace

bool SessionCreationRPC::isValid() const {
  // The bound counts bytes: 96 pass, 97 fail. The character test takes ASCII only, so "a/b" or "é"
  // fails.
  if (operationID.empty() || operationID.size() > maximumOperationIDBytes ||
      !std::all_of(operationID.begin(), operationID.end(), isOperationIDCharacter)) {
    return false;
  }
  switch (method) {
    case SessionCreationMethod::create:
      // A present `agentID` fails here even when it is empty, while `confirm` needs one with
      // content.
      return hasContent(selection) && !agentID;
    case SessionCreationMethod::status:
    case SessionCreationMethod::watch:
      return !selection && !agentID;
    case SessionCreationMethod::confirm:
      return hasContent(selection) && agentID && !agentID->empty();
  }
  // Reached only when `method` holds none of the four named values.
  return false;
}

}  // namespace varn::peer_protocol
