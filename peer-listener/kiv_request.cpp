#include "peer-listener/kiv_request.h"

#include "peer-protocol/pairing_records.h"
#include "support/json_codec.h"
#include "support/json_hooks_impl.h"

namespace varn::peer_listener {

using namespace peer_protocol;
using support::Json;

VARN_DEFINE_FIELDS_JSON(PairCommand)
VARN_DEFINE_FIELDS_JSON(PairReceipt)

namespace {

struct MethodField {
  std::string method;
  template <class S = MethodField>
  static auto jsonFields() { return support::FieldTable{support::field("method", &S::method)}; }
};

struct ConfirmFields {
  std::string claim;
  std::string credential;
  template <class S = ConfirmFields>
  static auto jsonFields() {
    return support::FieldTable{support::field("claim", &S::claim), support::field("credential", &S::credential)};
  }
};

struct StatusFields {
  std::string claim;
  template <class S = StatusFields>
  static auto jsonFields() { return support::FieldTable{support::field("claim", &S::claim)}; }
};

template <class T>
T as(const Json& json) {
  return support::decodeJson<T>(json);
}

std::string textOf(const Json& json) { return support::writeJson(json, {.pretty = false, .escapeSlashes = false}); }

}  // namespace

support::Bytes encodePairCommand(const PairCommand& command) { return support::toBytes(textOf(support::encodeJson(command))); }
support::Bytes encodePairReceipt(const PairReceipt& receipt) { return support::toBytes(textOf(support::encodeJson(receipt))); }
PairCommand decodePairCommand(support::ByteView body) { return as<PairCommand>(support::parseJson(support::toString(body))); }
PairReceipt decodePairReceipt(support::ByteView body) { return as<PairReceipt>(support::parseJson(support::toString(body))); }

KivRequest decodeKivRequest(support::ByteView body) {
  const Json json = support::parseJson(support::toString(body));
  const std::string method = as<MethodField>(json).method;
  if (method == PairCommand::confirmMethod) {
    auto fields = as<ConfirmFields>(json);
    return kiv_request::Confirm{std::move(fields.claim), std::move(fields.credential)};
  }
  if (method == PairCommand::statusMethod) return kiv_request::Status{as<StatusFields>(json).claim};
  if (method == LinkCheckRequest::kMethod) return as<LinkCheckRequest>(json);
  if (method == HomeConversationsRequest::kMethod) return HomeConversationsRequest{};
  if (method == CreationSelectorRequest::kMethod) return as<CreationSelectorRequest>(json);
  if (method == TimelineHistoryRequest::kMethod || method == TimelineHistoryRequest::subagentMethod) {
    auto request = as<TimelineHistoryRequest>(json);
    request.checkReceived();
    return request;
  }
  if (method == TimelineForkRequest::kMethod) return as<TimelineForkRequest>(json);
  if (method == kPushControlMethod) return kiv_request::PushControl{as<PushControlRPC>(json).payload};
  if (method == kServiceTierMethod) return kiv_request::ServiceTier{as<ServiceTierRPC>(json).payload};
  if (method == ComposerOptionsRPC::readMethod || method == ComposerOptionsRPC::writeMethod) {
    return as<ComposerOptionsRPC>(json);
  }
  if (method == ProjectCreationRequest::kMethod || method == ProjectCreationRequest::validationMethod) {
    return as<ProjectCreationRequest>(json);
  }
  if (method == "session.create" || method == "operation.get" || method == "session.confirmCreation") {
    return as<SessionCreationRPC>(json);
  }
  if (method == MessageSendRPC::kMethod) return as<MessageSendRPC>(json);
  if (method == ApprovalResponseRPC::kMethod) return as<ApprovalResponseRPC>(json);
  if (method == QuestionResponseRPC::kMethod) return as<QuestionResponseRPC>(json);
  if (method == QuestionRecoveryRPC::kMethod) return as<QuestionRecoveryRPC>(json);
  if (method == TurnInterruptRPC::kMethod) return as<TurnInterruptRPC>(json);
  if (method == ProjectCatalogRequest::kMethod) return as<ProjectCatalogRequest>(json);
  refusePairing(IrohPairingFailure::invalidProof, "no such request method");
}

}  // namespace varn::peer_listener
