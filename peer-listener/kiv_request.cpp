/*
 * Turns request bodies into typed cases, and pairing records to and from JSON text.
 * decodeKivRequest parses the body once, reads its method name and has decodeByMethod hand the
 * body and the parsed JSON to the matching KivCase, whose decode builds the value the dispatcher
 * visits. An unknown method is refused here, before a handler is chosen.
 */
#include "peer-listener/kiv_request.h"

#include "peer-listener/kiv_case_decoding.h"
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

// PairCommand has an optional credential, but here it is a plain string, so a confirmation without
// one fails while decoding and does not reach the dispatcher.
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

namespace kiv_decoding {

kiv_request::Confirm KivCase<kiv_request::Confirm>::decode(const Body& body) {
  auto fields = as<ConfirmFields>(body.json);
  return kiv_request::Confirm{std::move(fields.claim), std::move(fields.credential)};
}
kiv_request::Status KivCase<kiv_request::Status>::decode(const Body& body) {
  return kiv_request::Status{as<StatusFields>(body.json).claim};
}
kiv_request::ServiceTier KivCase<kiv_request::ServiceTier>::decode(const Body& body) {
  // Only the outer record is decoded here; the payload stays as bytes, and the serviceTier handler
  // decodes it after the grant lookup. PushControl below works the same way.
  return kiv_request::ServiceTier{as<ServiceTierRPC>(body.json).payload};
}
kiv_request::PushControl KivCase<kiv_request::PushControl>::decode(const Body& body) {
  return kiv_request::PushControl{as<PushControlRPC>(body.json).payload};
}
TimelineHistoryRequest KivCase<TimelineHistoryRequest>::decode(const Body& body) {
  auto request = as<TimelineHistoryRequest>(body.json);
  // The record's own check runs before the request is handed on, so a method and parent that
  // disagree are refused before the grant is looked up.
  request.checkReceived();
  return request;
}
ComposerOptionsRPC KivCase<ComposerOptionsRPC>::decode(const Body& body) { return as<ComposerOptionsRPC>(body.json); }
ProjectCreationRequest KivCase<ProjectCreationRequest>::decode(const Body& body) {
  return as<ProjectCreationRequest>(body.json);
}
SessionCreationRPC KivCase<SessionCreationRPC>::decode(const Body& body) { return as<SessionCreationRPC>(body.json); }

}  // namespace kiv_decoding

KivRequest decodeKivRequest(support::ByteView body) {
  const Json json = support::parseJson(support::toString(body));
  const std::string method = as<MethodField>(json).method;
  std::optional<KivRequest> request = kiv_decoding::decodeByMethod<KivRequest>(method, {body, json});
  // The next line dereferences the optional, so this call must not return.
  if (!request) refusePairing(IrohPairingFailure::invalidProof, "no such request method");
  return std::move(*request);
}

}  // namespace varn::peer_listener
