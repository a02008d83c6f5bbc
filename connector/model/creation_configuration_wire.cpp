#include "connector/model/creation_configuration_wire.h"

#include <optional>

#include "support/json_codec.h"

namespace varn::connector::CreationConfigurationWire {

namespace {

// The shared envelope of request and answer.
struct ConfigurationEnvelope {
  std::int64_t v = 0;
  std::string eco;
  std::string kind;
  std::string operationID;
  std::string agentID;
  std::optional<domain::ThreadSelection> selection;
  std::optional<Outcome> outcome;

  static auto jsonFields() {
    using S = ConfigurationEnvelope;
    return support::FieldTable{support::field("v", &S::v),
                      support::field("eco", &S::eco),
                      support::field("kind", &S::kind),
                      support::field("operationID", &S::operationID),
                      support::field("agentID", &S::agentID),
                      support::field("selection", &S::selection),
                      support::field("outcome", &S::outcome)};
  }
};

[[noreturn]] void refuseConfiguration() { support::raise(Failure::invalidEnvelope); }

support::Bytes encodeConfigurationEnvelope(const ConfigurationEnvelope& envelope) {
  if (envelope.operationID.empty() || envelope.agentID.empty()) refuseConfiguration();
  const std::string text = support::writeJson(support::encodeJson(envelope));
  return support::Bytes(text.begin(), text.end());
}

ConfigurationEnvelope decodeConfigurationEnvelope(const support::Json& document) {
  auto envelope = support::decodeJson<ConfigurationEnvelope>(document);
  if ((envelope.v != 1 && envelope.v != 2) || envelope.operationID.empty() || envelope.agentID.empty()) refuseConfiguration();
  return envelope;
}

}  // namespace

bool operator==(const Request& a, const Request& b) = default;
bool operator==(const Response& a, const Response& b) = default;

Request decodeRequest(support::ByteView bytes) {
  return decodeRequestDocument(support::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

Request decodeRequestDocument(const support::Json& document) {
  ConfigurationEnvelope envelope = decodeConfigurationEnvelope(document);
  if (envelope.kind != requestKind || envelope.outcome || !envelope.selection) refuseConfiguration();
  const auto eco = ecosystemFromRaw(envelope.eco);
  if (!eco) refuseConfiguration();
  const auto& thinking = envelope.selection->thinkingOptionID;
  if (thinking.has_value() != (envelope.v == 2)) refuseConfiguration();
  if (thinking && (*eco != Ecosystem::paseo || thinking->empty())) refuseConfiguration();
  return Request{*eco, std::move(envelope.operationID), std::move(envelope.agentID), std::move(*envelope.selection)};
}

support::Bytes encode(const Request& request) {
  ConfigurationEnvelope envelope;
  envelope.v = request.selection.thinkingOptionID ? 2 : 1;
  envelope.eco = std::string(support::rawValue(request.eco));
  envelope.kind = std::string(requestKind);
  envelope.operationID = request.operationID;
  envelope.agentID = request.agentID;
  envelope.selection = request.selection;
  return encodeConfigurationEnvelope(envelope);
}

support::Bytes encode(const Response& response) {
  ConfigurationEnvelope envelope;
  envelope.v = 2;
  envelope.eco = std::string(support::rawValue(response.eco));
  envelope.kind = std::string(responseKind);
  envelope.operationID = response.operationID;
  envelope.agentID = response.agentID;
  envelope.outcome = response.outcome;
  return encodeConfigurationEnvelope(envelope);
}

Outcome decodeResponse(support::ByteView bytes, const Request& request) {
  const support::Json document =
      support::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  ConfigurationEnvelope envelope = decodeConfigurationEnvelope(document);
  if (envelope.v != 2 || envelope.kind != responseKind || envelope.selection) refuseConfiguration();
  if (envelope.eco != support::rawValue(request.eco) || envelope.operationID != request.operationID ||
      envelope.agentID != request.agentID || !envelope.outcome) {
    refuseConfiguration();
  }
  return *envelope.outcome;
}

}  // namespace varn::connector::CreationConfigurationWire
