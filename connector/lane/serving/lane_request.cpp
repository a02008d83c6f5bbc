/*
 * Parses an opened plaintext as JSON and sorts it into one request class or a refusal.
 * classifyLaneRequest fills the fields common to all kinds first, then tries the classes in a
 * fixed order, and the first match decides. The small lookups return null or nullopt for a missing
 * member, so absent and wrongly typed fields end up on the same path.
 */
#include "connector/lane/serving/lane_request.h"
#include "support/json_library.h"

#include "connector/model/options_read_budget.h"
#include "pairing/agent_model_lane_wire.h"
#include "pairing/business_operation_wire.h"
#include "support/json_fwd.h"

namespace varn::connector {

namespace {

namespace RequestWire = pairing::AgentModelLaneWire;

// The pointer refers into `object`, so it is valid only while that document lives unchanged.
const support::Json* requestMember(const support::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> requestString(const support::Json& object, std::string_view key) {
  const support::Json* value = requestMember(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A Boolean, the text "1" or the float 1.0 passes neither type test and gives false.
bool isIntegerOne(const support::Json* value) {
  if (!value) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == 1;
  if (value->is_number_integer()) return value->get<std::int64_t>() == 1;
  return false;
}

bool isLaneReadKind(std::string_view kind) {
  return isProjectRead(kind) || kind == "creationOptions" || kind == "providerStatus";
}

}  // namespace

bool operator==(const LaneRequest&, const LaneRequest&) = default;

bool isProjectRead(std::string_view kind) { return kind == "threadCatalog" || kind == "gitFacts"; }

std::variant<LaneRequest, LaneRequestRefusal> classifyLaneRequest(support::ByteView plaintext) {
  const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  const std::optional<support::Json> parsed = support::tryDecode([&] { return support::parseJson(text); });
  if (!parsed || !parsed->is_object()) return LaneRequestRefusal::invalidEnvelope;
  const support::Json& document = *parsed;
  std::optional<std::string> kind = requestString(document, "kind");
  if (!kind) return LaneRequestRefusal::invalidEnvelope;

  LaneRequest request;
  request.kind = std::move(*kind);
  // An ID that does not parse leaves helloID empty. The hello branch then fails and the frame ends
  // as invalidReadOrBudget.
  if (std::optional<std::string> hello = requestString(document, RequestWire::helloIDField)) {
    request.helloID = support::Uuid::parse(*hello);
  }
  request.requestID = requestString(document, "requestID");
  // An absent or non-string member compares unequal to "1", so it counts as not asking.
  request.businessOperations =
      requestString(document, pairing::BusinessOperationWire::capability) == std::string("1");

  if (pairing::BusinessOperationWire::isCommand(request.kind)) {
    request.requestClass = LaneRequestClass::command;
  } else if (request.kind == RequestWire::helloKind && isIntegerOne(requestMember(document, "v")) &&
             request.helloID) {
    request.requestClass = LaneRequestClass::hello;
  } else if (text == RequestWire::budgetRequest) {
    // Compares the raw text, not the parsed document, so the same object with an extra space or
    // reordered members does not match.
    request.requestClass = LaneRequestClass::budgetRequest;
  } else if (isLaneReadKind(request.kind)) {
    // A budget that does not read, like none, is refused.
    request.remainingMs = support::tryDecode([&] {
                            // tryDecode wraps an optional in another one; value_or flattens them,
                            // so a throw and an unusable value both become nullopt.
                            return OptionsReadBudget::remainingMilliseconds(
                                requestMember(document, "remainingMs"));
                          }).value_or(std::nullopt);
    if (!request.remainingMs) return LaneRequestRefusal::invalidReadOrBudget;
    request.requestClass = LaneRequestClass::read;
  } else {
    return LaneRequestRefusal::invalidReadOrBudget;
  }
  return request;
}

}  // namespace varn::connector
